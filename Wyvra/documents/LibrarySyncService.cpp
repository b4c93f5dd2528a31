#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/documents/DocumentDatabase.h"

#include <QCoreApplication>

namespace wyvra {

std::optional<QString> LibrarySyncService::tooLargeNotice(const std::optional<QUuid>& id)
{
    if (!id)
        return std::nullopt;
    const qint64 bytes = DocumentDatabase::shared().inkSyncState(*id).tooLargeBytes;
    if (bytes <= 0)
        return std::nullopt;
    return QCoreApplication::translate("LibrarySyncService", "This drawing is too large to sync (") + QString::asprintf("%.1f", double(bytes) / 1048576)
        + QCoreApplication::translate("LibrarySyncService", " MB of 4 MB). It is saved on this device.");
}

std::optional<QString> LibrarySyncService::newerVersionNotice(const std::optional<QUuid>& id)
{
    if (!id || DocumentDatabase::shared().inkSyncState(*id).newerVersion <= 0)
        return std::nullopt;
    return QCoreApplication::translate("LibrarySyncService",
                                       "This drawing was changed in a newer version of Wyvra. Update Wyvra to see it.");
}

} // namespace wyvra
