#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace wyvra::platform::detail {

// Whether the kernel's main routing table has a default route (IPv4 or IPv6), read over a
// NETLINK_ROUTE socket: dumped when made, and dumped again after each change the kernel announces.
// Lives on the thread that made it.
class RouteMonitor final : public QObject {
    Q_OBJECT
public:
    explicit RouteMonitor(QObject* parent = nullptr);
    ~RouteMonitor() override;

    // False when no socket could be opened or the kernel's answers stopped making sense.
    bool isOpen() const { return m_socket >= 0; }
    // Nothing until the first dump is in.
    std::optional<bool> hasDefaultRoute() const { return m_hasDefaultRoute; }

Q_SIGNALS:
    // After each whole dump, whether or not the answer changed.
    void dumped(bool hasDefaultRoute);
    // The socket was closed; nothing more comes.
    void failed();

private:
    void requestDump();
    void readDatagrams();
    void fail();

    int m_socket = -1;
    std::uint32_t m_port = 0;
    std::uint32_t m_sequence = 0;
    bool m_dumping = false;
    bool m_dumpAgain = false;
    bool m_dumpHasDefaultRoute = false;
    std::optional<bool> m_hasDefaultRoute;
    std::vector<std::byte> m_buffer;
    QSocketNotifier m_notifier{QSocketNotifier::Read};
};

} // namespace wyvra::platform::detail
