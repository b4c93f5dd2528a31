/*
 * Keeps a waiting deep link in memory and hands push routes to PendingPushRoute, giving both back
 * as Stored. Reading a deep link leaves it in place until it is cleared.
 */
#include "Wyvra/shell/PendingRoutes.h"

#include "Wyvra/telemetry/PendingPushRoute.h"

namespace wyvra::PendingRoutes {

namespace {
// Holds one link at most: a newer one replaces it, and it is lost when the process ends.
std::optional<Stored> deepLink;
} // namespace

std::optional<Stored> pendingDeepLink()
{
    return deepLink;
}

void setPendingDeepLink(const QString& link, const QDateTime& at)
{
    deepLink = Stored{link, at};
}

// The push service stores its routes itself; this is the shell's view of them.
std::optional<Stored> pendingPushRoute()
{
    const auto stored = PendingPushRoute::pending();
    if (!stored)
        return std::nullopt;
    return Stored{QVariant::fromValue(stored->destination), stored->storedAt};
}

void setPendingPushRoute(const QVariant& destination, const QDateTime& at)
{
    // A value of another type is ignored, and no store call is made.
    if (destination.canConvert<PushDestination>())
        PendingPushRoute::store(destination.value<PushDestination>(), at);
}

void clearPendingDeepLink()
{
    deepLink.reset();
}

void clearPendingPushRoute()
{
    PendingPushRoute::clear();
}

void clearPendingRoutes()
{
    deepLink.reset();
    PendingPushRoute::clear();
}

} // namespace wyvra::PendingRoutes
