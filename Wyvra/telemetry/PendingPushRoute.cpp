/*
 * Holds at most one tapped destination in a single optional, where a newer one replaces the older
 * and reading does not consume it.
 */
#include "Wyvra/telemetry/PendingPushRoute.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

namespace wyvra::PendingPushRoute {

namespace {
std::optional<Stored> stored;
} // namespace

std::optional<Stored> pending()
{
    return stored;
}

void store(const PushDestination& destination, const QDateTime& at)
{
    stored = Stored{destination, at};
}

void clear()
{
    stored.reset();
}

void open(const PushDestination& destination)
{
    // Stored before posting, so a receiver that calls pending() or clear() already finds it.
    store(destination, platform::Clock::now());
    platform::NotificationCenter::shared().post(QString::fromLatin1(openPushRouteNotification),
                                                {{QString::fromLatin1(objectKey), QVariant::fromValue(destination)}});
}

} // namespace wyvra::PendingPushRoute
