#pragma once

#include "Wyvra/appgroup/VoiceBridgeCaptureRequest.h"
#include "Wyvra/appgroup/VoiceBridgeCaptureResult.h"
#include "Wyvra/appgroup/VoiceBridgeCommand.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>

// The channel between the keyboard extension and the application's dictation: the keyboard's
// command queue and capture request, the session state, partial text and final result that the
// application publishes, the notifications that announce each, and the global voice preferences.
//
// Writers of the session state do not synchronize: the publisher writes active, phase and expiry,
// synchronizes the suite once and then posts. Only appendVoiceSessionCommand synchronizes itself.
namespace wyvra::WyvraDataService {

// Texts of the session phase key.
namespace VoiceSessionPhase {
inline constexpr QLatin1StringView idle{"idle"};             // open, not listening
inline constexpr QLatin1StringView listening{"listening"};
inline constexpr QLatin1StringView finalizing{"finalizing"}; // stopped; the final text is being made
inline constexpr QLatin1StringView ended{"ended"};           // no session; also when unset
inline constexpr QLatin1StringView error{"error"};           // the sentence is in the error key
} // namespace VoiceSessionPhase

// An active session's expiry lies this far ahead; the application pushes it on at this interval.
inline constexpr int voiceSessionLeaseSeconds = 1200;
inline constexpr int voiceSessionLeaseRefreshSeconds = 300;
// The queue keeps the newest commands only.
inline constexpr int maxVoiceSessionCommands = 16;

// Per user.
inline constexpr auto voiceSessionCommandsKey = "wyvra_voice_session_commands";
inline constexpr auto voiceSessionActiveKey = "wyvra_voice_session_active";
inline constexpr auto voiceSessionExpiryKey = "wyvra_voice_session_expiry";   // s since 1970, 0 = none
inline constexpr auto voiceSessionPhaseKey = "wyvra_voice_session_phase";
inline constexpr auto voiceSessionPartialKey = "wyvra_voice_session_partial";
inline constexpr auto voiceSessionErrorKey = "wyvra_voice_session_error";
inline constexpr auto voiceCaptureRequestKey = "wyvra_voice_capture_request";
inline constexpr auto voiceCaptureResultKey = "wyvra_voice_capture_result";
// Global.
inline constexpr auto voiceFlowSessionEnabledKey = "wyvra_voice_flow_session_enabled";
inline constexpr auto voiceCloudFallbackKey = "wyvra_voice_cloud_fallback";
inline constexpr auto dictationModeKey = "wyvra_dictation_mode";
inline constexpr auto voiceV2Key = "wyvra_voice_v2";
inline constexpr auto voiceHistorySaveKey = "wyvra_voice_history_save";
inline constexpr auto voiceHistoryCloudSyncKey = "wyvra_voice_history_cloud_sync";
inline constexpr auto voicePermissionStartupRequestedKey = "wyvra_voice_permission_startup_requested";

inline constexpr auto voiceSessionCommandNotification = "com.orvane.wyvra.voice.session.command";
inline constexpr auto voiceSessionStateNotification = "com.orvane.wyvra.voice.session.state";
inline constexpr auto voiceSessionPartialNotification = "com.orvane.wyvra.voice.session.partial";
inline constexpr auto voiceResultNotification = "com.orvane.wyvra.voice.result";

// --- commands ----------------------------------------------------------------------------------

// The queued commands in stored order; empty when absent or when any command does not decode.
QList<VoiceSessionCommand> voiceSessionCommands();
// Appends, keeps the newest maxVoiceSessionCommands and synchronizes the suite.
void appendVoiceSessionCommand(const VoiceSessionCommand& command);
// Reads and removes the queue; oldest first by timestamp, equal timestamps in stored order.
QList<VoiceSessionCommand> takeVoiceSessionCommands();

// --- session state -----------------------------------------------------------------------------

bool voiceSessionActive();
void setVoiceSessionActive(bool active);
// A stored number above 0 is that moment; anything else reads as none. None stores 0.
std::optional<QDateTime> voiceSessionExpiry();
void setVoiceSessionExpiry(const std::optional<QDateTime>& expiry);
QString voiceSessionPhase(); // "ended" when unset
void setVoiceSessionPhase(const QString& phase);
QString voiceSessionPartial(); // empty when unset
void setVoiceSessionPartial(const QString& text);
QString voiceSessionError(); // empty when unset
void setVoiceSessionError(const QString& sentence);
// Active, and its expiry (when one is recorded) still ahead of Clock::now().
bool isVoiceSessionLive();

// --- capture request and result (none of these synchronizes) ------------------------------------

void setVoiceCaptureRequest(const VoiceCaptureRequest& request);
std::optional<VoiceCaptureRequest> voiceCaptureRequest();
void clearVoiceCaptureRequest();
void setVoiceCaptureResult(const VoiceCaptureResult& result);
std::optional<VoiceCaptureResult> voiceCaptureResult();
void clearVoiceCaptureResult();

// --- notifications (post after storing and synchronizing) ---------------------------------------

void postVoiceSessionCommand();
void postVoiceSessionState();
void postVoiceSessionPartial();
void postVoiceResult();

// --- preferences (global) ------------------------------------------------------------------------

bool voiceFlowSessionEnabled(); // false when unset or not a bool
void setVoiceFlowSessionEnabled(bool enabled);
bool voiceCloudFallback(); // false when unset or not a bool
void setVoiceCloudFallback(bool enabled);
QString dictationMode(); // "follow" when unset
void setDictationMode(const QString& mode);
// True only when stored true and the server has not switched "voice_v2" off.
bool voiceV2Enabled();
void setVoiceV2Enabled(bool enabled);
bool voiceHistorySave(); // true when unset or not a bool
void setVoiceHistorySave(bool enabled);
bool voiceHistoryCloudSync();
void setVoiceHistoryCloudSync(bool enabled);
bool voicePermissionStartupRequested();
void setVoicePermissionStartupRequested(bool requested);

} // namespace wyvra::WyvraDataService
