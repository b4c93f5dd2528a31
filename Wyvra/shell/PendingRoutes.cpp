#include "Wyvra/shell/PendingRoutes.h"

namespace wyvra::PendingRoutes {

namespace {
std::optional<Stored> deepLink;
std::optional<Stored> pushRoute;
} // namespace

std::optional<Stored> pendingDeepLink()
{
    return deepLink;
}

void setPendingDeepLink(const QString& link, const QDateTime& at)
{
    deepLink = Stored{link, at};
}

std::optional<Stored> pendingPushRoute()
{
    return pushRoute;
}

void setPendingPushRoute(const QVariant& destination, const QDateTime& at)
{
    pushRoute = Stored{destination, at};
}

void clearPendingDeepLink()
{
    deepLink.reset();
}

void clearPendingPushRoute()
{
    pushRoute.reset();
}

void clearPendingRoutes()
{
    deepLink.reset();
    pushRoute.reset();
}

} // namespace wyvra::PendingRoutes
