#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace wyvra::platform {
class Defaults;
}

// Everything the application shares with the keyboard extension and Wyvra Assistant: the app-group
// defaults suite, the app-group container and the secrets of the shared keychain. This header is the
// foundation (suite, container, user scope, secrets, token, device id, sign-out wipe); the keys,
// records and files of each area extend the same namespace in their own headers.
namespace wyvra::WyvraDataService {

inline constexpr auto appGroupID = "group.com.orvane.wyvra";

// The suite, opened once per process on first use; null for the rest of the process when that failed.
std::shared_ptr<platform::Defaults> sharedDefaults();
// The app-group container folder, asked anew on every use; nothing when it cannot be had.
std::optional<QString> containerPath();

// The signed-in user's id (trimmed), or nothing. Only ids of ASCII letters, digits, "-" and "_" are
// taken: the id names keys, files and a folder that the sign-out wipe deletes.
std::optional<QString> currentUserId();
void setCurrentUserId(const std::optional<QString>& id);
// "u" + the current user id, or "anon".
QString userScope();
// base + "_" + the user scope, worked out on every call.
QString perUserKey(const QString& base);

// Bool keys of the suite; false when unset or without a suite.
bool boolValue(const QString& key);
void setBool(bool value, const QString& key);
// The flag cache beside the bool keys (feature flags and other small cached values share its lock).
std::optional<bool> cachedFlag(const QString& key);
void recordFlag(const QString& key, bool value);

// A secret of the shared keychain, moving a copy that earlier versions kept in the suite under
// legacyKey into the keychain. No secret is ever written into the suite.
std::optional<QString> readSecret(const QString& account, const QString& legacyKey);
// Stores the secret, or deletes it when given nothing or an empty text. False when a secret was to
// be stored and the keychain did not take it.
bool storeSecret(const std::optional<QString>& value, const QString& account, const QString& legacyKey);

inline constexpr auto authTokenAccount = "auth_jwt";
inline constexpr auto legacyAuthTokenKey = "wyvra_auth_jwt";
inline constexpr auto currentUserIdKey = "wyvra_current_user_id";
inline constexpr auto deviceIdKey = "wyvra_device_id";

// The session token, cached for the process once read.
std::optional<QString> authToken();
void setAuthToken(const std::optional<QString>& token);
// Sets only the token cache (under its lock), after the caller has changed the keychain itself.
void cacheAuthToken(const std::optional<QString>& token);
// True only when the token's item exists but cannot be read while the keyring is locked.
bool authTokenIsLocked();

// One upper-case UUID text per installation.
QString deviceId();

// Removes the signed-in user's keys, secrets and files. keepPreferences: the session ended without
// the user asking (revoked or expired), so the user's preferences stay.
void wipeUserData(bool keepPreferences);
// Deletes the user word dictionary of the given scope.
void removeUserDictionary(const QString& scope);

// Forgets the suite, the caches and the device id, as a new process would.
void resetForTesting();

} // namespace wyvra::WyvraDataService
