/*
 * Checks the signed-in devices page: its row texts and symbols, its loading and sign-out calls,
 * and its widget layout and focus. The static text helpers are called without any page, while the
 * other tests share a fixture that owns one page and signs an account in. Those tests register
 * fake backend routes first, await a page coroutine, and then read the page's state or look up
 * child widgets by object name. Tests that show the page also deliver posted work before they
 * inspect widgets.
 */
#include "Wyvra/auth/SignedInDevicesView.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <functional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using testing::deliverPosted;
using Session = DeviceSessionsService::Session;

constexpr auto listPath = "/api/v1/auth/sessions";
constexpr auto othersPath = "/api/v1/auth/sessions/revoke-others";
// The current device comes first and the phone second, so tests take them by index 0 and 1. The
// phone leaves out "current", which must then read as not current.
constexpr auto twoDevices = R"({"sessions":[{"id":"here","deviceName":"ThinkPad","platform":"mac","current":true},
                                           {"id":"phone","deviceName":"Kim's iPhone","platform":"ios","appVersion":"2.1"}]})";

// Fills in only id, platform and name; a test sets any further field it examines. The default name
// hints at no model, so the platform alone picks the symbol.
Session session(QString platform, QString name = u"Device"_s)
{
    Session made;
    made.id = u"s"_s;
    made.platform = std::move(platform);
    made.deviceName = std::move(name);
    return made;
}

class DevicesPage : public testing::AuthTestFixture {
protected:
    DevicesPage()
    {
        // The view member is built before this body runs, so the page already exists when the
        // account signs in.
        signInAs(account(), u"session"_s);
        view.setAppearsQuietly(true);
    }
    SignedInDevicesView view;
};

TEST(SignedInDeviceRows, SymbolsFollowThePlatformAndTheName)
{
    // Both ios rows differ only in their names, so the name has to pick between the tablet and the
    // phone symbol. The capitals in "IPAD" show that the match ignores case.
    const std::pair<Session, QString> cases[] = {
        {session(u"ios"_s, u"Kim's IPAD Pro"_s), u"ipad"_s}, {session(u"ios"_s, u"Kim's iPhone"_s), u"iphone"_s},
        {session(u"mac"_s), u"laptopcomputer"_s},             {session(u"android"_s), u"candybarphone"_s},
        {session(u"browser"_s), u"puzzlepiece.extension"_s},  {session(u"web"_s), u"globe"_s},
        {session(u"unknown"_s), u"desktopcomputer"_s},
    };
    for (const auto& [device, symbol] : cases)
        EXPECT_EQ(SignedInDevicesView::platformSymbol(device), symbol) << device.deviceName.toStdString();
}

TEST(SignedInDeviceRows, TheDetailLineNamesTheVersionAndTheLastActivity)
{
    // The present moment is passed in rather than read from the clock, which keeps the ages below
    // fixed.
    const QDateTime now = QDateTime::fromString(u"2026-03-01T12:00:00Z"_s, Qt::ISODate);
    Session device = session(u"mac"_s);
    device.appVersion = u"2.1 (45)"_s;
    // The current device reads as active although lastSeenAt is still unset.
    device.current = true;
    EXPECT_EQ(SignedInDevicesView::detailText(device, now), u"Wyvra 2.1 (45) · Active now"_s);
    device.current = false;
    // An empty version drops the separator along with the app name, leaving only the activity
    // text.
    device.appVersion = u""_s;
    EXPECT_EQ(SignedInDevicesView::detailText(device, now), u"Last active unknown"_s);
    // This is 29.88 seconds before now, and it also shows that fractional seconds are parsed.
    device.lastSeenAt = u"2026-03-01T11:59:30.120Z"_s;
    EXPECT_EQ(SignedInDevicesView::lastActiveText(device, now), u"Active now"_s);
    device.lastSeenAt = u"2026-03-01T12:05:00Z"_s; // in the future
    EXPECT_EQ(SignedInDevicesView::lastActiveText(device, now), u"Active now"_s);
    // Three hours before now. Only the prefix and the digit are checked, so the wording of the
    // relative time may vary.
    device.lastSeenAt = u"2026-03-01T09:00:00Z"_s;
    const QString threeHours = SignedInDevicesView::lastActiveText(device, now);
    EXPECT_TRUE(threeHours.startsWith(u"Active "_s));
    EXPECT_TRUE(threeHours.contains(u'3')) << threeHours.toStdString();
    // Text that is no timestamp is treated like a missing one.
    device.lastSeenAt = u"yesterday"_s;
    EXPECT_EQ(SignedInDevicesView::lastActiveText(device, now), u"Last active unknown"_s);
}

TEST_F(DevicesPage, AFailedFirstLoadSaysWhyAndALaterFailureKeepsTheRows)
{
    // A route limited to one use gives way to the next one registered for the same path, so the
    // four loads below meet 404, 400, 200 and 500 in that order.
    backend.on("GET", listPath).reply(404, "{}").times(1);
    backend.on("GET", listPath).reply(400, R"({"code":"update_required"})").times(1);
    backend.on("GET", listPath).reply(200, twoDevices).times(1);
    backend.on("GET", listPath).reply(500, "{}");
    await(view.load());
    EXPECT_EQ(view.loadError(), u"Signed-in devices isn't available yet. Try again after the next update."_s);
    EXPECT_NE(view.findChild<QWidget*>(u"tryAgainButton"_s), nullptr);
    await(view.load());
    // The update_required code gets no sentence of its own when loading; signing out the other
    // devices does give it one.
    EXPECT_EQ(view.loadError(), u"Couldn't load your devices. Please try again."_s);
    await(view.load());
    EXPECT_EQ(view.sessions().size(), 2);
    EXPECT_FALSE(view.loadError());
    await(view.load());
    // The failed fourth load sets an error but keeps the two rows of the third, and the retry
    // button is absent while rows are listed.
    EXPECT_EQ(view.sessions().size(), 2);
    EXPECT_TRUE(view.loadError());
    EXPECT_EQ(view.findChild<QWidget*>(u"tryAgainButton"_s), nullptr);
}

TEST_F(DevicesPage, SigningOutAllOthersSaysHowManyAndReloads)
{
    struct Case {
        int status;
        QByteArray answer;
        QString notice;
        bool reloads;
    };
    // A success without a count, even with an empty body, still gets a general confirmation, and
    // zero has its own sentence. Only the successful answers lead to a reload.
    const Case cases[] = {
        {200, R"({"revoked":2})", u"Signed out of 2 other devices."_s, true},
        {200, R"({"revoked":0})", u"No other devices were signed in."_s, true},
        {200, R"({"ok":true})", u"Signed out of your other devices."_s, true},
        {200, "", u"Signed out of your other devices."_s, true},
        {400, R"({"code":"update_required"})", u"Sign out and back in once to manage other devices."_s, false},
        {500, "{}", u"Couldn't sign out your other devices. Please try again."_s, false},
    };
    // This route has no use limit, so it serves each reload in the loop, while every case adds a
    // single-use POST route.
    backend.on("GET", listPath).reply(200, twoDevices);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        backend.on("POST", othersPath).reply(c.status, c.answer).times(1);
        // Recorded requests pile up across cases, so each case compares with the count taken just
        // before its own call.
        const qsizetype loads = backend.requests("GET", QString::fromLatin1(listPath)).size();
        await(view.signOutOthers());
        EXPECT_EQ(view.notice(), c.notice);
        EXPECT_FALSE(view.isWorking());
        EXPECT_EQ(backend.requests("GET", QString::fromLatin1(listPath)).size(), loads + (c.reloads ? 1 : 0));
    }
}

TEST_F(DevicesPage, SigningOutAnotherDeviceDropsItsRowAndThisDeviceSignsTheAppOut)
{
    backend.on("GET", listPath).reply(200, twoDevices);
    backend.on("DELETE", "/api/v1/auth/sessions/phone").reply(200, "{}");
    backend.on("POST", "/api/v1/auth/logout").reply(200, "{}");
    await(view.load());
    // Taken by value, because the call below shortens the list this session comes from.
    const Session phone = view.sessions()[1];
    await(view.signOutDevice(phone));
    EXPECT_EQ(view.sessions().size(), 1);
    EXPECT_EQ(view.notice(), u"Signed out Kim's iPhone."_s);
    // Still just the initial load: the row is dropped locally, without asking for the list again.
    EXPECT_EQ(backend.requests("GET", QString::fromLatin1(listPath)).size(), 1);

    // The remaining session is the current one, so this goes through the app's logout and sends no
    // DELETE for "here".
    await(view.signOutDevice(view.sessions()[0]));
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_EQ(backend.requests("DELETE", u"/api/v1/auth/sessions/here"_s).size(), 0);
}

TEST_F(DevicesPage, AConfirmationOrAReloadOfTheSameDevicesLeavesTheFocusedButtonInPlace)
{
    struct Case {
        const char* change;
        // Has to return void, since an ASSERT macro leaves its function with a plain return. A
        // failed ASSERT inside a case therefore ends only that lambda, not the test.
        std::function<void(SignedInDevicesView&)> make;
    };
    const Case cases[] = {
        {"a sign-out is asked and cancelled",
         [](SignedInDevicesView& page) {
             page.askSignOut(page.sessions()[1]);
             auto* confirm = page.findChild<QMessageBox*>(u"signOutConfirm"_s);
             ASSERT_NE(confirm, nullptr);
             confirm->reject();
         }},
        {"a reload lists the same devices", [](SignedInDevicesView& page) { await(page.load()); }},
    };
    backend.on("GET", listPath).reply(200, twoDevices);
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        await(view.load());
        ASSERT_TRUE(deliverPosted()); // rows added to a shown page show once posted work runs
        // QPointer turns null when its widget is destroyed, so a rebuilt row is noticed instead of
        // leaving a dangling pointer.
        QPointer<QWidget> row = view.findChild<QWidget*>(u"deviceRow:phone"_s);
        ASSERT_NE(row, nullptr);
        QPointer<QWidget> signOut = row->findChild<QWidget*>(u"signOutButton"_s);
        signOut->setFocus();
        ASSERT_EQ(view.focusWidget(), signOut);

        c.make(view);
        ASSERT_TRUE(deliverPosted());
        EXPECT_EQ(view.focusWidget(), signOut);
        // If the button were gone, both sides of the previous comparison could be null and still
        // match, so this also demands a live, visible button.
        EXPECT_TRUE(signOut && signOut->isVisible());
    }
}

TEST_F(DevicesPage, TheThisDeviceBadgeKeepsItsHeightBesideANameThatWraps)
{
    backend.on("GET", listPath)
        .reply(200, R"({"sessions":[{"id":"here","deviceName":"ThinkPad X1 Carbon Gen 11 of the design team","platform":"mac","current":true}]})");
    // The width is what counts here: it must be narrow enough for the long name to need a second
    // line.
    view.resize(440, 498);
    view.show();
    await(view.load());
    ASSERT_TRUE(deliverPosted());
    QWidget* row = view.findChild<QWidget*>(u"deviceRow:here"_s);
    ASSERT_NE(row, nullptr);
    auto* name = row->findChild<QLabel*>(u"deviceName"_s);
    auto* badge = row->findChild<QLabel*>(u"thisDeviceBadge"_s);
    ASSERT_TRUE(name && badge);
    ASSERT_GT(name->height(), 1.5 * name->fontMetrics().height()); // the name wraps at this width
    // A badge stretched to the height of the wrapped name would exceed its size hint.
    EXPECT_EQ(badge->height(), badge->sizeHint().height());
    // It stands beside the name's first line.
    EXPECT_LE(badge->mapTo(row, QPoint(0, 0)).y(), name->mapTo(row, QPoint(0, 0)).y() + name->fontMetrics().height() / 2);
}

} // namespace
} // namespace wyvra
