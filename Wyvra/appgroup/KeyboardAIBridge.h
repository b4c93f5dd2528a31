#pragma once

#include "Wyvra/appgroup/KeyboardAIBridgeRequest.h"
#include "Wyvra/appgroup/KeyboardAIBridgeResponse.h"

#include <QDateTime>
#include <QtGlobal>

#include <optional>

// The channel over which the keyboard extension asks the application for answers of the
// on-device model: one request and one answer slot per user in the suite, each announced by a
// payload-free notification; and the small status values the keyboard extension keeps beside it.
//
// Order across the two processes: the keyboard stores a request and posts the request name; the
// application reads it (aiRequest synchronizes first), removes it, stores the answer (setAIResponse
// synchronizes after) and posts the response name. No age limit applies here; callers decide.
namespace wyvra::WyvraDataService {

// What the application's views show of the keyboard's setup; the application only ever holds `ready`.
enum class KeyboardSetupStatus { notAdded, notSwitched, needsFullAccess, ready };

inline constexpr auto aiRequestKey = "wyvra_ai_request";                              // per user
inline constexpr auto aiResponseKey = "wyvra_ai_response";                            // per user
inline constexpr auto aiDirectInsertKey = "wyvra_ai_direct_insert";
inline constexpr auto keyboardAIInsertCountKey = "wyvra_keyboard_ai_insert_count";    // per user
inline constexpr auto charactersCorrectedKey = "wyvra_characters_corrected";
inline constexpr auto keyboardEnabledKey = "wyvra_keyboard_enabled";
inline constexpr auto fullAccessKey = "wyvra_full_access";
inline constexpr auto keyboardLastActiveAtKey = "wyvra_keyboard_last_active_at";      // s since 1970, 0 = none
inline constexpr auto appAwakeAckKey = "wyvra_app_awake_ack";
inline constexpr auto appleKeyboardsKey = "AppleKeyboards";                            // standard defaults
inline constexpr auto keyboardBundleIdentifier = "com.orvane.wyvra.Keyboard";

inline constexpr auto aiRequestNotification = "com.orvane.wyvra.ai.request";
inline constexpr auto aiAckNotification = "com.orvane.wyvra.aiAck";
inline constexpr auto aiResponseNotification = "com.orvane.wyvra.ai.response";

// Replaces the user's waiting request; does not synchronize. A request that cannot be encoded, or a
// missing suite, stores nothing.
void setAIRequest(const AIRequest& request);
// Synchronizes the suite, then reads the user's request; nothing when absent or undecodable.
// The request stays until clearAIRequest.
std::optional<AIRequest> aiRequest();
// The stored request's timestamp, read without synchronizing.
std::optional<QDateTime> aiRequestTimestamp();
void clearAIRequest();

// Stores the user's answer and then synchronizes the suite; an answer that cannot be encoded (no
// requestTimestamp, say) or a missing suite stores nothing.
void setAIResponse(const AIResponse& response);
// The user's answer, read without synchronizing; nothing when absent or undecodable.
std::optional<AIResponse> aiResponse();
void clearAIResponse();

// Post the named notification on the cross-process notify center; call after storing.
void postAIRequest();
void postAIResponse();
void postAIAck();

// Global; true when unset or not a bool.
bool aiDirectInsert();
void setAIDirectInsert(bool value);

// Per user; 0 when unset.
qint64 keyboardAIInsertCount();
void setKeyboardAIInsertCount(qint64 count);
void recordKeyboardAIInsert();

// Global; 0 when unset.
qint64 charactersCorrected();
void setCharactersCorrected(qint64 count);
void addCharactersCorrected(qint64 count);

// Global; false when unset.
bool keyboardEnabled();
void setKeyboardEnabled(bool value);
bool fullAccess();
void setFullAccess(bool value);
bool appAwakeAck();
void setAppAwakeAck(bool value);

// A stored number above 0 is that moment; 0, a negative number or nothing reads as none. Writing
// none stores 0 rather than removing the key.
std::optional<QDateTime> keyboardLastActiveAt();
void setKeyboardLastActiveAt(const std::optional<QDateTime>& date);

// Whether an entry of the standard defaults' AppleKeyboards begins with the keyboard's bundle id.
bool isKeyboardAdded();

} // namespace wyvra::WyvraDataService
