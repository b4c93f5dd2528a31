/*
 * Stores and reads the switches and status values that the application and its writing helper
 * share, each as one key of the shared suite. The boolean getters differ only in which of three
 * private readers they use, and that choice fixes what an unset key or a value of another type
 * yields. The heartbeat works on the suite directly because it holds a date. No setter posts
 * anything, so a caller that wants the helper to notice a new switch stores it first and then
 * posts the toggled notification.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotifyCenter.h"

namespace wyvra::WyvraDataService {

namespace {

QString keyName(const char* key)
{
    return QString::fromLatin1(key);
}

// The platform's boolean of the key: false when unset, other values converted.
bool readBool(const char* key)
{
    return storedBool(keyName(key));
}

// True when unset; a stored value is converted as the platform converts it.
bool readBoolDefaultingTrue(const char* key)
{
    const auto defaults = sharedDefaults();
    // Presence is tested apart from the value, so an unset key gives true while a stored false
    // still reads as false.
    if (!defaults || !defaults->object(keyName(key)).isValid())
        return true;
    return defaults->boolValue(keyName(key));
}

// True unless a boolean false is stored.
bool readStrictBoolDefaultingTrue(const char* key)
{
    return storedBoolean(keyName(key)).value_or(true);
}

void writeBool(const char* key, bool value)
{
    storeBool(keyName(key), value);
}

} // namespace

bool systemWideWritingCheck() { return readBool(systemWideWritingCheckKey); }
void setSystemWideWritingCheck(bool on) { writeBool(systemWideWritingCheckKey, on); }

bool liveWritingCheck() { return readBoolDefaultingTrue(liveWritingCheckKey); }
void setLiveWritingCheck(bool on) { writeBool(liveWritingCheckKey, on); }

bool directSuggests() { return readBool(directSuggestsKey); }
void setDirectSuggests(bool on) { writeBool(directSuggestsKey, on); }

bool macProfileFill() { return readStrictBoolDefaultingTrue(macProfileFillKey); }
void setMacProfileFill(bool on) { writeBool(macProfileFillKey, on); }

bool macImageAsk() { return readStrictBoolDefaultingTrue(macImageAskKey); }
void setMacImageAsk(bool on) { writeBool(macImageAskKey, on); }

bool systemWideWritingAXTrusted() { return readBool(systemWideWritingAXTrustedKey); }
void setSystemWideWritingAXTrusted(bool trusted) { writeBool(systemWideWritingAXTrustedKey, trusted); }

std::optional<QDateTime> systemWideWritingHeartbeat()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    return defaults->date(keyName(systemWideWritingHeartbeatKey));
}

void setSystemWideWritingHeartbeat(const std::optional<QDateTime>& at)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    // An invalid date is handled like no date: the key is removed, so a later read finds nothing
    // instead of a meaningless moment.
    if (at && at->isValid())
        defaults->setDate(keyName(systemWideWritingHeartbeatKey), *at);
    else
        defaults->remove(keyName(systemWideWritingHeartbeatKey));
}

bool helperSawEnabled() { return readBool(helperSawEnabledKey); }
void setHelperSawEnabled(bool saw) { writeBool(helperSawEnabledKey, saw); }

void postSystemWideWritingToggled()
{
    platform::NotifyCenter::shared().post(keyName(systemWideWritingToggledName));
}

} // namespace wyvra::WyvraDataService
