#pragma once

#include <QDateTime>

// Whether GIFs are available (the keyboard extension reads the flag) and the gate that keeps the
// backend's GIF status check to one at a time and at most once per interval.
namespace wyvra::WyvraDataService {

inline constexpr auto gifsEnabledKey = "wyvra_gifs_enabled";                       // suite
inline constexpr auto gifsStatusCheckedAtKey = "wyvra_gifs_status_checked_at";    // standard defaults, s since 1970

bool gifsEnabled();
void setGifsEnabled(bool enabled);

// True when no check is in flight and the last successful one is at least minimumIntervalSeconds
// before now (or there was none); the caller then owns the check and must finish it.
bool claimGifStatusCheck(const QDateTime& now, double minimumIntervalSeconds);
// Ends a claimed check; a success also records `date` as the time of the last check.
void finishGifStatusCheck(bool success, const QDateTime& date);

// Clears the in-flight mark, as a new process would.
void resetGifStatusForTesting();

} // namespace wyvra::WyvraDataService
