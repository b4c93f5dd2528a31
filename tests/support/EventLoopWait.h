#pragma once

#include <chrono>
#include <functional>

namespace wyvra::testing {

// How long a test waits at most for a peer process to start, answer or end: generous, since a
// busy CI machine can be slow, and a peer that works never makes the test wait that long.
inline constexpr int generousMs = 120'000;

// Runs the event loop until the condition holds or the timeout passes; true when it held.
// Servers, clients and timers of the test thread keep working meanwhile.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Runs the main thread's work posted so far (notifications among it), which runs in order; true
// once it has run.
bool deliverPosted();

} // namespace wyvra::testing
