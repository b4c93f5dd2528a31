#pragma once

#include "platform/network/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace wyvra::platform {

enum class UrlCachePolicy {
    UseProtocolCachePolicy,        // HTTP caching rules, when the session has a cache
    ReloadIgnoringLocalCacheData,  // always asks the server
};

// One HTTP request, a plain value. What it leaves unset comes from the session's configuration.
struct UrlRequest {
    QUrl url;
    QByteArray method{"GET"};  // sent as given; empty sends GET
    HttpHeaders headers;       // win over the session's additional headers of the same name
    QByteArray body;
    // Longest silence (no byte sent or received) before the request fails with TimedOut;
    // unset takes the session's request timeout.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<UrlCachePolicy> cachePolicy;  // unset takes the session's
    // Asked on the network thread before each redirect is followed, after the transport rule;
    // false ends the task with UnsupportedUrl before the new address is contacted. Unset follows
    // every redirect the transport rule allows.
    std::function<bool(const QUrl&)> allowsRedirect;
    // The most body bytes the answer may bring (after decoding). An answer announcing more, or
    // bringing more, ends the task with DataLengthExceedsMaximum: the network thread stops reading
    // there, so no more than this is ever held or written. Unset reads any length.
    std::optional<qint64> maxBodyBytes;

    UrlRequest() = default;
    explicit UrlRequest(QUrl requestUrl) : url(std::move(requestUrl)) {}

    void setHeader(const QByteArray& name, const QByteArray& value) { headers.set(name, value); }
    std::optional<QByteArray> header(QByteArrayView name) const { return headers.value(name); }
};

} // namespace wyvra::platform
