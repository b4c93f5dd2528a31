#pragma once

#include "platform/network/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace wyvra::platform {

// What a request reads, which gives it a byte limit and a total deadline when it sets none.
enum class UrlRequestKind {
    Json,      // an answer read whole: JSON, a manifest, a small page
    Stream,    // an answer read as it arrives: server-sent events, a web page being read
    Image,     // a picture, or an answer that carries pictures
    Download,  // a file written to disk as it arrives, its progress shown
};

struct UrlRequestLimits {
    qint64 maxBodyBytes;
    std::chrono::milliseconds deadline;
};

// Generous for what each kind carries, never unlimited: a peer that never ends its answer is
// stopped there.
constexpr UrlRequestLimits defaultLimits(UrlRequestKind kind)
{
    using namespace std::chrono_literals;
    switch (kind) {
    case UrlRequestKind::Json: return {qint64(32) << 20, 5min};
    case UrlRequestKind::Stream: return {qint64(64) << 20, 30min};
    case UrlRequestKind::Image: return {qint64(64) << 20, 10min};
    case UrlRequestKind::Download: return {qint64(32) << 30, 12h};
    }
    return {qint64(32) << 20, 5min};
}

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
    // Unset: Json for data() and the uploads, Stream for bytes(), Download for download().
    std::optional<UrlRequestKind> kind;
    // The most body bytes the answer may bring (after decoding). An answer announcing more, or
    // bringing more, ends the task with DataLengthExceedsMaximum: the network thread stops reading
    // there, so no more than this is ever held or written. Unset takes the kind's limit.
    std::optional<qint64> maxBodyBytes;
    // Longest whole exchange, from the call to the last byte; unset takes the session's resource
    // timeout, else the kind's deadline. Bytes that keep arriving do not extend it.
    std::optional<std::chrono::milliseconds> deadline;

    UrlRequest() = default;
    explicit UrlRequest(QUrl requestUrl) : url(std::move(requestUrl)) {}

    void setHeader(const QByteArray& name, const QByteArray& value) { headers.set(name, value); }
    std::optional<QByteArray> header(QByteArrayView name) const { return headers.value(name); }
};

} // namespace wyvra::platform
