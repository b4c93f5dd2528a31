#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace wyvra {

// Links and push routes that arrived for the main view, kept until it comes on screen and takes
// them. Process-wide, main thread only.
namespace PendingRoutes {

struct Stored {
    QVariant value;   // the link's whole text, or a push destination
    QDateTime storedAt;
};

std::optional<Stored> pendingDeepLink();
void setPendingDeepLink(const QString& link, const QDateTime& at);
std::optional<Stored> pendingPushRoute();
void setPendingPushRoute(const QVariant& destination, const QDateTime& at);

// The main view takes one as it follows it.
void clearPendingDeepLink();
void clearPendingPushRoute();
// Empties both (signing out drops them).
void clearPendingRoutes();

} // namespace PendingRoutes
} // namespace wyvra
