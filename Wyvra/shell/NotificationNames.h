#pragma once

#include "Wyvra/appgroup/ClipboardHistorySwitches.h"
#include "Wyvra/assistant/AssistantNotifications.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/core/SessionRevocation.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/telemetry/PendingPushRoute.h"

#include "platform/notify/NotificationCenter.h"

#include <QString>
#include <QVariant>

// Names of the in-process notifications through which screens that do not hold one another ask
// for things (platform::NotificationCenter::shared()). Each name is its text, letter for letter:
// observers in other areas match on the text. A notification carries at most an object (the
// notification's `object`), never user information; posts and observers run on the main thread.
// Cross-process notifications are another channel (platform::NotifyCenter) and live with the keys
// they announce.
namespace wyvra::Notifications {

// Navigation, posted by the deep-link router, the menu commands and the main view.
inline constexpr auto wyvraOpenSettings = "wyvraOpenSettings";         // no object
inline constexpr auto wyvraOpenDeepLink = "wyvraOpenDeepLink";         // the whole link as text
inline constexpr auto wyvraOpenPushRoute = PendingPushRoute::openPushRouteNotification; // a push destination
inline constexpr auto wyvraOpenSharedLink = "wyvraOpenSharedLink";     // a QUrl wyvra://share|session/<token>
inline constexpr auto wyvraOpenChatSession = AssistantNotifications::openChatSession; // the chat session id (integer)
inline constexpr auto wyvraOpenStickers = StudioStickers::openStickersNotification; // no object
inline constexpr auto wyvraChatSessionUnavailable = AssistantNotifications::chatSessionUnavailable; // the chat session id
inline constexpr auto wyvraStartNewChat = AssistantNotifications::startNewChat; // no object
inline constexpr auto wyvraChatHistoryCleared = AssistantNotifications::chatHistoryCleared;
inline constexpr auto wyvraMacNewDocument = "wyvraMacNewDocument";
inline constexpr auto wyvraMacNewNote = "wyvraMacNewNote";
inline constexpr auto wyvraMacNewSketch = "wyvraMacNewSketch";
inline constexpr auto wyvraMacOpenDoc = "wyvraMacOpenDoc";
inline constexpr auto wyvraLibraryDidChange = "wyvraLibraryDidChange";
inline constexpr auto wyvraClipboardConsentAnswered = WyvraDataService::clipboardConsentAnsweredNotification;

// Menu commands (no object).
inline constexpr auto wyvraMenuNewChat = "wyvraMenuNewChat";
inline constexpr auto wyvraMenuNewNote = "wyvraMenuNewNote";
inline constexpr auto wyvraMenuNewDocument = "wyvraMenuNewDocument";
inline constexpr auto wyvraSaveOpenEditor = "wyvraSaveOpenEditor";

// Editors store unsaved content (note the capital W of these three).
inline constexpr auto WyvraFlushOpenEditors = "WyvraFlushOpenEditors";
inline constexpr auto WyvraWillTerminateFlushState = "WyvraWillTerminateFlushState";
// Re-posted from the cross-process notifications of the keyboard and of Wyvra Assistant.
inline constexpr auto WyvraVoiceSessionCommand = "WyvraVoiceSessionCommand";
inline constexpr auto WyvraSystemWideWritingStatusChanged = "WyvraSystemWideWritingStatusChanged";
// The application's own read-aloud and speech recognisers start (the keyboard's dictation yields).
inline constexpr auto WyvraForegroundAudioWillStart = "WyvraForegroundAudioWillStart";

// No share or invitation landing is waiting or on screen any more.
inline constexpr auto wyvraLandingsSettled = "wyvraLandingsSettled";
inline constexpr auto wyvraStoredSessionRestored = AuthService::storedSessionRestoredNotification;
inline constexpr auto wyvraSessionRevokedRecorded = SessionRevocation::recordedNotification;

// Posts on the process's centre. The centre carries user information only, so a notification's
// object travels under objectKey; object() gives it back (invalid when there is none).
inline constexpr auto objectKey = "object";
void post(const char* name);
void post(const char* name, const QVariant& object);
QVariant object(const platform::NotificationCenter::Notification& notification);

} // namespace wyvra::Notifications
