#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wyvra::platform::detail {

// What one datagram read from a NETLINK_ROUTE socket says: parts of our own dump of the routing
// table, the kernel's notices of routes added or removed, or nothing usable.
struct RouteMessages {
    // Our dump's replies carry its sequence number and our socket's port.
    struct Dump {
        std::uint32_t sequence = 0;
        std::uint32_t port = 0;
    };

    // False when a length in the datagram runs past its end or below a header: nothing of it is used.
    bool wellFormed = true;
    // A route of the dump is a unicast default route (IPv4 or IPv6) of the main table.
    bool defaultRoute = false;
    bool dumpDone = false;
    bool dumpFailed = false;
    // The table changed while the kernel dumped it: the dump may have missed routes.
    bool dumpInterrupted = false;
    // A notice of a route added or removed, from outside the dump.
    bool routesChanged = false;

    static RouteMessages parse(std::span<const std::byte> datagram, Dump dump);
};

} // namespace wyvra::platform::detail
