#pragma once

#include "platform/json/Field.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace wyvra {

// One in-app notification as the backend sends it.
struct WyvraNotification {
    QString id;
    QString title;
    QString body;
    QString type;                   // carried, not interpreted
    std::optional<QString> deepLink; // missing or null: none
    bool isRead = false;
    QString createdAt;              // ISO 8601; only orders the announcements

    // createdAt as an internet date-time, else with fractional seconds; nothing when neither reads.
    std::optional<QDateTime> createdDate() const;

    friend bool operator==(const WyvraNotification&, const WyvraNotification&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("id", &WyvraNotification::id),
        json::field("title", &WyvraNotification::title),
        json::field("body", &WyvraNotification::body),
        json::field("type", &WyvraNotification::type),
        json::field("deepLink", &WyvraNotification::deepLink),
        json::field("isRead", &WyvraNotification::isRead),
        json::field("createdAt", &WyvraNotification::createdAt)};
};

// The body of GET /api/v1/notifications; other members are ignored.
struct WyvraNotificationEnvelope {
    QList<WyvraNotification> notifications;

    static constexpr auto jsonFields = std::tuple{json::field("notifications", &WyvraNotificationEnvelope::notifications)};
};

} // namespace wyvra
