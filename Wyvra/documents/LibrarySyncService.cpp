#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/core/BackendReachability.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/sync/SyncRequests.h"

#include "platform/notify/NotificationCenter.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace wyvra {

LibrarySyncService::LibrarySyncService()
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_changePostTimers, [this] { passAfterAnswer(); });
    auto& center = platform::NotificationCenter::shared();
    center.observe(QString::fromLatin1(BackendReachability::backendAnsweredAgain), &m_changePostTimers,
                   [this](const platform::NotificationCenter::Notification&) { passAfterAnswer(); });
    center.observe(QString::fromLatin1(LibrarySync::requestUnanswered), &m_changePostTimers,
                   [this](const platform::NotificationCenter::Notification&) { planRetry(); });
}

void LibrarySyncService::passAfterAnswer()
{
    // Any number of answers until the pass starts make one pass; a pass started meanwhile for
    // another reason has sent what waited.
    if (&shared() != this || m_answerPassQueued || !LibrarySync::unanswered())
        return;
    m_answerPassQueued = true;
    ++backgroundTasks;
    // On the next turn: the answer may be that of a request whose caller has not gone on yet.
    QTimer::singleShot(0, &m_changePostTimers, [this] {
        QCoro::connect(syncOnLaunch(), &m_changePostTimers, [this] {
            m_answerPassQueued = false;
            --backgroundTasks;
        });
    });
}

void LibrarySyncService::planRetry()
{
    if (&shared() != this)
        return;
    // When the gate opens, as other background calls try again; a pass that finds the backend
    // still away shuts it for longer.
    m_retryTimer.start(std::max<std::chrono::milliseconds>(std::chrono::seconds(1), BackendReachability::backoffRemaining()));
}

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
