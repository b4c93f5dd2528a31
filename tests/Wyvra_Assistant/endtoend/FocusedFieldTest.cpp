// The helper against real programs: a Qt and a GTK target on a display of the test's own, read over
// the accessibility bus of the test's session bus.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "platform/accessibility/AtspiReader.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/TestEnvironment.h"

#include "WyvraTestPaths.h"
#include "tests/Wyvra_Assistant/AssistantDoubles.h"
#include "tests/Wyvra_Assistant/EndToEndDesktop.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

using Desktop = wyvra::testing::TwoProgramDesktop;

// One desktop serves the whole suite, because starting a display and two programs for each test
// would be slow. Tests borrow it, and what they type into its fields stays there for the next
// test, so each sets the text it relies on.
Desktop* desktop = nullptr;

class FocusedField : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        desktop = new Desktop;
        desktop->start();
    }
    static void TearDownTestSuite()
    {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override
    {
        // The suite's setup only starts the desktop, so whether it came up is checked here before
        // each test, with the reason it recorded.
        WYVRA_REQUIRE(desktop->ready(), desktop->problem.toStdString());
    }

    AXElementHelpers& ax() { return *desktop->ax; }
    // The pointers are borrowed from the desktop, and the Qt program comes first.
    std::vector<TargetProgram*> targets() { return {desktop->qt.get(), desktop->gtk.get()}; }

    // Brings the target to the front, focuses the field and waits until the bus says so.
    std::optional<Element> focus(TargetProgram& target, const QString& field, const QString& name)
    {
        // The window has to be in front before its field can count as the focus of the frontmost
        // program.
        EXPECT_TRUE(desktop->session->activate(target.windowId()));
        EXPECT_TRUE(target.focus(field));
        std::optional<Element> found;
        waitUntil([&] {
            found = ax().focusedElement();
            // The name tells the field from its neighbours. Both programs have a field called
            // Notes, so the frontmost check is what tells the programs apart and rejects a focus
            // left over from the other one.
            return found && desktop->reader.name(*found) == name && ax().isInFrontmostApp(*found);
        });
        return found;
    }
};

TEST_F(FocusedField, TextBoundsSelectionAndRolesAreWhatTheProgramShows)
{
    for (TargetProgram* target : targets()) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"email"_s, u"ann@example.com"_s));
        const auto email = focus(*target, u"email"_s, u"Email"_s);
        ASSERT_TRUE(email);
        EXPECT_EQ(ax().value(*email), u"ann@example.com"_s);
        EXPECT_EQ(ax().labels(*email).role, u"AXTextField"_s);
        EXPECT_FALSE(ax().isSecureField(*email));
        EXPECT_TRUE(ax().isCheckableField(*email));
        EXPECT_EQ(ax().fieldKind(*email), u"email"_s);
        EXPECT_EQ(desktop->reader.processId(*email), target->processId());
        const auto shown = target->geometry(u"email"_s);
        ASSERT_TRUE(shown);
        // The frame read over the bus must equal the one the program reports for itself, with no
        // tolerance.
        EXPECT_EQ(ax().elementFrame(*email), shown);

        // Text beyond the basic plane: AT-SPI counts characters, the helper UTF-16 units.
        const QString text = u"Hëllo 😀 wörld\nsecond line"_s;
        ASSERT_TRUE(target->setText(u"notes"_s, text));
        const auto notes = focus(*target, u"notes"_s, u"Notes"_s);
        ASSERT_TRUE(notes);
        EXPECT_EQ(ax().value(*notes), text);
        EXPECT_EQ(ax().labels(*notes).role, u"AXTextArea"_s);
        // Free text has no kind, unlike the email field above, which is recognised as one.
        EXPECT_EQ(ax().fieldKind(*notes), std::nullopt);
        ASSERT_TRUE(target->select(u"notes"_s, 8, 13));   // "wörld", after the emoji
        // The selection reaches the bus some time after the program made it, so it is polled
        // first. The checks that follow then show the actual value if the wait ran out.
        waitUntil([&] { return ax().selectedText(*notes) == u"wörld"_s; });
        EXPECT_EQ(ax().selectedText(*notes), u"wörld"_s);
        // The program selected characters 8 to 13. The emoji before them is one character but two
        // UTF-16 units, so the start moves from 8 to 9 while the length stays 5.
        EXPECT_EQ(ax().selectedRange(*notes), (TextRange{9, 5}));

        const auto bounds = ax().boundsForRange(*notes, TextRange{9, 1});
        // The program counts in characters, so its 8 is the same place as unit 9 above. Comparing
        // the two shows that the conversion is also made for bounds.
        const auto caret = target->cursor(8);
        ASSERT_TRUE(bounds && caret);
        EXPECT_NEAR(bounds->x(), caret->x(), 2);
        EXPECT_NEAR(bounds->y(), caret->y(), 4);
        EXPECT_GT(bounds->width(), 0);
        // The word covers units 9 to 13 and the line break is 14, so 15 is the first letter of the
        // next line.
        const auto later = ax().boundsForRange(*notes, TextRange{15, 1});   // "second", on the next line
        ASSERT_TRUE(later);
        EXPECT_GT(later->y(), bounds->y());
    }
}

TEST_F(FocusedField, AFocusGivenBeforeTheHelperStartedIsFound)
{
    for (TargetProgram* target : targets()) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"notes"_s, u"Typed before"_s));
        ASSERT_TRUE(focus(*target, u"notes"_s, u"Notes"_s));
        // A reader that heard no focus event looks in the active program once it stays active.
        auto late = platform::accessibility::AtspiReader::connect();
        ASSERT_TRUE(late);
        std::optional<Element> found;
        // The same reader is asked over and over, because it needs to see the program stay active
        // before it looks for the focus there.
        EXPECT_TRUE(waitUntil([&] {
            found = late->focusedElement();
            return found.has_value();
        }));
        ASSERT_TRUE(found);
        EXPECT_EQ(late->name(*found), u"Notes"_s);
        EXPECT_EQ(late->text(*found), u"Typed before"_s);
    }
}

TEST_F(FocusedField, PasswordFieldsAreRecognisedAndNeverRead)
{
    for (TargetProgram* target : targets()) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"password"_s, u"hunter22"_s));
        const auto password = focus(*target, u"password"_s, u"Password"_s);
        ASSERT_TRUE(password);
        EXPECT_TRUE(ax().isSecureField(*password));
        // A secure field gets no kind, so it is not taken for a form field such as email.
        EXPECT_FALSE(ax().fieldKind(*password));
    }
}

// The engine as the program runs it, on Qt's timers, recording what its check pass was given.
struct RunningEngine {
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    HelperSharedState shared{suite, std::make_shared<platform::MemoryDefaults>(), [] { return std::optional(false); },
                             [] { return std::optional<QString>(); }};
    // Trust is taken from the real bus connection here, not from a fake.
    BusTrust trust{desktop->reader};
    // Declared before engine, so the list still exists while the engine is being destroyed.
    QStringList checked;
    std::shared_ptr<WritingCheckEngine> engine;

    RunningEngine()
    {
        // The switch must be on before start, as the engine is expected to be running straight
        // afterwards.
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        EngineHooks hooks;
        // The hook keeps a pointer to this object, so a RunningEngine must stay where it was
        // created and not be copied or moved.
        hooks.runCheckPass = [this](const QString& text, const Element&) { checked.append(text); };
        engine = WritingCheckEngine::make(EngineParts{shared, *desktop->ax, Scheduler::main(), trust, {}, {}, {}}, hooks);
        engine->start();
    }
    // Stops the engine while the members its hook and parts refer to are still alive.
    ~RunningEngine() { engine->stop(); }
};

TEST_F(FocusedField, TheEngineFollowsTheFocusBetweenFieldsAndPrograms)
{
    RunningEngine running;
    EXPECT_EQ(running.engine->state(), WritingCheckEngine::State::running);
    // Comparing the stored object with true makes a key that was never written fail, just as false
    // would.
    EXPECT_EQ(running.suite->object(QString::fromLatin1(WyvraDataService::systemWideWritingAXTrustedKey)), QVariant(true));

    ASSERT_TRUE(desktop->qt->setText(u"notes"_s, u"Words in Qt"_s));
    ASSERT_TRUE(focus(*desktop->qt, u"notes"_s, u"Notes"_s));
    // The list may also hold earlier texts or repeats, depending on when ticks fall, so only
    // presence is checked. The wording differs per program, which shows whose field was read.
    EXPECT_TRUE(waitUntil([&] { return running.checked.contains(u"Words in Qt"_s); }));

    ASSERT_TRUE(desktop->gtk->setText(u"notes"_s, u"Words in GTK"_s));
    ASSERT_TRUE(focus(*desktop->gtk, u"notes"_s, u"Notes"_s));
    EXPECT_TRUE(waitUntil([&] { return running.checked.contains(u"Words in GTK"_s); }));

    // Typing is seen at the next tick.
    ASSERT_TRUE(desktop->gtk->setText(u"notes"_s, u"Words in GTK, typed on"_s));
    EXPECT_TRUE(waitUntil([&] { return running.checked.contains(u"Words in GTK, typed on"_s); }));

    // A password field is left alone: nothing remembered, nothing checked.
    ASSERT_TRUE(desktop->gtk->setText(u"password"_s, u"Secret words"_s));
    ASSERT_TRUE(focus(*desktop->gtk, u"password"_s, u"Password"_s));
    // Once the remembered element is gone, the engine has noticed the password field, so the check
    // below is not made too early.
    EXPECT_TRUE(waitUntil([&] { return !running.engine->lastElement(); }));
    // Lets events that are already queued run, so a check still on its way would show up in the
    // list.
    QCoreApplication::processEvents();
    EXPECT_FALSE(running.checked.contains(u"Secret words"_s));

    // Back to Qt's email field.
    ASSERT_TRUE(desktop->qt->setText(u"email"_s, u"back in Qt"_s));
    // Leaves the password field for another program, which shows that the engine picks up again
    // after forgetting its element.
    ASSERT_TRUE(focus(*desktop->qt, u"email"_s, u"Email"_s));
    EXPECT_TRUE(waitUntil([&] { return running.checked.contains(u"back in Qt"_s); }));
}

TEST_F(FocusedField, AChipFillsAFormFieldOfEitherProgram)
{
    for (TargetProgram* target : targets()) {
        SCOPED_TRACE(target->name().toStdString());
        // Each program gets fresh defaults and its own engine, so nothing carries over from the
        // first round to the second.
        auto suite = std::make_shared<platform::MemoryDefaults>();
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        suite->setString(u"wyvra_current_user_id"_s, u"7"_s);
        // The key ends in u7 to match the user id 7 set above. The profile holds two addresses, a
        // main one and an alternative.
        suite->setData(u"wyvra_profile_values_u7"_s, R"([{"kind":"email","value":"ann@example.com","alt":["ann@work.io"]}])");
        HelperSharedState shared(suite, std::make_shared<platform::MemoryDefaults>(), [] { return std::optional(false); },
                                 [] { return std::optional(u"token"_s); });
        BusTrust trust(desktop->reader);
        // Both are shared with the factory, which may make the chips at a later time: shown
        // collects what was displayed, and pick receives the function that chooses a chip.
        auto shown = std::make_shared<QList<wyvra::testing::ShownChips>>();
        auto pick = std::make_shared<std::function<void(QString)>>();
        auto engine = WritingCheckEngine::make(EngineParts{
            shared, *desktop->ax, Scheduler::main(), trust,
            [shown, pick] { return std::make_unique<wyvra::testing::RecordingChips>(shown, pick); }, {}, {}});
        engine->start();

        ASSERT_TRUE(target->setText(u"email"_s, u"ann@w"_s));
        ASSERT_TRUE(focus(*target, u"email"_s, u"Email"_s));
        ASSERT_TRUE(waitUntil([&] { return !shown->isEmpty(); }));
        EXPECT_EQ(shown->last().values, QStringList{u"ann@work.io"_s});
        // The chips must be anchored to the field's frame as the program itself reports it.
        EXPECT_EQ(shown->last().anchor, target->geometry(u"email"_s));
        (*pick)(u"ann@work.io"_s);
        const auto element = ax().focusedElement();
        ASSERT_TRUE(element);
        // The program takes the new text in its own time, so the value is polled and not read
        // once.
        EXPECT_TRUE(waitUntil([&] { return ax().value(*element) == u"ann@work.io"_s; }));
        // Stops the engine before shared and trust, which are local to this round, go out of
        // scope.
        engine->stop();
    }
}

TEST_F(FocusedField, TheHelperOutlivesAProgramThatQuitsWhileItReads)
{
    QString problem;
    // A program of its own is started to be killed, since the later tests still need the two on
    // the shared desktop.
    auto doomed = TargetProgram::start(TargetProgram::Toolkit::qt, &problem);
    ASSERT_TRUE(doomed) << problem.toStdString();
    RunningEngine running;
    ASSERT_TRUE(doomed->setText(u"notes"_s, u"Soon gone"_s));
    const auto element = focus(*doomed, u"notes"_s, u"Notes"_s);
    ASSERT_TRUE(element);
    ASSERT_TRUE(waitUntil([&] { return running.checked.contains(u"Soon gone"_s); }));

    // Killed between two reads of one tick's worth of calls: every later read fails and counts as
    // nothing, and the engine goes on.
    EXPECT_TRUE(ax().value(*element));
    doomed->kill();
    // Calls the tick directly, so that it falls right after the kill and does not wait for the
    // timer.
    running.engine->pollTick();
    EXPECT_TRUE(waitUntil([&] { return !ax().value(*element) && !ax().elementFrame(*element); }));
    running.engine->pollTick();
    // The window manager hands the focus to another window, or to none.
    EXPECT_TRUE(waitUntil([&] { return running.engine->lastElement() != element; }));
    EXPECT_EQ(running.engine->state(), WritingCheckEngine::State::running);

    // Having survived is not enough: the engine must still follow the focus into another program
    // and check its text.
    ASSERT_TRUE(desktop->gtk->setText(u"notes"_s, u"Still here"_s));
    ASSERT_TRUE(focus(*desktop->gtk, u"notes"_s, u"Notes"_s));
    EXPECT_TRUE(waitUntil([&] { return running.checked.contains(u"Still here"_s); }));
}

// The program itself, as Wyvra starts it: it reports the bus as trusted, registers its start at
// login, and quits 1.5 s after the switch goes off, unregistering and reporting process id 0.
TEST_F(FocusedField, TheProgramFollowsTheSwitch)
{
    wyvra::testing::HelperProgram helper;
    ASSERT_EQ(helper.start(), QString());
    // The helper runs as a separate process, so the test opens the stored suite under the same
    // group id to exchange values with it.
    auto suite = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
    ASSERT_TRUE(suite);
    const QString switchKey = QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey);
    const QString pidKey = QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey);
    // The helper has its own configuration folder, so the path is built from that one and not from
    // this process's environment.
    const QString entry = helper.config.path() + u"/autostart/wyvra-assistant.desktop"_s;
    const QString trustedKey = QString::fromLatin1(WyvraDataService::systemWideWritingAXTrustedKey);
    // Waits for both, as they may appear in either order. The helper is then known to be up before
    // the switch goes off.
    EXPECT_TRUE(waitUntil([&] { return suite->boolValue(trustedKey) && QFile::exists(entry); }));

    // The switch is written before the notification is posted, so a helper that reads it on being
    // told finds the new value.
    suite->setBool(switchKey, false);
    platform::NotifyCenter::shared().post(QString::fromLatin1(WyvraDataService::systemWideWritingToggledName));
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_TRUE(waitUntil([&] { return helper.process.state() == QProcess::NotRunning; }));
    // The clock starts only after the post, when part of the 1.5 s may already have passed, so 100
    // ms are allowed for that.
    EXPECT_GE(quitting.elapsed(), 1400);
    EXPECT_EQ(helper.process.exitCode(), 0);
    // The process has ended by now, so the id and the entry are final and need no waiting.
    EXPECT_EQ(suite->integer(pidKey), 0);
    EXPECT_FALSE(QFile::exists(entry));
}

} // namespace
