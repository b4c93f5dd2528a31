#pragma once

#include "platform/keychain/Keychain.h"

#include <QString>
#include <QStringList>

#include <optional>

// The application's own keychain items, outside the shared access group: an older copy of the
// session token (moved into the shared store when first needed) and the ids of in-app
// notifications already shown.
namespace wyvra::KeychainService {

inline constexpr auto service = "com.orvane.wyvra";
inline constexpr auto authTokenKey = "auth_jwt";
inline constexpr auto deliveredNotificationIdsKey = "notif_delivered_ids";

std::optional<QString> read(const QString& key);
void write(const QString& value, const QString& key);
// `delete` in other languages; a keyword here.
void remove(const QString& key);
// The status of a read (0, -25300 missing, -25308 locked, or another), so callers can tell a
// locked keyring from a missing item.
platform::OSStatus readStatus(const QString& key);

// The session token every authenticated request uses, or nothing.
std::optional<QString> authToken();
// Sign-out: no copy of the token is left anywhere.
void clearAuthToken();

std::optional<QStringList> deliveredNotificationIds();

} // namespace wyvra::KeychainService
