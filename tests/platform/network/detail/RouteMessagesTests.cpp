/*
 * Builds rtnetlink datagrams byte by byte and checks what RouteMessages::parse concludes from
 * them. Small builders nest: attributes go into a route payload, the payload into a netlink
 * message, and messages are joined into a datagram. Each datagram is then placed against an
 * unreadable page, parsed, and either reduced to a short line of text for comparison or checked
 * only for being well formed. The table covers meanings and broken lengths, while the last test
 * cuts one valid dump at every possible byte.
 */
#include "platform/network/detail/RouteMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using wyvra::platform::detail::RouteMessages;

namespace {

using Bytes = std::vector<std::byte>;

// Sequence number first, then port. Messages carry this pair by default, so a test overrides it
// only to imitate another sender or an older dump.
constexpr RouteMessages::Dump ourDump{7, 4242};

template<typename T>
void append(Bytes& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void pad(Bytes& bytes)
{
    // Netlink aligns to 4 bytes, so a 6-byte attribute grows to 8. The padding is zeros and is not
    // counted in the length fields.
    bytes.resize(NLMSG_ALIGN(bytes.size()));
}

Bytes attribute(unsigned short type, const Bytes& value)
{
    Bytes bytes;
    // The length covers the 4-byte attribute header and the value but not the padding: a 2-byte
    // value gives 6, although the attribute takes up 8 bytes.
    append(bytes, rtattr{static_cast<unsigned short>(RTA_LENGTH(value.size())), type});
    bytes.insert(bytes.end(), value.begin(), value.end());
    pad(bytes);
    return bytes;
}

template<typename T>
Bytes attribute(unsigned short type, T value)
{
    Bytes bytes;
    append(bytes, value);
    // This picks the overload taking Bytes, since a non-template wins over an equally good
    // template; it does not call itself.
    return attribute(type, bytes);
}

// The defaults describe a unicast IPv4 default route in the main table, as a destination length of
// 0 matches every address. Tests name only the fields that differ.
struct Route {
    unsigned char family = AF_INET;
    unsigned char destinationLength = 0;
    unsigned char table = RT_TABLE_MAIN;
    unsigned char type = RTN_UNICAST;
    std::vector<Bytes> attributes;
};

Bytes payload(const Route& route)
{
    // Zeroed first, so the fields not set below, such as the source length and flags, hold no
    // stray values.
    rtmsg header{};
    header.rtm_family = route.family;
    header.rtm_dst_len = route.destinationLength;
    header.rtm_table = route.table;
    header.rtm_type = route.type;
    header.rtm_protocol = RTPROT_BOOT;
    header.rtm_scope = route.destinationLength == 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    Bytes bytes;
    append(bytes, header);
    pad(bytes);
    for (const Bytes& a : route.attributes)
        bytes.insert(bytes.end(), a.begin(), a.end());
    return bytes;
}

struct Header {
    unsigned short type = RTM_NEWROUTE;
    unsigned short flags = NLM_F_MULTI;
    // Sequence and port sit together because a reply belongs to the dump only if both match.
    RouteMessages::Dump from = ourDump;
};

Bytes message(Header header, const Bytes& body)
{
    Bytes bytes;
    // The length is the 16-byte header plus the body. It must be taken from the body before
    // padding, as the receiver uses it to find where the body ends.
    append(bytes, nlmsghdr{static_cast<std::uint32_t>(NLMSG_LENGTH(body.size())), header.type, header.flags,
                           header.from.sequence, header.from.port});
    bytes.insert(bytes.end(), body.begin(), body.end());
    pad(bytes);
    return bytes;
}

Bytes message(const Route& route, Header header = {})
{
    return message(header, payload(route));
}

Bytes done(Header header = {.type = NLMSG_DONE})
{
    Bytes body;
    // A dump's end carries an int status, so the whole message is 20 bytes.
    append(body, 0);
    return message(header, body);
}

Bytes error(int code, Header header = {.type = NLMSG_ERROR, .flags = 0})
{
    Bytes body;
    // The code is zero for an acknowledgement and a negative errno for a failure, such as -EBUSY.
    append(body, nlmsgerr{code, nlmsghdr{}});
    return message(header, body);
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// nlmsg_len of the first message set to `length`, whatever the bytes after it.
Bytes claiming(Bytes bytes, std::uint32_t length)
{
    // Works because nlmsg_len is the first member of the header; the buffer needs at least 4
    // bytes. Only the claim changes, the buffer keeps its size.
    std::memcpy(bytes.data(), &length, sizeof(length));
    return bytes;
}

// These three must stay above the table of cases: namespace-scope objects in one source file are
// initialised in the order of their definitions, and the table copies them.
const Bytes ipv4Gateway = attribute(RTA_GATEWAY, Bytes{std::byte{192}, std::byte{0}, std::byte{2}, std::byte{1}});
const Bytes ipv6Gateway = attribute(RTA_GATEWAY, Bytes(16, std::byte{0xfd}));
const Bytes throughLink = attribute(RTA_OIF, 2);

// The datagram at the very end of a readable page with an unreadable one after it: a read past
// its end stops the test instead of going unnoticed.
class GuardedDatagram {
public:
    explicit GuardedDatagram(const Bytes& bytes)
        : m_page(std::size_t(::sysconf(_SC_PAGESIZE)))
    {
        void* pages = ::mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pages, MAP_FAILED);
        m_pages = static_cast<std::byte*>(pages);
        ::mprotect(m_pages + m_page, m_page, PROT_NONE);
        // The last byte lands just before the protected page: with 4096-byte pages, a 20-byte
        // message starts at offset 4076. The bytes must fit in one page, and an odd size makes the
        // start unaligned, so the parser also meets misaligned headers.
        std::byte* start = m_pages + m_page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), start);
        m_bytes = std::span<const std::byte>(start, bytes.size());
    }
    ~GuardedDatagram() { ::munmap(m_pages, 2 * m_page); }

    // The span points into the mapping and is valid only while this object lives.
    std::span<const std::byte> bytes() const { return m_bytes; }

private:
    std::size_t m_page;
    std::byte* m_pages = nullptr;
    std::span<const std::byte> m_bytes;
};

// The answer as a line, so that a wrong one says all it found.
std::string said(const RouteMessages& read)
{
    // Checked first, so flags set before the parser met a broken length do not show in the answer.
    if (!read.wellFormed)
        return "malformed";
    std::string line;
    const auto add = [&line](bool holds, const char* what) {
        if (holds)
            line += line.empty() ? what : std::string(" ") + what;
    };
    // The order of these calls fixes the order of words that the expected strings must follow, as
    // in "done interrupted".
    add(read.defaultRoute, "default route");
    add(read.dumpDone, "done");
    add(read.dumpFailed, "failed");
    add(read.dumpInterrupted, "interrupted");
    add(read.routesChanged, "changed");
    return line.empty() ? "nothing" : line;
}

struct Case {
    const char* name;
    Bytes datagram;
    const char* said;
};

// A route sent by our dump can count as the default route, while one from another port is a change
// even if its sequence number is also 7. RTA_TABLE can name the table where the header's byte does
// not: 1000 is not the main table, RT_TABLE_MAIN is. Among the broken lengths, a message claims 15
// bytes, one less than its header, and an attribute claims 200 with 4 left. The last row shows
// that one broken message spoils the datagram, even after a good default route.
const Case cases[] = {
    {"an IPv4 default route, then the end of the dump",
     joined({message(Route{.attributes = {ipv4Gateway, throughLink}}), done()}), "default route done"},
    {"an IPv6 default route",
     message(Route{.family = AF_INET6, .attributes = {ipv6Gateway, throughLink}}), "default route"},
    {"a default route after link routes",
     joined({message(Route{.destinationLength = 24, .attributes = {throughLink}}),
             message(Route{.attributes = {ipv4Gateway}})}),
     "default route"},
    {"only link routes",
     joined({message(Route{.destinationLength = 24, .attributes = {throughLink}}),
             message(Route{.family = AF_INET6, .destinationLength = 64, .attributes = {throughLink}}), done()}),
     "done"},
    {"a default route of the local table", message(Route{.table = RT_TABLE_LOCAL, .attributes = {throughLink}}),
     "nothing"},
    {"a default route of a table past 255",
     message(Route{.table = RT_TABLE_COMPAT, .attributes = {attribute(RTA_TABLE, 1000u), ipv4Gateway}}), "nothing"},
    {"the main table named only by its attribute",
     message(Route{.table = RT_TABLE_UNSPEC, .attributes = {attribute(RTA_TABLE, std::uint32_t(RT_TABLE_MAIN)), ipv4Gateway}}),
     "default route"},
    {"an unreachable default route", message(Route{.type = RTN_UNREACHABLE, .attributes = {throughLink}}), "nothing"},
    {"a default route of another family", message(Route{.family = AF_BRIDGE, .attributes = {throughLink}}), "nothing"},
    {"the kernel's notice of a new default route",
     message(Route{.attributes = {ipv4Gateway}}, {.flags = 0, .from = {0, 0}}), "changed"},
    {"a notice of a removed route, caused by another program",
     message(Route{.destinationLength = 24}, {.type = RTM_DELROUTE, .flags = 0, .from = {ourDump.sequence, 777}}),
     "changed"},
    {"the end of an earlier dump", done({.type = NLMSG_DONE, .from = {ourDump.sequence - 1, ourDump.port}}), "nothing"},
    {"the dump refused", error(-EBUSY), "failed"},
    {"an acknowledgement", error(0), "nothing"},
    {"a dump the table changed under", done({.type = NLMSG_DONE, .flags = NLM_F_MULTI | NLM_F_DUMP_INTR}),
     "done interrupted"},
    {"no messages", Bytes{}, "nothing"},

    {"fewer bytes than a header", cut(done(), 10), "malformed"},
    {"a length past the datagram's end", cut(message(Route{.attributes = {ipv4Gateway}}), 40), "malformed"},
    {"a length of zero", claiming(done(), 0), "malformed"},
    {"a length shorter than the header", claiming(done(), NLMSG_HDRLEN - 1), "malformed"},
    {"a route shorter than its header", message({}, Bytes(4, std::byte{0})), "malformed"},
    {"an attribute past the route's end",
     message({}, joined({payload(Route{}), Bytes{std::byte{200}, std::byte{0}, std::byte{RTA_GATEWAY}, std::byte{0}}})),
     "malformed"},
    {"an attribute shorter than its header",
     message({}, joined({payload(Route{}), Bytes{std::byte{2}, std::byte{0}, std::byte{RTA_OIF}, std::byte{0}}})),
     "malformed"},
    {"half an attribute header", message({}, joined({payload(Route{}), Bytes(2, std::byte{4})})), "malformed"},
    {"a table attribute too short for a table",
     message(Route{.attributes = {attribute(RTA_TABLE, std::uint16_t(RT_TABLE_MAIN))}}), "malformed"},
    {"an error without its code", message({.type = NLMSG_ERROR, .flags = 0}, Bytes(2, std::byte{0})), "malformed"},
    {"a default route followed by a broken message",
     joined({message(Route{.attributes = {ipv4Gateway}}), cut(done(), 12)}), "malformed"},
};

TEST(RouteMessages, TellsDefaultRoutesAndTheDumpsEndAndRejectsBrokenLengthsWithoutReadingPastTheEnd)
{
    for (const Case& c : cases) {
        const GuardedDatagram datagram(c.datagram);
        EXPECT_EQ(said(RouteMessages::parse(datagram.bytes(), ourDump)), c.said) << c.name;
    }
}

TEST(RouteMessages, ADumpCutAnywhereButBetweenMessagesIsRejectedWithoutReadingPastTheCut)
{
    const Bytes linkRoute = message(Route{.destinationLength = 24, .attributes = {throughLink}});
    const Bytes defaultRoute = message(Route{.family = AF_INET6, .attributes = {ipv6Gateway, throughLink}});
    const Bytes dump = joined({linkRoute, defaultRoute, done()});
    // The messages take 36, 56 and 20 bytes, so the only clean cuts in the 112-byte dump fall at
    // 36 and 92. None of them ends in padding, so any other cut loses bytes that a length field
    // counts.
    const std::size_t between[] = {linkRoute.size(), linkRoute.size() + defaultRoute.size()};
    // Starts at 1 because an empty datagram is well formed, and stops before the full size, where
    // nothing would be cut.
    for (std::size_t size = 1; size < dump.size(); ++size) {
        const GuardedDatagram datagram(cut(dump, size));
        const bool whole = std::find(std::begin(between), std::end(between), size) != std::end(between);
        EXPECT_EQ(RouteMessages::parse(datagram.bytes(), ourDump).wellFormed, whole) << "cut after " << size << " bytes";
    }
}

} // namespace
