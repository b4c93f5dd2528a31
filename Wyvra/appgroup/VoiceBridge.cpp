/*
 * Passes voice session data through the shared suite: a capped queue of commands, the state of the
 * session, one capture request and one result, and the voice preferences. Session and capture data
 * lie under keys made by userKey(), preferences under global ones. Notifications carry no data, so
 * a sender stores first and posts afterwards, and the receiver reads the suite. Apart from the
 * queue, which takeVoiceSessionCommands() empties as it reads, reading leaves a value in place.
 */
#include "Wyvra/appgroup/VoiceBridge.h"

#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/SuiteRecords.h"
#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/Clock.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString globalKey(const char* name)
{
    return QString::fromLatin1(name);
}

QString userKey(const char* base)
{
    // Worked out on every call, because the key depends on the user at that moment.
    return perUserKey(QString::fromLatin1(base));
}

QString stringOr(const QString& key, const QString& fallback)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return fallback;
    // The fallback stands in only when string() gives nothing, so a stored empty text is returned
    // as it is.
    return defaults->string(key).value_or(fallback);
}

// The expiry as stored: seconds since 1970, 0 when none.
double storedExpirySeconds()
{
    const auto defaults = sharedDefaults();
    // The plain number, without the upper limit of storedMoment(): an expiry beyond the year 9999
    // still lies in the future for isVoiceSessionLive().
    return defaults ? defaults->doubleValue(userKey(voiceSessionExpiryKey)) : 0.0;
}

void post(const char* name)
{
    // Only the name goes out, so whatever the receiver should find has to be in the suite before
    // this call.
    platform::NotifyCenter::shared().post(QString::fromLatin1(name));
}

} // namespace

// --- commands ------------------------------------------------------------------------------------

QList<VoiceSessionCommand> voiceSessionCommands()
{
    // Decoded as a whole: one command of an unknown action makes the queue unreadable.
    return readRecord<QList<VoiceSessionCommand>>(userKey(voiceSessionCommandsKey)).value_or(QList<VoiceSessionCommand>{});
}

// Adds to the end of the queue by reading, extending and storing the whole list. It does not
// notify; postVoiceSessionCommand() is a separate call that belongs after this one.
void appendVoiceSessionCommand(const VoiceSessionCommand& command)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    const QString key = userKey(voiceSessionCommandsKey);
    // A queue that is unset or does not decode counts as empty, so the new command then starts a
    // new queue in its place.
    QList<VoiceSessionCommand> commands =
        readRecord<QList<VoiceSessionCommand>>(key).value_or(QList<VoiceSessionCommand>{});
    commands.append(command);
    if (commands.size() > maxVoiceSessionCommands)
        commands.remove(0, commands.size() - maxVoiceSessionCommands);
    // When the list cannot be encoded, the previous queue stays as it was.
    storeRecord(key, commands);
    defaults->synchronize();
}

QList<VoiceSessionCommand> takeVoiceSessionCommands()
{
    // The key is worked out once, so the queue that is removed belongs to the same user as the one
    // that was read.
    const QString key = userKey(voiceSessionCommandsKey);
    QList<VoiceSessionCommand> commands =
        readRecord<QList<VoiceSessionCommand>>(key).value_or(QList<VoiceSessionCommand>{});
    // Removed even when it did not decode, so an unreadable queue is cleared and gives an empty
    // list.
    removeKey(key);
    // Commands are handed out by time rather than by place in the queue; the stable sort keeps
    // those with equal timestamps in the order they were appended.
    std::stable_sort(commands.begin(), commands.end(),
                     [](const VoiceSessionCommand& a, const VoiceSessionCommand& b) { return a.timestamp < b.timestamp; });
    return commands;
}

// --- session state -------------------------------------------------------------------------------

bool voiceSessionActive()
{
    return boolValue(userKey(voiceSessionActiveKey));
}

void setVoiceSessionActive(bool active)
{
    setBool(active, userKey(voiceSessionActiveKey));
}

std::optional<QDateTime> voiceSessionExpiry()
{
    return storedMoment(userKey(voiceSessionExpiryKey));
}

void setVoiceSessionExpiry(const std::optional<QDateTime>& expiry)
{
    // Giving no expiry stores 0, which makes an active session count as live without a time limit.
    storeMoment(userKey(voiceSessionExpiryKey), expiry);
}

QString voiceSessionPhase()
{
    // Without a stored phase the session reads as ended, so a user who never started one needs no
    // special case.
    return stringOr(userKey(voiceSessionPhaseKey), VoiceSessionPhase::ended);
}

void setVoiceSessionPhase(const QString& phase)
{
    storeText(userKey(voiceSessionPhaseKey), phase);
}

QString voiceSessionPartial()
{
    return stringOr(userKey(voiceSessionPartialKey), QString());
}

void setVoiceSessionPartial(const QString& text)
{
    storeText(userKey(voiceSessionPartialKey), text);
}

QString voiceSessionError()
{
    return stringOr(userKey(voiceSessionErrorKey), QString());
}

void setVoiceSessionError(const QString& sentence)
{
    storeText(userKey(voiceSessionErrorKey), sentence);
}

bool isVoiceSessionLive()
{
    // The flag decides first: an expiry in the future does not make an inactive session live.
    if (!voiceSessionActive())
        return false;
    // An active session without a recorded expiry counts as live.
    const double seconds = storedExpirySeconds();
    // Also true for NaN, which is thereby treated like a missing expiry.
    if (!(seconds > 0))
        return true;
    const double now = double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
    // Strictly later: with an expiry of 1000.5 the session is live at 1000.4 and over at 1000.5.
    // The active flag is left as it is, so it can still be set after the session has run out.
    return seconds > now;
}

// --- capture request and result ------------------------------------------------------------------

void setVoiceCaptureRequest(const VoiceCaptureRequest& request)
{
    // There is one slot, so a new request replaces one that has not been read yet. A request that
    // cannot be encoded leaves the earlier one in place.
    storeRecord(userKey(voiceCaptureRequestKey), request);
}

std::optional<VoiceCaptureRequest> voiceCaptureRequest()
{
    // Gives the same request on every call until clearVoiceCaptureRequest() or a new request
    // changes it.
    return readRecord<VoiceCaptureRequest>(userKey(voiceCaptureRequestKey));
}

void clearVoiceCaptureRequest()
{
    removeKey(userKey(voiceCaptureRequestKey));
}

void setVoiceCaptureResult(const VoiceCaptureResult& result)
{
    // Kept under its own key, so storing a result does not clear the request it may answer.
    storeRecord(userKey(voiceCaptureResultKey), result);
}

std::optional<VoiceCaptureResult> voiceCaptureResult()
{
    return readRecord<VoiceCaptureResult>(userKey(voiceCaptureResultKey));
}

void clearVoiceCaptureResult()
{
    removeKey(userKey(voiceCaptureResultKey));
}

// --- notifications -------------------------------------------------------------------------------

void postVoiceSessionCommand()
{
    post(voiceSessionCommandNotification);
}

void postVoiceSessionState()
{
    post(voiceSessionStateNotification);
}

void postVoiceSessionPartial()
{
    post(voiceSessionPartialNotification);
}

void postVoiceResult()
{
    post(voiceResultNotification);
}

// --- preferences ---------------------------------------------------------------------------------

bool voiceFlowSessionEnabled()
{
    // A value of another type counts as unset and so as off; it is not converted.
    return storedBoolean(globalKey(voiceFlowSessionEnabledKey)).value_or(false);
}

void setVoiceFlowSessionEnabled(bool enabled)
{
    setBool(enabled, globalKey(voiceFlowSessionEnabledKey));
}

bool voiceCloudFallback()
{
    return storedBoolean(globalKey(voiceCloudFallbackKey)).value_or(false);
}

void setVoiceCloudFallback(bool enabled)
{
    setBool(enabled, globalKey(voiceCloudFallbackKey));
}

QString dictationMode()
{
    // Without a suite or a stored mode this is "follow". A stored mode is returned unchecked, so
    // the caller has to cope with a text it does not know.
    return stringOr(globalKey(dictationModeKey), u"follow"_s);
}

void setDictationMode(const QString& mode)
{
    storeText(globalKey(dictationModeKey), mode);
}

bool voiceV2Enabled()
{
    // The kill switch wins over the stored choice and is asked only when that choice is on.
    // Turning the preference on can therefore still read as off, and the choice counts again once
    // the switch is off.
    return boolValue(globalKey(voiceV2Key)) && !isKillSwitchOn(KillSwitch::voiceV2);
}

void setVoiceV2Enabled(bool enabled)
{
    setBool(enabled, globalKey(voiceV2Key));
}

bool voiceHistorySave()
{
    // On unless a boolean false is stored. A plain boolean read gives false for an unset key and
    // could not tell "never chosen" from "turned off".
    return storedBoolean(globalKey(voiceHistorySaveKey)).value_or(true);
}

void setVoiceHistorySave(bool enabled)
{
    setBool(enabled, globalKey(voiceHistorySaveKey));
}

bool voiceHistoryCloudSync()
{
    return boolValue(globalKey(voiceHistoryCloudSyncKey));
}

void setVoiceHistoryCloudSync(bool enabled)
{
    setBool(enabled, globalKey(voiceHistoryCloudSyncKey));
}

bool voicePermissionStartupRequested()
{
    return boolValue(globalKey(voicePermissionStartupRequestedKey));
}

void setVoicePermissionStartupRequested(bool requested)
{
    setBool(requested, globalKey(voicePermissionStartupRequestedKey));
}

} // namespace wyvra::WyvraDataService
