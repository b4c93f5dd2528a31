#pragma once

#include <QDateTime>

#include <optional>

// The bridge to Wyvra Assistant, the system-wide writing helper: the switches through which the
// application tells it whether to run and what to offer, and the status keys through which it
// reports back. All global keys of the suite (they survive signing out), read from the suite on
// every call: the flag cache is not used here and nothing is synchronized. Without a suite a read
// gives the key's value when unset and a write does nothing.
namespace wyvra::WyvraDataService {

// Written by the application.
inline constexpr auto systemWideWritingCheckKey = "wyvra_feat_system_wide_writing_check";
inline constexpr auto liveWritingCheckKey = "wyvra_feat_live_writing_check";
inline constexpr auto directSuggestsKey = "wyvra_feat_direct_suggests";
inline constexpr auto macProfileFillKey = "wyvra_feat_mac_profile_fill";
inline constexpr auto macImageAskKey = "wyvra_feat_mac_image_ask";
// Written by the helper.
inline constexpr auto systemWideWritingAXTrustedKey = "wyvra_system_wide_writing_ax_trusted";
inline constexpr auto systemWideWritingHeartbeatKey = "wyvra_system_wide_writing_heartbeat_at";
inline constexpr auto systemWideWritingHelperPidKey = "wyvra_system_wide_writing_helper_pid"; // integer, 0 when not running
inline constexpr auto helperSawEnabledKey = "wyvra_system_wide_writing_helper_saw_enabled";

// Payload-free notifications: "read the switches again" (to the helper) and "read the status keys
// again" (from the helper).
inline constexpr auto systemWideWritingToggledName = "com.orvane.wyvra.systemWideWriting.toggled";
inline constexpr auto systemWideWritingStatusChangedName = "com.orvane.wyvra.systemWideWriting.statusChanged";

bool systemWideWritingCheck();                  // false when unset
void setSystemWideWritingCheck(bool on);
bool liveWritingCheck();                        // true when unset
void setLiveWritingCheck(bool on);
bool directSuggests();                          // false when unset
void setDirectSuggests(bool on);
bool macProfileFill();                          // true when unset or not a boolean
void setMacProfileFill(bool on);
bool macImageAsk();                             // true when unset or not a boolean
void setMacImageAsk(bool on);

bool systemWideWritingAXTrusted();              // false when unset
void setSystemWideWritingAXTrusted(bool trusted);
std::optional<QDateTime> systemWideWritingHeartbeat(); // nothing when unset or not a date
void setSystemWideWritingHeartbeat(const std::optional<QDateTime>& at); // nothing removes the key
bool helperSawEnabled();                        // false when unset
void setHelperSawEnabled(bool saw);

// Tells the helper to read the switches again.
void postSystemWideWritingToggled();

} // namespace wyvra::WyvraDataService
