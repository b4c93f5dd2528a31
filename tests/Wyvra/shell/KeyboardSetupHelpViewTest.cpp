/*
 * Checks the keyboard setup help: its status line, its support mail, the events it reports, and
 * what it says about the desktop's accessibility settings. The status and mail tests write the
 * helper's switches and heartbeat to the shared data service and read the text back through static
 * functions, so they need no view. The other tests work with real widgets, a search path without
 * programs, or the session bus. The fixture installs a manual clock, so the age of a heartbeat is
 * exact.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/shell/KeyboardSetupHelpView.h"
#include "platform/time/Clock.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/Requirement.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Topic = KeyboardSetupHelpView::Topic;

class SetupHelp : public testing::AppGroupFixture {
protected:
    // The member initialiser has already made the clock when this body runs. install() hands back
    // the clock that was in place, and the destructor needs it to leave the process as it was.
    SetupHelp() { previousClock = platform::Clock::install(clock); }
    ~SetupHelp() override { platform::Clock::install(previousClock); }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<platform::Clock> previousClock;
};

TEST_F(SetupHelp, TheAccessibilityStatusLineSaysWhatTheHelperWrote)
{
    // Nothing has been written yet, so both switches read as off and the heartbeat as never
    // instead of as an age.
    EXPECT_EQ(KeyboardSetupHelpView::setupStatusLine(Topic::macAccessibility),
              u"Wyvra Suggests off, Accessibility not granted, helper heartbeat never"_s);
    WyvraDataService::setSystemWideWritingCheck(true);
    WyvraDataService::setSystemWideWritingAXTrusted(true);
    struct Case {
        double secondsAgo;
        QString age;
    };
    // The age is cut to whole seconds, so 12.9 gives 12s and not 13s. A heartbeat 3 seconds in the
    // future keeps its minus sign and is not raised to zero.
    for (const Case& c : {Case{12.9, u"12s ago"_s}, Case{-3, u"-3s ago"_s}, Case{0, u"0s ago"_s}}) {
        // The sign turns an age into a point in the past: 12.9 becomes an offset of -12900 ms. The
        // manual clock stands still between this write and the line read below.
        WyvraDataService::setSystemWideWritingHeartbeat(platform::Clock::now().addMSecs(qint64(-c.secondsAgo * 1000)));
        EXPECT_EQ(KeyboardSetupHelpView::setupStatusLine(Topic::macAccessibility),
                  u"Wyvra Suggests on, Accessibility granted, helper heartbeat "_s + c.age);
    }
}

TEST_F(SetupHelp, TheKeyboardStatusClaimsNothingItCannotKnow)
{
    // The app cannot tell whether this keyboard is set up, so the line must say unknown and must
    // not mention Full Access at all.
    const QString line = KeyboardSetupHelpView::setupStatusLine(Topic::iosKeyboard);
    EXPECT_FALSE(line.contains(u"Full Access"_s));
    EXPECT_TRUE(line.contains(u"unknown"_s));
}

TEST_F(SetupHelp, TheSupportMailKeepsExactlyASubjectAndABody)
{
    for (const Topic topic : {Topic::iosKeyboard, Topic::macAccessibility}) {
        const QUrl mail = KeyboardSetupHelpView::supportEmailUrl(topic);
        ASSERT_TRUE(mail.isValid());
        EXPECT_EQ(mail.scheme(), u"mailto"_s);
        EXPECT_EQ(mail.path(), KeyboardSetupHelpView::supportAddress());
        const QString encoded = mail.toString(QUrl::FullyEncoded);
        // Spaces have to be written as %20. Mail programs do not read a plus sign in a mailto link
        // as a space and would show it in the subject.
        EXPECT_TRUE(encoded.contains(u"subject=Help%20"_s)) << encoded.toStdString();
        const QUrlQuery query(mail);
        // An ampersand left bare in the body would split it into further items, so a count of
        // exactly two shows that the body was escaped.
        EXPECT_EQ(query.queryItems().size(), 2);
        EXPECT_EQ(query.queryItemValue(u"subject"_s, QUrl::FullyDecoded), KeyboardSetupHelpView::emailSubject(topic));
        EXPECT_EQ(query.queryItemValue(u"body"_s, QUrl::FullyDecoded), KeyboardSetupHelpView::supportEmailBody(topic));
    }
    // A body with the five splitting characters still decodes whole.
    WyvraDataService::setSystemWideWritingCheck(true);
    // Only the switch is on and nothing else was written, which gives the mix of on, not granted
    // and never at the end of the body.
    const QString body = KeyboardSetupHelpView::supportEmailBody(Topic::macAccessibility);
    EXPECT_TRUE(body.startsWith(u"Hi Wyvra team,\n\nI'm stuck here:\n\n---\nDevice: "_s));
    EXPECT_TRUE(body.endsWith(u"Setup status: Wyvra Suggests on, Accessibility not granted, helper heartbeat never"_s));
}

TEST_F(SetupHelp, EveryShowingAndEveryActionIsReported)
{
    testing::RecordingSeams seams;
    QWidget window;
    window.show();
    // A new view is made in each round, so the opened event has to come once per showing and not
    // once per process. The expected list also fixes the order: opened before the click's own
    // event.
    for (int showing = 0; showing < 2; ++showing) {
        auto* help = new KeyboardSetupHelpView(Topic::iosKeyboard, &window);
        help->show();
        help->findChild<QAbstractButton*>(u"openSettingsButton"_s)->click();
        delete help;
    }
    QStringList subtypes;
    for (const auto& event : seams.events) {
        EXPECT_EQ(event.type, u"onboarding_help"_s);
        subtypes << event.subtype.value_or(QString());
    }
    EXPECT_EQ(subtypes, (QStringList{u"ios_keyboard_opened"_s, u"open_settings"_s, u"ios_keyboard_opened"_s,
                                     u"open_settings"_s}));
}

TEST_F(SetupHelp, WithoutASettingsProgramOpenSettingsSaysWhereToLookInstead)
{
    // A desktop without any settings program we know: nothing on the search path.
    QTemporaryDir nowhere;
    // The search path belongs to the whole process. It is replaced only until the click is done
    // and put back before the first ASSERT, which would otherwise leave the test early and spoil
    // the path for later ones.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", nowhere.path().toUtf8());
    QWidget window;
    window.show();
    auto* help = new KeyboardSetupHelpView(Topic::macAccessibility, &window);
    help->show();
    help->findChild<QAbstractButton*>(u"openSettingsButton"_s)->click();
    qputenv("PATH", path);

    // The click has already returned while the box is still visible, so the box must be opened
    // without a blocking exec(), which would hold the test at the click.
    auto* message = help->findChild<QMessageBox*>(u"noAccessibilitySettings"_s);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), KeyboardSetupHelpView::noAccessibilitySettingsText());
    EXPECT_TRUE(message->text().contains(u"no accessibility settings program"_s));
}

// A stand-in for the desktop's accessibility bus service.
class FakeAccessibilityStatus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
public:
    // The property getter reads this on every query, so a change is seen by the next caller; no
    // change signal is declared.
    bool enabled = false;
    bool isEnabled() const { return enabled; }
};

TEST_F(SetupHelp, TheAccessibilityLineFollowsTheDesktopsAccessibilityBus)
{
    auto bus = QDBusConnection::sessionBus();
    WYVRA_REQUIRE(bus.isConnected(), "no session bus (run through scripts/test)");
    // Any view shown earlier asks the bus, which may start the desktop's own launcher at any moment;
    // so the real one is started and driven where the bus can start it, and the stand-in holds the
    // name only where it cannot.
    const QString service = u"org.a11y.Bus"_s;
    const QString path = u"/org/a11y/bus"_s;
    FakeAccessibilityStatus status;
    // A valid reply means that the bus has the service running, whether it was just started or was
    // there before.
    const bool real = bus.interface()->startService(service).isValid();
    if (!real) {
        // The object goes up before the name, so a caller that finds the name also finds the
        // object behind it.
        ASSERT_TRUE(bus.registerObject(path, &status, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus.registerService(service));
    }
    // The ASSERT in this lambda leaves only the lambda, not the test, so after a failed Set the
    // test goes on and the waits below run as well.
    const auto setEnabled = [&](bool enabled) {
        if (!real) {
            status.enabled = enabled;
            return;
        }
        QDBusMessage set = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Set"_s);
        // Set takes its value as a D-Bus variant. A plain bool would be sent with another
        // signature and would not match the method.
        set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(enabled));
        // This call blocks until the reply is in, so the new value is set before the line is asked
        // for.
        const QDBusMessage reply = bus.call(set);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    };
    QLabel line;
    setEnabled(false);
    // The text arrives once the bus has answered, so the test waits for it instead of reading the
    // label straight away.
    KeyboardSetupHelpView::showAccessibilityBusLine(&line);
    EXPECT_TRUE(testing::waitUntil([&] {
        return line.text() == u"Accessibility is off for this desktop. Turn it on as shown below."_s;
    })) << line.text().toStdString();
    setEnabled(true);
    // The line is asked for again after the change; the test does not count on the label to follow
    // by itself.
    KeyboardSetupHelpView::showAccessibilityBusLine(&line);
    EXPECT_TRUE(testing::waitUntil([&] { return line.text() == u"Accessibility is on for this desktop."_s; }))
        << line.text().toStdString();
    if (!real) {
        bus.unregisterService(service);
        bus.unregisterObject(path);
    }
}

} // namespace
} // namespace wyvra

#include "KeyboardSetupHelpViewTest.moc"
