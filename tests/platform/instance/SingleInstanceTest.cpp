// The running instance takes a later start's links over the session bus, only as many and as
// long as it can use.
#include "platform/instance/SingleInstance.h"
#include "tests/support/EventLoopWait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::platform;
using wyvra::testing::waitUntil;

namespace {

TEST(SingleInstanceTest, LinksFromTheBusAreBoundedInCountAndLength)
{
    // A random name keeps parallel runs from claiming each other's. Id128 leaves out braces and
    // hyphens, and the "i" before it is needed because a part of a bus name may not begin with a
    // digit.
    const QString name = u"com.orvane.wyvra.Test.i"_s + QUuid::createUuid().toString(QUuid::Id128);
    auto instance = SingleInstance::claim(name);
    if (!instance)
        GTEST_SKIP() << "no session bus";
    QList<QStringList> received;
    QObject::connect(instance.get(), &SingleInstance::opened, [&](const QStringList& links) { received << links; });

    QStringList links;
    links << u"wyvra://"_s + QString(SingleInstance::maxLinkLength - 8, u'x'); // exactly the limit
    links << u"wyvra://"_s + QString(SingleInstance::maxLinkLength - 7, u'y'); // one longer
    for (int i = 0; i < 40; ++i)
        links << u"wyvra://open/%1"_s.arg(i);

    // Sent by another connection, as a second start would.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"single-instance-test"_s);
    ASSERT_TRUE(other.isConnected());
    QDBusMessage call = QDBusMessage::createMethodCall(name, u"/com/orvane/wyvra/Instance"_s,
                                                       u"com.orvane.wyvra.Instance"_s, u"Open"_s);
    call << links;
    // Asynchronous because the receiving instance lives in this thread: it can take the call once
    // waitUntil runs the event loop, which a blocking call would hold up.
    const QDBusPendingCall pending = other.asyncCall(call);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));

    const QStringList taken = received.first();
    ASSERT_EQ(taken.size(), SingleInstance::maxLinks);
    EXPECT_EQ(taken.first().size(), SingleInstance::maxLinkLength) << "a link of the longest length is kept";
    EXPECT_EQ(taken[1], u"wyvra://open/0"_s) << "a longer one is dropped";
    // The long link takes place 0 and open/0 place 1, so the last place, maxLinks - 1, holds
    // open/(maxLinks - 2). With a limit of 10 that would be open/8.
    EXPECT_EQ(taken.last(), u"wyvra://open/%1"_s.arg(SingleInstance::maxLinks - 2));
    QDBusConnection::disconnectFromBus(u"single-instance-test"_s);
}

} // namespace
