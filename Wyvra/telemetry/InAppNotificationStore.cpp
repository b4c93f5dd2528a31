/*
 * Polls the backend for notifications, keeps the latest list with its unread count, and announces
 * the unread ones that are new. Each refresh builds a request, awaits the reply, decodes it,
 * stores the list and hands it to deliverNewNotifications. That step checks two sets of ids: those
 * handled by earlier polls, kept through KeychainService, and those that came by push, which
 * recordPushDelivered adds to the defaults. changed() is emitted when the loading flag flips and
 * when a new list is in.
 */
#include "Wyvra/telemetry/InAppNotificationStore.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/KeychainService.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/telemetry/UserNotificationCenter.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {

namespace {

InAppNotificationStore*& installedStore()
{
    static InAppNotificationStore* store = nullptr;
    return store;
}

// The push-delivered list is read, extended and written under this lock.
std::mutex pushDeliveredLock;

// Takes no lock itself: both callers already hold pushDeliveredLock, and a std::mutex must not be
// locked twice by one thread.
QStringList pushDeliveredIds()
{
    return platform::Defaults::standard()->stringArray(QString::fromLatin1(InAppNotificationStore::pushDeliveredKey))
        .value_or(QStringList());
}

void writeDelivered(const QStringList& ids)
{
    // The text is "v1" followed by one id per line, so even an empty list writes a text that is
    // not empty.
    KeychainService::write((QStringList{u"v1"_s} + ids).join(u'\n'), QString::fromLatin1(KeychainService::deliveredNotificationIdsKey));
}

} // namespace

InAppNotificationStore& InAppNotificationStore::shared()
{
    if (InAppNotificationStore* store = installedStore())
        return *store;
    static InAppNotificationStore* const real = new InAppNotificationStore();
    return *real;
}

InAppNotificationStore* InAppNotificationStore::install(InAppNotificationStore* store)
{
    return std::exchange(installedStore(), store);
}

InAppNotificationStore::InAppNotificationStore(QObject* parent) : QObject(parent) {}

InAppNotificationStore::~InAppNotificationStore() = default;

void InAppNotificationStore::startPolling()
{
    requestAuthorization();
    // The timer first fires after a full interval, so the first list is fetched here.
    refresh();
    // Replacing the pointer destroys an earlier timer, so a second call does not leave two of them
    // polling.
    m_pollTimer = std::make_unique<QTimer>();
    m_pollTimer->setInterval(pollInterval);
    connect(m_pollTimer.get(), &QTimer::timeout, this, [this] { refresh(); });
    m_pollTimer->start();
}

void InAppNotificationStore::stopPolling()
{
    // Ends the timer only; a refresh already under way still finishes and updates the list.
    m_pollTimer.reset();
}

QCoro::Task<void> InAppNotificationStore::requestAuthorization()
{
    // Showing needs no permission on the desktop; with a notification service, the push
    // service registers with its network.
    if (UserNotificationCenter::shared().requestAuthorization())
        PushService::shared().requestAuthorizationAndRegister();
    co_return;
}

std::optional<platform::UrlRequest> InAppNotificationStore::makeRequest(const QString& pathSuffix,
                                                                        const QByteArray& method) const
{
    const std::optional<QString> token = WyvraDataService::authToken();
    // Without a token there is no request, and refresh then ends with the previous list and the
    // loading flag untouched.
    if (!token || token->isEmpty())
        return std::nullopt;
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(path) + pathSuffix, method, 60s, token);
    if (!request)
        return std::nullopt;
    request->setHeader("Content-Type", "application/json");
    // Each poll has to see the server's present list, not a copy from the local cache.
    request->cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCacheData;
    return request;
}

QCoro::Task<void> InAppNotificationStore::refresh()
{
    std::optional<platform::UrlRequest> request = makeRequest(QString(), "GET");
    if (!request)
        co_return;
    // Set only once a request exists; from here on each path that still has the store clears the
    // flag again.
    setLoading(true);
    // The store may be destroyed while the reply is awaited. The pointer is null then, and no
    // member may be touched.
    QPointer<InAppNotificationStore> self(this);

    std::optional<platform::UrlDataResult> result;
    // An exception leaves the result empty, which is treated below like an unsuccessful status:
    // the previous list stays.
    try {
        result = co_await BackendClient::send(std::move(*request));
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!result || !result->response.isSuccess()) {
        setLoading(false);
        co_return;
    }
    std::optional<WyvraNotificationEnvelope> decoded = json::decode<WyvraNotificationEnvelope>(result->body).toOptional();
    if (!decoded) {
        setLoading(false);
        co_return;
    }
    const QList<WyvraNotification> list = std::move(decoded->notifications);
    m_unreadCount = int(std::count_if(list.cbegin(), list.cend(), [](const auto& n) { return !n.isRead; }));
    m_notifications = list;
    deliverNewNotifications(list);
    // Set directly and not through setLoading, so that the list, the count and the flag go out
    // with a single changed().
    m_isLoading = false;
    Q_EMIT changed();
}

void InAppNotificationStore::deliverNewNotifications(const QList<WyvraNotification>& list)
{
    QStringList current;
    current.reserve(list.size());
    for (const WyvraNotification& notification : list)
        current << notification.id;

    const std::optional<QStringList> stored = KeychainService::deliveredNotificationIds();
    QStringList pushDelivered;
    {
        // The lock covers only the copying; the keychain and notification calls below run without
        // it.
        std::lock_guard lock(pushDeliveredLock);
        pushDelivered = pushDeliveredIds();
    }
    // First run: whatever is there now counts as announced.
    if (!stored) {
        writeDelivered(current);
        return;
    }
    QSet<QString> delivered(stored->cbegin(), stored->cend());
    const QSet<QString> pushed(pushDelivered.cbegin(), pushDelivered.cend());

    // The pointers refer to elements of `list`, which the caller keeps unchanged for the whole
    // call.
    QList<std::pair<qint64, const WyvraNotification*>> fresh;
    for (const WyvraNotification& notification : list) {
        if (!notification.isRead && !delivered.contains(notification.id) && !pushed.contains(notification.id)) {
            // A notification without a readable date gets the smallest value and so comes last in
            // the order below.
            const auto date = notification.createdDate();
            fresh.append({date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), &notification});
        }
    }
    // Newest first; the stable sort leaves notifications of the same time in the order the server
    // gave them.
    std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [date, notification] : fresh) {
        postLocalNotification(*notification);
        delivered.insert(notification->id);
    }

    const QSet<QString> currentIds(current.cbegin(), current.cend());
    QStringList kept;
    // Ids the server no longer lists are dropped, so the stored set cannot outgrow the list. With
    // a, b stored and b, c listed, c unread and not pushed: c is posted, the set becomes a, b, c,
    // and b, c are kept.
    for (const QString& id : std::as_const(delivered)) {
        if (currentIds.contains(id))
            kept << id;
    }
    // A poll that changed nothing leaves the keychain alone.
    if (QSet<QString>(kept.cbegin(), kept.cend()) != QSet<QString>(stored->cbegin(), stored->cend()))
        writeDelivered(kept);
}

void InAppNotificationStore::postLocalNotification(const WyvraNotification& notification)
{
    UserNotificationCenter::Request request;
    request.identifier = QString::fromLatin1(identifierPrefix) + notification.id;
    request.title = notification.title;
    request.body = notification.body;
    if (notification.deepLink)
        request.userInfo.insert(u"deepLink"_s, *notification.deepLink);
    UserNotificationCenter::shared().add(request);
}

void InAppNotificationStore::recordPushDelivered(const QString& id)
{
    if (id.isEmpty())
        return;
    // Held from the read to the write; otherwise two pushes at once could both extend the old
    // list, and one id would be lost.
    std::lock_guard lock(pushDeliveredLock);
    QStringList ids = pushDeliveredIds();
    if (ids.contains(id))
        return;
    ids.append(id);
    // New ids are appended, so the cut at the front removes the oldest: one over the limit drops
    // just the first.
    if (ids.size() > pushDeliveredLimit)
        ids = ids.mid(ids.size() - pushDeliveredLimit);
    platform::Defaults::standard()->setStringArray(QString::fromLatin1(pushDeliveredKey), ids);
}

void InAppNotificationStore::setLoading(bool loading)
{
    // Setting the same value again emits nothing, so listeners hear only of real changes.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT changed();
}

} // namespace wyvra
