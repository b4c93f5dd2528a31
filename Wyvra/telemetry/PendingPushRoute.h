#pragma once

#include "Wyvra/telemetry/PushDestination.h"

#include <QDateTime>

#include <optional>

// The destination of a tapped notification, kept with the time it came for a main view that is not
// on screen yet (it follows one younger than 180 s), and the in-process notification that hands
// it to a main view that is. Process-wide, main thread only.
namespace wyvra::PendingPushRoute {

// The in-process notification name; its "object" is the PushDestination.
inline constexpr auto openPushRouteNotification = "wyvraOpenPushRoute";
inline constexpr auto objectKey = "object";

struct Stored {
    PushDestination destination;
    QDateTime storedAt;
};

std::optional<Stored> pending();
void store(const PushDestination& destination, const QDateTime& at);
void clear();

// Stores the destination with the current time, then posts openPushRouteNotification.
void open(const PushDestination& destination);

} // namespace wyvra::PendingPushRoute
