#pragma once

// The self-update's keys in the app-group suite: global, the same for every user.
namespace wyvra::UpdateKeys {

inline constexpr auto autoInstall = "wyvra_mac_auto_install_updates";
inline constexpr auto lastCheck = "wyvra_mac_update_last_check";
inline constexpr auto skippedVersion = "wyvra_mac_update_skipped_version";
inline constexpr auto rejectedBuild = "wyvra_mac_update_rejected_build";
inline constexpr auto silentAttempt = "wyvra_mac_update_silent_attempt";
inline constexpr auto job = "wyvra_mac_update_job";
inline constexpr auto handedOffSha = "wyvra_mac_update_handed_off_sha";
inline constexpr auto pendingNotes = "wyvra_mac_update_pending_notes";
inline constexpr auto result = "wyvra_mac_update_result";

} // namespace wyvra::UpdateKeys
