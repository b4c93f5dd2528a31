#pragma once

#include "Wyvra/appgroup/ContainerFile.h"
#include "platform/json/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Per-user files in the container that hold a JSON array of records (stickers, document
// summaries, AI history), shared with the keyboard extension. Reads keep every record that
// decodes; changes are read-modify-writes under the file's lock, so that our programs changing a
// file at the same time lose nothing; a file that cannot be read as a list is never replaced,
// since we would write less than it holds.
namespace wyvra::WyvraDataService::SharedFiles {

// prefix + the user scope + suffix; the scope is asked for on every call.
QString perUserName(const QString& prefix, const QString& suffix);

// What a file holds as far as it can be read.
template <typename T>
struct Contents {
    QList<T> records;     // in file order; a missing file holds none
    int skipped = 0;      // records that did not decode
    bool damaged = false; // present, but unreadable or not a JSON array
};

namespace detail {
// The file's bytes; nothing for a missing file (or no container). damaged: present but unreadable
// (also when larger than maxBytes).
std::optional<QByteArray> readBytes(const QString& name, qint64 maxBytes, bool& damaged);
void logDamaged(const QString& name);
// Writes the list's bytes; false (and logged) when they could not be encoded or written.
bool writeBytes(const QString& name, const QByteArray& bytes, int droppedRecords);
} // namespace detail

template <typename T>
Contents<T> read(const QString& name, qint64 maxBytes = ContainerFile::defaultMaxBytes)
{
    Contents<T> contents;
    const std::optional<QByteArray> bytes = detail::readBytes(name, maxBytes, contents.damaged);
    if (!bytes || bytes->trimmed().isEmpty())
        return contents;
    auto decoded = json::decodeEach<T>(*bytes);
    if (!decoded) {
        contents.damaged = true;
        return contents;
    }
    contents.records = std::move(decoded->values);
    contents.skipped = decoded->skipped;
    return contents;
}

// The records that decode; none when the file is missing or cannot be read as a list.
template <typename T>
QList<T> load(const QString& name)
{
    return read<T>(name).records;
}

// Reads, changes and writes back the list under the file's lock. change(QList<T>&) runs only when
// the file could be read; records that did not decode are not written back. False when nothing
// was written (also without a container).
template <typename T, typename Change>
bool change(const QString& name, Change&& change)
{
    if (!ContainerFile::path(name))
        return false;
    const ContainerFile::Lock lock(name);
    Contents<T> contents = read<T>(name);
    if (contents.damaged) {
        detail::logDamaged(name);
        return false;
    }
    std::forward<Change>(change)(contents.records);
    return detail::writeBytes(name, json::encode(contents.records), contents.skipped);
}

// Replaces the list with the caller's, under the file's lock, unless the file cannot be read.
template <typename T>
bool save(const QString& name, const QList<T>& records)
{
    return change<T>(name, [&records](QList<T>& current) { current = records; });
}

// Replaces whatever the file holds, for a writer whose list is the whole truth (a mirror of a
// database), so a damaged file is simply written over.
template <typename T>
bool replace(const QString& name, const QList<T>& records)
{
    if (!ContainerFile::path(name))
        return false;
    const ContainerFile::Lock lock(name);
    return detail::writeBytes(name, json::encode(records), 0);
}

// Deletes the file under its lock, so that a change in flight cannot bring it back.
bool remove(const QString& name);

} // namespace wyvra::WyvraDataService::SharedFiles
