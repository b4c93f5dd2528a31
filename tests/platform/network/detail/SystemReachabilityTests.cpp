#include "platform/network/detail/SystemReachability.h"
#include "tests/support/Requirement.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <linux/route.h>

using namespace Qt::StringLiterals;
using wyvra::platform::detail::SystemReachability;
using Reachability = SystemReachability::Reachability;
using Source = SystemReachability::Source;

namespace {

const auto managerService = u"org.freedesktop.NetworkManager"_s;
const auto managerPath = u"/org/freedesktop/NetworkManager"_s;

// Whether the main routing table has a usable default route, from the kernel's own tables in /proc:
// what the netlink source must find on the machine the test runs on.
bool routeTableHasDefaultRoute()
{
    QFile ipv4(u"/proc/net/route"_s);
    if (ipv4.open(QIODevice::ReadOnly)) {
        ipv4.readLine(); // the column names
        while (!ipv4.atEnd()) {
            const QList<QByteArray> columns = ipv4.readLine().simplified().split(' ');
            // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
            if (columns.size() > 7 && columns[1] == "00000000" && columns[7] == "00000000"
                && (columns[3].toUInt(nullptr, 16) & RTF_UP) && !(columns[3].toUInt(nullptr, 16) & RTF_REJECT))
                return true;
        }
    }
    QFile ipv6(u"/proc/net/ipv6_route"_s);
    if (ipv6.open(QIODevice::ReadOnly)) {
        while (!ipv6.atEnd()) {
            const QList<QByteArray> columns = ipv6.readLine().simplified().split(' ');
            // Destination, its length, source, its length, next hop, metric, uses, references, flags, device.
            if (columns.size() > 8 && columns[0] == QByteArray(32, '0') && columns[1] == "00"
                && (columns[8].toUInt(nullptr, 16) & RTF_UP) && !(columns[8].toUInt(nullptr, 16) & RTF_REJECT))
                return true;
        }
    }
    return false;
}

Reachability fromRouteTable()
{
    return routeTableHasDefaultRoute() ? Reachability::Online : Reachability::Disconnected;
}

bool settles(const SystemReachability& reachability, Source source)
{
    return QTest::qWaitFor([&] { return reachability.source() == source; }, 10000);
}

// A stand-in for NetworkManager on the test's session bus, on a connection of its own as the real
// one would be.
class FakeNetworkManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
public:
    FakeNetworkManager()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-network-manager"_s))
    {
    }
    ~FakeNetworkManager() override
    {
        vanish();
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    uint state() const { return m_state; }

    bool appear(uint state)
    {
        m_state = state;
        return m_bus.registerObject(managerPath, this, QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals)
            && m_bus.registerService(managerService);
    }

    void vanish()
    {
        m_bus.unregisterService(managerService);
        m_bus.unregisterObject(managerPath);
    }

    // As NetworkManager 1.x says it: org.freedesktop.DBus.Properties.PropertiesChanged.
    void announce(uint state)
    {
        m_state = state;
        auto signal = QDBusMessage::createSignal(managerPath, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
        signal << u"org.freedesktop.NetworkManager"_s << QVariantMap{{u"State"_s, state}} << QStringList();
        m_bus.send(signal);
    }

    // As older versions say it.
    void announceTheOldWay(uint state)
    {
        m_state = state;
        Q_EMIT StateChanged(state);
    }

Q_SIGNALS:
    void StateChanged(uint state);

private:
    QDBusConnection m_bus;
    uint m_state = 0;
};

class SystemReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override { WYVRA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    FakeNetworkManager manager;
};

TEST(SystemReachabilityRoutes, WithoutABusTheRoutingTableSaysWhetherTheNetworkIsUp)
{
    SystemReachability reachability{QDBusConnection(u"no bus"_s)};
    EXPECT_EQ(reachability.source(), Source::Pending);
    ASSERT_TRUE(settles(reachability, Source::Netlink));
    EXPECT_EQ(reachability.reachability(), fromRouteTable());
}

TEST_F(SystemReachabilityTest, WithoutNetworkManagerOnTheBusTheRoutingTableSays)
{
    SystemReachability reachability{QDBusConnection::sessionBus()};
    ASSERT_TRUE(settles(reachability, Source::Netlink));
    EXPECT_EQ(reachability.reachability(), fromRouteTable());
}

TEST_F(SystemReachabilityTest, FollowsNetworkManagersStateThroughEachOfItsValues)
{
    struct Step {
        uint state;
        Reachability reachability;
    };
    // Each step changes the answer, so that a state taken for its neighbour shows.
    const Step steps[] = {
        {40, Reachability::Unknown},      // connecting
        {70, Reachability::Online},       // connected globally
        {60, Reachability::Site},         // connected to a site
        {20, Reachability::Disconnected}, // disconnected
        {50, Reachability::Local},        // connected locally
        {30, Reachability::Disconnected}, // disconnecting
        {0, Reachability::Unknown},       // unknown
        {10, Reachability::Disconnected}, // asleep
        {65, Reachability::Unknown},      // a state this version does not know
        {70, Reachability::Online},
    };
    ASSERT_TRUE(manager.appear(60));
    SystemReachability reachability{QDBusConnection::sessionBus()};
    ASSERT_TRUE(settles(reachability, Source::NetworkManager));
    EXPECT_EQ(reachability.reachability(), Reachability::Site);

    for (const Step& step : steps) {
        manager.announce(step.state);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reachability.reachability() == step.reachability; }, 10000))
            << "state " << step.state;
    }
    manager.announceTheOldWay(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reachability.reachability() == Reachability::Disconnected; }, 10000))
        << "StateChanged";
}

TEST_F(SystemReachabilityTest, FallsBackToTheRoutingTableWhenNetworkManagerLeavesAndBackWhenItReturns)
{
    // Asleep, so that the routing table's answer differs from NetworkManager's on a machine with a route.
    ASSERT_TRUE(manager.appear(10));
    SystemReachability reachability{QDBusConnection::sessionBus()};
    ASSERT_TRUE(settles(reachability, Source::NetworkManager));
    ASSERT_EQ(reachability.reachability(), Reachability::Disconnected);

    manager.vanish();
    ASSERT_TRUE(settles(reachability, Source::Netlink));
    EXPECT_EQ(reachability.reachability(), fromRouteTable());

    ASSERT_TRUE(manager.appear(60));
    ASSERT_TRUE(settles(reachability, Source::NetworkManager));
    EXPECT_EQ(reachability.reachability(), Reachability::Site);
}

} // namespace

#include "SystemReachabilityTests.moc"
