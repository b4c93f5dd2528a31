#pragma once

#include "Wyvra/appgroup/ProfileValue.h"
#include "platform/json/Result.h"
#include "platform/json/Value.h"

#include <QList>

#include <optional>

// The signed-in user's personal values, stored per user as the objects the backend sent (they may
// carry members ProfileValue does not have, such as Wyvra Assistant's "hidden"), with a list derived
// from the profile texts when none is stored. One (scope, list) pair is cached per process.
namespace wyvra::WyvraDataService {

inline constexpr auto profileValuesKey = "wyvra_profile_values"; // per-user: JSON array of objects

// Stores the objects as they are and caches the values they give. An element that is not an
// object, or text that is not valid UTF-8, is an error: nothing is stored and the cache is kept.
std::optional<json::Error> setProfileValues(const QList<json::Value>& objects);

// The cached list when it belongs to the current user, else reloadProfileValues().
QList<ProfileValue> profileValues();
// The stored list (objects that break the rules left out), or the fallback when nothing readable
// is stored; put into the cache.
QList<ProfileValue> reloadProfileValues();
// name, givenName and familyName, email (lower case), phone from the profile texts; source "account".
QList<ProfileValue> fallbackProfileValues();

// Empties the cache, as a new process would.
void resetProfileValuesForTesting();

} // namespace wyvra::WyvraDataService
