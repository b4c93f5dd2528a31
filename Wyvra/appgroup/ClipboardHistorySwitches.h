#pragma once

#include <QtGlobal>

#include <optional>

// The shared switches and counters of clipboard capture (global keys of the suite; they stay when
// the user signs out).
namespace wyvra::WyvraDataService {

inline constexpr auto clipboardAutoCaptureKey = "wyvra_clipboard_auto_capture";
inline constexpr auto clipboardAccessAllowedKey = "wyvra_clipboard_access_allowed";
inline constexpr auto lastSeenPasteChangeCountKey = "wyvra_last_seen_paste_change_count";
inline constexpr auto lastAutoCapturedPasteChangeCountKey = "wyvra_last_autocaptured_paste_change_count";

// Posted in-process by the app shell after either answer to "Allow clipboard access?".
inline constexpr auto clipboardConsentAnsweredNotification = "wyvraClipboardConsentAnswered";

// "Auto-capture Clipboard", through the bool accessor and its flag cache.
bool clipboardAutoCapture();
void setClipboardAutoCapture(bool enabled);

// The user's answer to the clipboard consent: nothing until answered, or when the key holds
// something other than a bool. Writing nothing removes it. Cached beside the flag cache.
std::optional<bool> clipboardAccessAllowed();
void setClipboardAccessAllowed(std::optional<bool> allowed);

// -1 when unset, not an integer, or without a suite.
qint64 lastSeenPasteChangeCount();
void setLastSeenPasteChangeCount(qint64 count);
qint64 lastAutoCapturedPasteChangeCount();
void setLastAutoCapturedPasteChangeCount(qint64 count);

} // namespace wyvra::WyvraDataService
