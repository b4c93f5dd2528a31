#pragma once

#include <exception>

// The back-off gate for background calls: after a connectivity failure they are skipped for 60 s,
// doubling with each further failure up to 300 s, until a success.
namespace wyvra::BackendReachability {

bool isBackingOff();
void noteFailure();
void noteSuccess();
// A URL error whose code means the network or the backend was out of reach.
bool isConnectivityError(const std::exception& error);
bool isConnectivityError(const std::exception_ptr& error);

void resetForTesting();

} // namespace wyvra::BackendReachability
