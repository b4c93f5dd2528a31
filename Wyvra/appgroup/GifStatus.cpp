/*
 * Holds the GIF switch and spaces out the GIF status checks. A caller that wins
 * claimGifStatusCheck must call finishGifStatusCheck, also after a failure, or later claims in
 * this process are refused. The in-flight mark lives in memory, the time of the last success in
 * the standard defaults.
 */
#include "Wyvra/appgroup/GifStatus.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"

#include <mutex>

namespace wyvra::WyvraDataService {

namespace {

// The GIF-status lock. The checked-at key is read and written under it, so two callers can never
// both win a claim.
std::mutex gifStatusLock;
bool checkInFlight = false;

double secondsSince1970(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

bool gifsEnabled()
{
    return boolValue(QString::fromLatin1(gifsEnabledKey));
}

void setGifsEnabled(bool enabled)
{
    setBool(enabled, QString::fromLatin1(gifsEnabledKey));
}

bool claimGifStatusCheck(const QDateTime& now, double minimumIntervalSeconds)
{
    std::lock_guard guard(gifStatusLock);
    if (checkInFlight)
        return false;
    const double checkedAt = platform::Defaults::standard()->doubleValue(QString::fromLatin1(gifsStatusCheckedAtKey));
    // With a check at 1000 and an interval of 60, a claim at 1059 fails and one at 1060 passes.
    if (checkedAt > 0 && secondsSince1970(now) - checkedAt < minimumIntervalSeconds)
        return false;
    checkInFlight = true;
    return true;
}

void finishGifStatusCheck(bool success, const QDateTime& date)
{
    std::lock_guard guard(gifStatusLock);
    checkInFlight = false;
    // A failed check keeps the old time, so the next claim need not wait anew.
    if (success)
        platform::Defaults::standard()->setDouble(QString::fromLatin1(gifsStatusCheckedAtKey), secondsSince1970(date));
}

void resetGifStatusForTesting()
{
    std::lock_guard guard(gifStatusLock);
    checkInFlight = false;
}

} // namespace wyvra::WyvraDataService
