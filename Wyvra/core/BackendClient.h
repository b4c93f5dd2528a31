#pragma once

#include "platform/network/UrlRequest.h"
#include "platform/network/UrlSession.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The one way the application's services send a prepared request to the backend. The caller
// builds the request (URL, method, body, "Authorization") and reads the status itself; send adds
// what every backend call shares: two long-lived sessions with the backend's headers, one
// immediate repeat of a request whose connection was lost when repeating is safe, and the
// revocation check on every answer.
//
// The backend client's own small calls (usage, providers, generated images, GIFs) extend this
// namespace in their own headers and run on BackendClient::quickSession instead.
namespace wyvra::BackendClient {

// Methods whose request may be repeated after a lost connection without asking the caller.
inline constexpr std::array<std::string_view, 5> idempotentMethods{"GET", "HEAD", "PUT", "DELETE", "OPTIONS"};

// Sends on the standard session (longRunning: the one for long uploads and downloads) and gives
// the body and the response of any status. Throws platform::UrlError when no answer came; after a
// lost connection (-1005) the request is repeated once, at once, if retryDecision allows it, and
// the repeat's error is the one thrown.
QCoro::Task<platform::UrlDataResult> send(platform::UrlRequest request, bool longRunning = false,
                                          std::optional<bool> retry = std::nullopt);

// `retry` when given; otherwise whether the method (GET when empty, in any case) is idempotent.
bool retryDecision(const QByteArray& method, std::optional<bool> retry);

// seconds × a random factor from 0.75 to 1.25, in nanoseconds, for back-off sleeps; 0 for
// seconds <= 0, and the largest value for a delay too long to count.
std::uint64_t jitteredDelay(double seconds);

} // namespace wyvra::BackendClient
