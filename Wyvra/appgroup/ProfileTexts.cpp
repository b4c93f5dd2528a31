/*
 * Stores the signed-in user's profile texts under per-user keys, with no copy kept in memory.
 * Getters turn a missing text into an empty one, except those for the name, which return nothing
 * instead.
 */
#include "Wyvra/appgroup/ProfileTexts.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/notify/NotificationCenter.h"

namespace wyvra::WyvraDataService {

namespace {

QString keyFor(const char* base)
{
    return perUserKey(QString::fromLatin1(base));
}

QString textOrEmpty(const char* base)
{
    return storedText(keyFor(base)).value_or(QString());
}

} // namespace

std::optional<QString> profileName()
{
    auto name = storedText(keyFor(profileNameKey));
    if (!name || name->isEmpty())
        return std::nullopt;
    return name;
}

void setProfileName(const std::optional<QString>& name)
{
    // A missing name is stored as the empty text, which profileName reads back as nothing. Storing
    // comes before the post so that an observer reading the name in response gets the new one.
    storeText(keyFor(profileNameKey), name.value_or(QString()));
    platform::NotificationCenter::shared().post(QString::fromLatin1(profileNameChangedNotification));
}

std::optional<QString> profileDisplayName()
{
    // A name of spaces alone is returned by profileName as it stands, but trims to nothing here.
    const QString trimmed = profileName().value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString profileBio()
{
    return textOrEmpty(profileBioKey);
}

void setProfileBio(const QString& bio)
{
    storeText(keyFor(profileBioKey), bio);
}

QString profileEmail()
{
    return textOrEmpty(profileEmailKey);
}

void setProfileEmail(const QString& email)
{
    storeText(keyFor(profileEmailKey), email);
}

QString profilePhone()
{
    return textOrEmpty(profilePhoneKey);
}

void setProfilePhone(const QString& phone)
{
    storeText(keyFor(profilePhoneKey), phone);
}

QString userBio()
{
    return textOrEmpty(userBioKey);
}

void setUserBio(const QString& bio)
{
    storeText(keyFor(userBioKey), bio);
}

} // namespace wyvra::WyvraDataService
