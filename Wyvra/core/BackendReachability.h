#pragma once

#include <chrono>
#include <exception>

// The back-off gate for background calls: after a connectivity failure they are skipped for 60 s,
// doubling with each further failure up to 300 s, until a success.
namespace wyvra::BackendReachability {

// Posted (no object) when an answer came after a connectivity failure.
inline constexpr auto backendAnsweredAgain = "wyvraBackendAnsweredAgain";

bool isBackingOff();
void noteFailure();
// After a failure, posts backendAnsweredAgain (platform::NotificationCenter, main thread).
void noteSuccess();
// How long the gate stays shut from now; zero when it is open.
std::chrono::milliseconds backoffRemaining();
// A URL error whose code means the network or the backend was out of reach.
bool isConnectivityError(const std::exception& error);
bool isConnectivityError(const std::exception_ptr& error);

// Open, with the intervals above.
void resetForTesting();
// A shorter first interval (doubling up to 300 s as before), until resetForTesting().
void setFirstIntervalForTesting(std::chrono::milliseconds interval);

} // namespace wyvra::BackendReachability
