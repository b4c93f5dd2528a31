#pragma once

#include "platform/network/HttpHeaders.h"
#include "platform/network/UrlRequest.h"

#include <QString>

#include <chrono>
#include <optional>

namespace wyvra::platform {

// How a session sends its requests; copied when the session is made and fixed from then on.
struct UrlSessionConfiguration {
    // Longest silence (nothing sent or received) once a request has started; a request's own
    // timeout replaces it.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    // Longest whole exchange, from the call to the last byte, waiting for connectivity included;
    // a request's own deadline replaces it. Unset takes the deadline of each request's kind.
    std::optional<std::chrono::milliseconds> resourceTimeout;
    // While the network is down: wait for it within the resource timeout (true) or fail at once
    // with NotConnectedToInternet (false). Loopback hosts never wait.
    bool waitsForConnectivity = false;
    UrlCachePolicy cachePolicy = UrlCachePolicy::UseProtocolCachePolicy;
    // Sent with every request that does not set the same header itself.
    HttpHeaders additionalHeaders;
    // Keeps no cookies, cache or credentials between requests.
    bool ephemeral = false;
    // Folder of an HTTP disk cache; empty keeps no cache. Ignored when ephemeral.
    QString cacheDirectory;

    static UrlSessionConfiguration defaultConfiguration() { return {}; }
    static UrlSessionConfiguration ephemeralConfiguration()
    {
        UrlSessionConfiguration configuration;
        configuration.ephemeral = true;
        return configuration;
    }
};

} // namespace wyvra::platform
