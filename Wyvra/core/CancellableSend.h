#pragma once

#include "platform/network/UrlCancelToken.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlSession.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace wyvra::BackendClient {

// BackendClient::send that the caller can end early: cancelling `cancel` ends the request in
// flight, or its repeat, with UrlError::Cancelled (a search that a newer one replaced).
QCoro::Task<platform::UrlDataResult> send(platform::UrlRequest request, platform::UrlCancelToken cancel,
                                          bool longRunning = false, std::optional<bool> retry = std::nullopt);

} // namespace wyvra::BackendClient
