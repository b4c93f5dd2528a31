/*
 * Exercises DesktopNotifications over the session bus against a fake notification daemon, which a
 * test creates before it posts. post() sends one request and runs the event loop until the
 * service's answer arrives, and the tests then compare what the daemon recorded or which clicks
 * came back as actionInvoked. The notifier is reached through shared(), while the daemon lives
 * just as long as the test that declares it.
 */
#include "platform/desktop/DesktopNotifications.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeNotificationDaemon.h"
#include "tests/support/Requirement.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {
namespace {

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { WYVRA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    // Shows a notification and gives the id the service answered with.
    static std::optional<quint32> post(const QString& title)
    {
        DesktopNotifications::Request request;
        request.appName = u"Wyvra"_s;
        request.icon = u"wyvra"_s;
        request.desktopEntry = u"wyvra"_s;
        request.title = title;
        request.body = u"Body of "_s + title;
        request.defaultActionLabel = u"Open"_s;
        // The outer optional says whether the callback ran at all, the inner one is what it
        // delivered: an id, or nothing when the notification was not shown.
        std::optional<std::optional<quint32>> answered;
        DesktopNotifications::shared().notify(request, [&answered](std::optional<quint32> id) { answered = id; });
        // A timeout and an answer without an id both come out as nullopt, so callers cannot tell
        // them apart.
        if (!testing::waitUntil([&answered] { return answered.has_value(); }))
            return std::nullopt;
        return *answered;
    }
};

TEST_F(DesktopNotificationsTest, WithoutAServiceNothingIsShownAndNothingFails)
{
    EXPECT_FALSE(DesktopNotifications::shared().isAvailable());
    EXPECT_EQ(post(u"Nobody listens"_s), std::nullopt);
}

TEST_F(DesktopNotificationsTest, ANotificationGoesOutWithItsNameIconDesktopEntryAndDefaultAction)
{
    testing::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.isRunning());
    EXPECT_TRUE(DesktopNotifications::shared().isAvailable());
    const auto id = post(u"Weekly summary"_s);
    ASSERT_TRUE(id);
    EXPECT_GE(*id, 1u);
    const auto shown = daemon.shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].appName, u"Wyvra"_s);
    EXPECT_EQ(shown[0].icon, u"wyvra"_s);
    EXPECT_EQ(shown[0].title, u"Weekly summary"_s);
    EXPECT_EQ(shown[0].body, u"Body of Weekly summary"_s);
    // Actions travel as a flat list of key and label in turn: the key "default" is followed by the
    // label given as defaultActionLabel.
    EXPECT_EQ(shown[0].actions, (QStringList{u"default"_s, u"Open"_s}));
    EXPECT_EQ(shown[0].hints.value(u"desktop-entry"_s).toString(), u"wyvra"_s);
}

TEST_F(DesktopNotificationsTest, AClickCountsOnlyFromTheServiceAndForANotificationWePosted)
{
    testing::FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.isRunning());
    const auto id = post(u"Click me"_s);
    ASSERT_TRUE(id);
    QSignalSpy clicks(&DesktopNotifications::shared(), &DesktopNotifications::actionInvoked);

    // Another program on the bus cannot click for the service.
    ASSERT_TRUE(testing::FakeNotificationDaemon::invokeFromElsewhere(*id));
    // Nor does the service's click on a notification of someone else's count.
    ASSERT_TRUE(daemon.invoke(9999));
    // The service's click on ours does.
    ASSERT_TRUE(daemon.invoke(*id, u"default"_s));
    // Waits for at least one click instead of exactly one, so a surplus click reaches the exact
    // count below and does not end as a timeout.
    ASSERT_TRUE(testing::waitUntil([&clicks] { return clicks.size() >= 1; }));
    QTest::qWait(100); // anything that was wrongly taken would have arrived by now too
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].value<quint32>(), *id);
    EXPECT_EQ(clicks[0][1].toString(), u"default"_s);
}

} // namespace
} // namespace wyvra::platform
