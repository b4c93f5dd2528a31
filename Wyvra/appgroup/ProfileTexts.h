#pragma once

#include <QString>

#include <optional>

// What the signed-in user told us about themselves, per user in the suite, where the keyboard
// extension and Wyvra Assistant read it too.
namespace wyvra::WyvraDataService {

inline constexpr auto profileNameKey = "wyvra_profile_name";    // per-user
inline constexpr auto profileBioKey = "wyvra_profile_bio";      // per-user
inline constexpr auto profileEmailKey = "wyvra_profile_email";  // per-user
inline constexpr auto profilePhoneKey = "wyvra_profile_phone";  // per-user
inline constexpr auto userBioKey = "wyvra_user_bio";            // per-user

// Posted (in this process) after every setProfileName, so that views showing the name follow.
inline constexpr auto profileNameChangedNotification = "WyvraProfileNameChanged";

// Nothing when unset or empty; writing nothing stores the empty text.
std::optional<QString> profileName();
void setProfileName(const std::optional<QString>& name);
// The name trimmed of white space and line ends; nothing when that leaves nothing.
std::optional<QString> profileDisplayName();

// The empty text when unset; otherwise exactly as stored.
QString profileBio();
void setProfileBio(const QString& bio);
QString profileEmail();
void setProfileEmail(const QString& email);
QString profilePhone();
void setProfilePhone(const QString& phone);
QString userBio();
void setUserBio(const QString& bio);

} // namespace wyvra::WyvraDataService
