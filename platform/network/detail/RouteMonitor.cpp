#include "platform/network/detail/RouteMonitor.h"

#include "platform/network/detail/RouteMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wyvra::platform::detail {

namespace {

// The kernel never sends a dump's datagram larger than 32 KiB.
constexpr std::size_t datagramCapacity = 32768;

} // namespace

RouteMonitor::RouteMonitor(QObject* parent)
    : QObject(parent)
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    socklen_t length = sizeof(address);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_port = address.nl_pid;
    m_buffer.resize(datagramCapacity);
    m_notifier.setSocket(m_socket);
    connect(&m_notifier, &QSocketNotifier::activated, this, &RouteMonitor::readDatagrams);
    m_notifier.setEnabled(true);
    requestDump();
}

RouteMonitor::~RouteMonitor()
{
    m_notifier.setEnabled(false);
    if (m_socket >= 0)
        ::close(m_socket);
}

void RouteMonitor::requestDump()
{
    // One dump at a time on a socket: a change seen meanwhile asks for the next.
    if (m_dumping) {
        m_dumpAgain = true;
        return;
    }
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++m_sequence;
    request.route.rtm_family = AF_UNSPEC; // IPv4 and IPv6 in one dump
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto* to = reinterpret_cast<sockaddr*>(&kernel);
    if (::sendto(m_socket, &request, request.header.nlmsg_len, 0, to, sizeof(kernel)) < 0) {
        fail();
        return;
    }
    m_dumping = true;
    m_dumpAgain = false;
    m_dumpHasDefaultRoute = false;
}

void RouteMonitor::readDatagrams()
{
    while (m_socket >= 0) {
        sockaddr_nl sender{};
        iovec part{m_buffer.data(), m_buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof(sender);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(m_socket, &message, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == ENOBUFS) {
                // Notices were dropped while the buffer was full: only a new dump tells.
                requestDump();
                continue;
            }
            fail();
            return;
        }
        if (message.msg_flags & MSG_TRUNC) {
            fail();
            return;
        }
        // Other processes may send to our port; only the kernel's word counts.
        if (sender.nl_pid != 0)
            continue;
        const auto read = RouteMessages::parse(std::span(m_buffer.data(), std::size_t(got)), {m_sequence, m_port});
        if (!read.wellFormed || (m_dumping && read.dumpFailed)) {
            fail();
            return;
        }
        if (read.dumpInterrupted || read.routesChanged)
            requestDump();
        if (!m_dumping)
            continue;
        m_dumpHasDefaultRoute = m_dumpHasDefaultRoute || read.defaultRoute;
        if (!read.dumpDone)
            continue;
        m_dumping = false;
        if (m_dumpAgain) {
            requestDump();
            continue;
        }
        m_hasDefaultRoute = m_dumpHasDefaultRoute;
        // What is left to read raises the notifier again; a listener may have deleted us meanwhile.
        Q_EMIT dumped(m_dumpHasDefaultRoute);
        return;
    }
}

void RouteMonitor::fail()
{
    m_notifier.setEnabled(false);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
    m_dumping = false;
    Q_EMIT failed();
}

} // namespace wyvra::platform::detail
