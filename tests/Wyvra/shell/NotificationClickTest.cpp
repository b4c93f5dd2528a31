// A click on one of our desktop notifications takes the user where the notification leads.
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/PendingPushRoute.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/telemetry/UserNotificationCenter.h"
#include "tests/Wyvra/shell/MainViewFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeNotificationDaemon.h"
#include "tests/support/Requirement.h"

#include "platform/defaults/Defaults.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

TEST_F(MainViewFixture, AClickOnADesktopNotificationOpensWhereItLeadsInTheMainView)
{
    // Desktop notifications travel over the D-Bus session bus, so without a connection nothing
    // below could work.
    WYVRA_REQUIRE(QDBusConnection::sessionBus().isConnected(), "no session bus");
    FakeNotificationDaemon daemon;
    ASSERT_TRUE(daemon.isRunning());
    PushService push;
    push.attach();
    // A route left over from earlier would blur the last check, which expects none to be pending.
    PendingPushRoute::clear();
    viewAt(MainView::docs);

    UserNotificationCenter::shared().add({u"wyvra.notif.n1"_s, u"Your sketch was shared"_s, u"Open it"_s,
                                          {{u"deepLink"_s, u"wyvra://sketches"_s}, {u"notificationId"_s, u"n1"_s}}});
    // Shown: the push service heard of it and keeps its id among those the desktop announced.
    ASSERT_TRUE(waitUntil([] {
        // While nothing is stored under the key, the empty list stands in for it and the polling
        // simply goes on.
        return platform::Defaults::standard()
            ->stringArray(QString::fromLatin1(InAppNotificationStore::pushDeliveredKey))
            .value_or(QStringList())
            .contains(u"n1"_s);
    }));
    // Exactly one notification must be up, because the calls below name it by the number 1.
    ASSERT_EQ(daemon.shown().size(), 1);
    // Showing the notification must not move the user. Still being on docs here ties the later
    // change of tab to the click.
    EXPECT_EQ(view().selectedTab(), MainView::docs);

    ASSERT_TRUE(FakeNotificationDaemon::invokeFromElsewhere(1));
    ASSERT_TRUE(daemon.invoke(1));
    ASSERT_TRUE(waitUntil([this] { return view().selectedTab() == MainView::sketch; }));
    EXPECT_EQ(shownPage(), u"library:sketch"_s);
    EXPECT_FALSE(PendingPushRoute::pending()) << "the main view took the route";
}

} // namespace
} // namespace wyvra::testing
