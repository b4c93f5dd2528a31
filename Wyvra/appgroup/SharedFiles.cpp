/*
 * Does the byte-level work beneath the list templates: reading, writing and removing named
 * container files, and logging what went wrong. Reading tells a missing file from an unreadable
 * one, which lets a change start from an empty list in the first case and stop in the second.
 */
#include "Wyvra/appgroup/SharedFiles.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService::SharedFiles {

QString perUserName(const QString& prefix, const QString& suffix)
{
    return prefix + userScope() + suffix;
}

bool remove(const QString& name)
{
    const ContainerFile::Lock lock(name);
    return ContainerFile::remove(name);
}

namespace detail {

std::optional<QByteArray> readBytes(const QString& name, qint64 maxBytes, bool& damaged)
{
    damaged = false;
    if (auto bytes = ContainerFile::read(name, maxBytes))
        return bytes;
    // read() gives nothing in both cases, so the file's existence decides. Without a container
    // there is no path and damaged stays false.
    const auto path = ContainerFile::path(name);
    damaged = path && QFileInfo::exists(*path);
    return std::nullopt;
}

void logDamaged(const QString& name)
{
    log::error(log::appgroup(), u"[WyvraDataService] %1 could not be read as a list; change not written"_s.arg(name));
}

bool writeBytes(const QString& name, const QByteArray& bytes, int droppedRecords)
{
    // Even an empty list encodes as "[]", so empty bytes are taken as a failed encoding and the
    // file keeps its content.
    if (bytes.isEmpty()) {
        log::error(log::appgroup(), u"[WyvraDataService] %1 not written: a record could not be encoded"_s.arg(name));
        return false;
    }
    if (!ContainerFile::write(name, bytes)) {
        log::error(log::appgroup(), u"[WyvraDataService] %1 could not be written"_s.arg(name));
        return false;
    }
    if (droppedRecords > 0)
        log::info(log::appgroup(), u"[WyvraDataService] %1 written without %2 record(s) that could not be read"_s
                                       .arg(name)
                                       .arg(droppedRecords));
    return true;
}

} // namespace detail

} // namespace wyvra::WyvraDataService::SharedFiles
