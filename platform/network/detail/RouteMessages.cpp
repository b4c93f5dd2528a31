/*
 * Walks a datagram of netlink messages header by header and folds what they say into one
 * RouteMessages. A message counts as part of the dump when both its sequence number and its port
 * match the caller's Dump; a route message that does not match only sets routesChanged. Apart from
 * wellFormed, flags are only raised along the walk, so one datagram can report several things. The
 * first length that does not fit ends the walk with wellFormed false, on which RouteMonitor closes
 * its socket.
 */
#include "platform/network/detail/RouteMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace wyvra::platform::detail {

namespace {

// The datagram comes from a socket buffer (or a test) with no alignment promised: every header is
// copied out rather than cast in place.
template<typename T>
T copyOut(std::span<const std::byte> bytes)
{
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// Whether one RTM_NEWROUTE of the dump is a default route; nothing when its own lengths are broken.
std::optional<bool> isDefaultRoute(std::span<const std::byte> payload)
{
    if (payload.size() < sizeof(rtmsg))
        return std::nullopt;
    const auto route = copyOut<rtmsg>(payload);
    // Tables past 255 are named only by RTA_TABLE.
    std::uint32_t table = route.rtm_table;
    auto attributes = payload.subspan(std::min<std::size_t>(NLMSG_ALIGN(sizeof(rtmsg)), payload.size()));
    while (!attributes.empty()) {
        if (attributes.size() < sizeof(rtattr))
            return std::nullopt;
        const auto attribute = copyOut<rtattr>(attributes);
        // A length of 0 would leave the walk on the same attribute forever, and one below the
        // header size would make the value's size below wrap around.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size())
            return std::nullopt;
        const auto value = attributes.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        if (attribute.rta_type == RTA_TABLE) {
            if (value.size() < sizeof(std::uint32_t))
                return std::nullopt;
            table = copyOut<std::uint32_t>(value);
        }
        // The last attribute may lack its padding: with rta_len 6 and 6 bytes left, RTA_ALIGN
        // gives 8, and the min stops at 6 so that the walk ends on an empty span.
        attributes = attributes.subspan(std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), attributes.size()));
    }
    const bool ip = route.rtm_family == AF_INET || route.rtm_family == AF_INET6;
    // A destination length of 0 matches every address. The type check leaves out unreachable and
    // blackhole routes, which may have that length too but carry no traffic.
    return ip && route.rtm_dst_len == 0 && route.rtm_type == RTN_UNICAST && table == RT_TABLE_MAIN;
}

} // namespace

RouteMessages RouteMessages::parse(std::span<const std::byte> datagram, Dump dump)
{
    RouteMessages read;
    while (!datagram.empty()) {
        if (datagram.size() < sizeof(nlmsghdr)) {
            read.wellFormed = false;
            return read;
        }
        const auto header = copyOut<nlmsghdr>(datagram);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) {
            read.wellFormed = false;
            return read;
        }
        const auto payload = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        const bool ofDump = header.nlmsg_seq == dump.sequence && header.nlmsg_pid == dump.port;
        if (ofDump && (header.nlmsg_flags & NLM_F_DUMP_INTR))
            read.dumpInterrupted = true;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            // The end of an earlier dump has another sequence number and so does not finish the
            // current one.
            read.dumpDone = read.dumpDone || ofDump;
            break;
        case NLMSG_ERROR: {
            // An error of 0 is an acknowledgement.
            if (payload.size() < sizeof(int)) {
                read.wellFormed = false;
                return read;
            }
            read.dumpFailed = read.dumpFailed || (ofDump && copyOut<int>(payload) != 0);
            break;
        }
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (ofDump && header.nlmsg_type == RTM_NEWROUTE) {
                const auto isDefault = isDefaultRoute(payload);
                if (!isDefault) {
                    read.wellFormed = false;
                    return read;
                }
                read.defaultRoute = read.defaultRoute || *isDefault;
            } else if (!ofDump) {
                read.routesChanged = true;
            }
            break;
        default:
            break;
        }
        datagram = datagram.subspan(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
    }
    return read;
}

} // namespace wyvra::platform::detail
