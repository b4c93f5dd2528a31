#pragma once

#include "Wyvra/telemetry/WyvraNotification.h"
#include "platform/network/UrlRequest.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace wyvra {

// The signed-in user's notifications from the backend (GET /api/v1/notifications), polled every
// 30 s while the main view is up, and each new unread one announced once as a desktop
// notification ("wyvra.notif.<id>", with its deep link). The ids already announced are kept in the
// keychain ("notif_delivered_ids"); the first poll that finds none takes every id as announced.
// Ids that the push service showed or opened (the standard defaults' "wyvra.notif.pushDeliveredIDs",
// at most 200) are never announced. Main thread only.
class InAppNotificationStore : public QObject {
    Q_OBJECT
public:
    static constexpr auto path = "/api/v1/notifications";
    static constexpr auto pushDeliveredKey = "wyvra.notif.pushDeliveredIDs";
    static constexpr auto identifierPrefix = "wyvra.notif.";
    static constexpr qsizetype pushDeliveredLimit = 200;
    static constexpr std::chrono::seconds pollInterval{30};

    // The one store, made on first use (or the one a test installed).
    static InAppNotificationStore& shared();
    // Puts `store` in place of the shared one (nothing: the real one) and gives the one it
    // replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static InAppNotificationStore* install(InAppNotificationStore* store);

    explicit InAppNotificationStore(QObject* parent = nullptr);
    ~InAppNotificationStore() override;

    // Observable state; changed() announces every change.
    const QList<WyvraNotification>& notifications() const { return m_notifications; }
    int unreadCount() const { return m_unreadCount; }
    bool isLoading() const { return m_isLoading; }
    // The poll timer, while polling is on.
    const QTimer* pollTimer() const { return m_pollTimer.get(); }

    // Asks for permission, refreshes at once and (re)starts the 30 s timer.
    virtual void startPolling();
    virtual void stopPolling();

    QCoro::Task<void> refresh();
    QCoro::Task<void> requestAuthorization();
    // The request to path + suffix; nothing when signed out.
    std::optional<platform::UrlRequest> makeRequest(const QString& pathSuffix, const QByteArray& method) const;
    void deliverNewNotifications(const QList<WyvraNotification>& list);
    void postLocalNotification(const WyvraNotification& notification);

    // Adds the id (not empty, not listed yet) to the push-delivered list, the oldest going beyond
    // 200. Any thread; concurrent calls keep each other's ids.
    static void recordPushDelivered(const QString& id);

Q_SIGNALS:
    void changed();

private:
    void setLoading(bool loading);

    QList<WyvraNotification> m_notifications;
    int m_unreadCount = 0;
    bool m_isLoading = false;
    std::unique_ptr<QTimer> m_pollTimer;
};

} // namespace wyvra
