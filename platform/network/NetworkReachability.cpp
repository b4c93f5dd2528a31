/*
 * Passes the forced state straight to the connectivity monitor's static setter and keeps none
 * itself.
 */
#include "platform/network/NetworkReachability.h"

#include "platform/network/detail/ConnectivityMonitor.h"

namespace wyvra::platform::NetworkReachability {

void setForcedForTesting(std::optional<bool> reachable)
{
    detail::ConnectivityMonitor::setForced(reachable);
}

} // namespace wyvra::platform::NetworkReachability
