#pragma once

#include <optional>

namespace wyvra::platform::NetworkReachability {

// Replaces the system's view of the network for every session: false makes every host but
// loopback count as offline, true as online, nothing returns to the system's view. For tests.
void setForcedForTesting(std::optional<bool> reachable);

} // namespace wyvra::platform::NetworkReachability
