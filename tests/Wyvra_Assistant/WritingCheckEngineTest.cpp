/*
 * Runs a WritingCheckEngine against in-memory settings, a fake accessibility reader and a
 * hand-driven clock, so a test decides when a tick, a delayed pass or a heartbeat happens. A test
 * changes the focused field or a setting, advances the scheduler, and then looks at what the
 * engine's hooks recorded in the fixture. Time has to be advanced in steps that match the engine:
 * 0.45 s for a tick at full pace, then about a tenth of a second more for the check pass that the
 * tick scheduled. The tests go from starting and waiting for permission, through the changing pace
 * and the rules for which text is checked, to the chips that fill a field from profile values.
 */
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "tests/Wyvra_Assistant/AssistantDoubles.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using platform::accessibility::Role;
using State = WritingCheckEngine::State;

namespace {

// The key constants are plain char strings while the settings stores take QString, hence this
// small conversion at each use.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The order of the members matters: the scheduler is built from the clock, the shared state from
// the two stores, and the element helpers from the reader. The engine comes last, so the fixture's
// hold on it is released before the counters and lists its hooks write to.
struct EngineFixture : ::testing::Test {
    wyvra::testing::ScopedManualClock clock;
    wyvra::testing::ManualScheduler scheduler{clock.clock()};
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    // Read through a lambda whenever the shared state asks, so a test that resets it signs the
    // user out without building a new engine.
    std::optional<QString> token = u"jwt"_s;
    HelperSharedState shared{suite, standard, [] { return std::optional(true); }, [this] { return token; }};
    wyvra::testing::FakeReader reader;
    AXElementHelpers ax{reader, 1};
    wyvra::testing::FakeTrust trust;
    // Shared with the chips panel that the factory makes, so the test sees what the panel was told
    // to show even though the engine owns the panel.
    std::shared_ptr<QList<wyvra::testing::ShownChips>> shownChips = std::make_shared<QList<wyvra::testing::ShownChips>>();
    // The recording panel leaves its selection callback here. Calling it stands for a click on a
    // chip, and it is usable once chips have been shown.
    std::shared_ptr<std::function<void(QString)>> pick = std::make_shared<std::function<void(QString)>>();
    QStringList checkPasses;
    QStringList directPasses;
    QStringList toasts;
    int clears = 0;
    int running = 0;
    int disabled = 0;
    std::shared_ptr<WritingCheckEngine> engine;

    void SetUp() override
    {
        // The feature switch has to be on before the engine starts, because a tick that finds it
        // off stops the engine.
        suite->setBool(key(WyvraDataService::systemWideWritingCheckKey), true);
        EngineHooks hooks;
        // The passes are recorded and not carried out, so these tests show when a pass is due and
        // with which text, not what it would find.
        hooks.runCheckPass = [this](const QString& text, const Element&) { checkPasses.append(text); };
        hooks.runDirectPass = [this](const QString& text, const Element&) { directPasses.append(text); };
        hooks.clearHighlights = [this] { ++clears; };
        hooks.showToast = [this](const QString& message) { toasts.append(message); };
        EngineParts parts{shared, ax, scheduler, trust,
                          [this] { return std::make_unique<wyvra::testing::RecordingChips>(shownChips, pick); },
                          {}, [] { return false; }};
        engine = WritingCheckEngine::make(std::move(parts), std::move(hooks));
        engine->onRunning = [this] { ++running; };
        engine->onDisabled = [this] { ++disabled; };
    }

    // Direct mode takes two values from two different stores: the setting in the suite and the
    // consent in the standard defaults.
    void useDirectMode()
    {
        suite->setBool(key(WyvraDataService::directSuggestsKey), true);
        standard->setBool(key(HelperSharedState::consentKey), true);
    }
    // Keeps "not yet published" apart from "published as false": a missing value gives nullopt, so
    // a comparison with false fails if the engine wrote nothing.
    std::optional<bool> publishedTrust() const
    {
        const QVariant value = suite->object(key(WyvraDataService::systemWideWritingAXTrustedKey));
        return value.isValid() ? std::optional(value.toBool()) : std::nullopt;
    }
    std::optional<QDateTime> heartbeat() const { return suite->date(key(WyvraDataService::systemWideWritingHeartbeatKey)); }
    // Changes the focused field as typing at its end would, without telling the bus. The caret
    // counts code points, not UTF-16 units, so a character outside the basic plane moves it by one
    // and not by two. A field must be focused, since the optional is dereferenced unchecked.
    void type(const QString& text)
    {
        auto& field = reader.fields[*reader.focused];
        field.text = text;
        field.caret = int(text.toUcs4().size());
    }
    // The name lets profile values of the kind "email" match this field, and the caret stands at
    // the end because chips are not offered elsewhere. The UTF-16 length serves as the caret here
    // since the texts passed in are plain ASCII.
    wyvra::testing::FakeField emailField(const QString& text = {})
    {
        wyvra::testing::FakeField field;
        field.name = u"Email"_s;
        field.text = text;
        field.caret = int(text.size());
        return field;
    }
    // The stored user id 5 and the "u5" at the end of the data key belong together; changing one
    // without the other would leave the engine with no values to offer.
    void signInWithValues(const char* values)
    {
        suite->setString(key(WyvraDataService::currentUserIdKey), u"5"_s);
        suite->setData(u"wyvra_profile_values_u5"_s, values);
    }
};

// ---- Lifecycle ----

TEST_F(EngineFixture, StartingTwiceInstallsOneTimerAndReportsRunningOnce)
{
    engine->start();
    // A second start while running must change nothing. Another timer would double the pace of the
    // ticks, and another report would make the running count 2.
    engine->start();
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(scheduler.repeating(), 1);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(publishedTrust(), true);
    engine->stop();
    EXPECT_EQ(engine->state(), State::idle);
    EXPECT_EQ(scheduler.repeating(), 0);
    // After a stop, a start counts as a fresh one: it reports running again and installs one timer
    // in place of the one that was removed.
    engine->start();
    EXPECT_EQ(running, 2);
    EXPECT_EQ(scheduler.repeating(), 1);
}

TEST_F(EngineFixture, WithoutTheBusItPromptsOnceAndWaitsUntilItIsOn)
{
    trust.trusted = false;
    engine->start();
    EXPECT_EQ(engine->state(), State::waitingForPermission);
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_EQ(publishedTrust(), false);
    // Starting again while waiting neither prompts a second time nor adds a second timer to the
    // one that polls for permission.
    engine->start();
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_EQ(scheduler.repeating(), 1);
    const auto before = heartbeat();
    scheduler.advance(2.0);
    EXPECT_GT(*heartbeat(), *before);   // the waiting engine still shows it lives
    // Nobody calls start again here. The waiting timer finds the permission by itself within 2 s
    // and takes the engine to running, and the count of repeating timers stays at one, so the
    // waiting timer does not live on beside the tick.
    trust.trusted = true;
    scheduler.advance(2.0);
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(publishedTrust(), true);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(scheduler.repeating(), 1);
}

TEST_F(EngineFixture, ABusSwitchedOffWhileRunningIsNoticedAtTheNextHeartbeat)
{
    // Trust is looked at again with the heartbeat and not on each tick. Heartbeats fall on ticks 1
    // and 5, so a permission lost just after tick 1, at 0.45 s, is noticed at tick 5, at 2.25 s.
    // Until then the state stays running.
    engine->start();
    reader.focus(u"mail"_s, emailField(u"Hello there"_s));
    scheduler.advance(0.45);   // tick 1
    EXPECT_EQ(engine->lastText(), u"Hello there"_s);
    trust.trusted = false;
    scheduler.advance(0.45 * 3);   // ticks 2–4 read on
    EXPECT_EQ(engine->state(), State::running);
    scheduler.advance(0.45);   // tick 5: a heartbeat
    EXPECT_EQ(engine->state(), State::waitingForPermission);
    EXPECT_EQ(publishedTrust(), false);
    // Going back to waiting also forgets the remembered element, so nothing from before the loss
    // is taken for the current focus.
    EXPECT_EQ(engine->lastElement(), std::nullopt);
    trust.trusted = true;
    scheduler.advance(2.0);
    EXPECT_EQ(engine->state(), State::running);
    EXPECT_EQ(publishedTrust(), true);
}

TEST_F(EngineFixture, TheSwitchTurnedOffStopsTheEngineAtTheNextTick)
{
    engine->start();
    scheduler.advance(0.45);
    suite->setBool(key(WyvraDataService::systemWideWritingCheckKey), false);
    // The tick that finds the switch off stops the engine before it is counted, which is why the
    // tick count stays at 1 although the timer fired twice. What the engine saw is written back to
    // the suite as false.
    scheduler.advance(0.45);
    EXPECT_EQ(engine->state(), State::idle);
    EXPECT_EQ(disabled, 1);
    EXPECT_EQ(engine->tickCount(), 1);
    EXPECT_EQ(suite->object(key(WyvraDataService::helperSawEnabledKey)), QVariant(false));
}

TEST_F(EngineFixture, HeartbeatOnTicksOneFiveNine)
{
    engine->start();
    QList<qint64> beats;
    // The time stamp is compared around each single tick, so a beat is noted with the number of
    // the tick that made it. Beats come on every fourth tick from the first, which at 0.45 s a
    // tick is 1.8 s apart.
    for (int tick = 1; tick <= 9; ++tick) {
        const auto before = heartbeat();
        scheduler.advance(0.45);
        if (heartbeat() != before)
            beats.append(engine->tickCount());
    }
    EXPECT_EQ(beats, (QList<qint64>{1, 5, 9}));
}

// ---- The pace ----

TEST_F(EngineFixture, WithoutNewsFromTheBusTheTickKeepsItsPace)
{
    // The reader is not set to send news here, so slowing down would mean noticing changes late.
    // Twenty intervals must therefore give exactly twenty ticks, even though the text stays the
    // same throughout.
    reader.focus(u"a"_s, emailField(u"Hello"_s));
    engine->start();
    scheduler.advance(0.45 * 20);
    EXPECT_EQ(engine->tickCount(), 20);
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::tickInterval);
}

TEST_F(EngineFixture, NewsBringsATickAtOnceAndQuietSlowsItDown)
{
    reader.sendsNews = true;
    reader.focus(u"a"_s, emailField(u"Hello"_s));
    engine->start();
    // The field as it is at the start, without waiting for a tick.
    scheduler.advance(WritingCheckEngine::newsTickDelay + WritingCheckEngine::checkPassDelay);
    EXPECT_EQ(checkPasses, QStringList{u"Hello"_s});
    // One tick more than the number of busy ticks, so the quiet period has surely run out and the
    // slower pace is in force.
    scheduler.advance(0.45 * (WritingCheckEngine::busyTicks + 1));
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::idleTickInterval);

    // Typing tells the bus: checked at once, and the pace is back.
    type(u"Hello wrld"_s);
    reader.tell();
    reader.tell();   // a burst of news, one tick
    const qint64 ticks = engine->tickCount();
    scheduler.advance(WritingCheckEngine::newsTickDelay + WritingCheckEngine::checkPassDelay);
    // Two pieces of news came before the delay had passed, and they share one tick. The same tick
    // also brings the pace back to the full one.
    EXPECT_EQ(engine->tickCount(), ticks + 1);
    EXPECT_EQ(checkPasses.value(1), u"Hello wrld"_s);
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::tickInterval);

    // While it is slow the heartbeat still comes with every tick, well within what Wyvra waits.
    scheduler.advance(0.45 * (WritingCheckEngine::busyTicks + 1));
    ASSERT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::idleTickInterval);
    // At full pace a beat comes on every fourth tick. At the slower pace that would leave long
    // gaps, so here each tick must move the time stamp.
    for (int tick = 0; tick < 3; ++tick) {
        const auto before = heartbeat();
        scheduler.advance(WritingCheckEngine::idleTickInterval);
        EXPECT_NE(heartbeat(), before);
    }

    engine->stop();
    // Stopping must also remove the news listener, or the reader would go on calling into an
    // engine that is idle.
    EXPECT_FALSE(reader.listener);
}

TEST_F(EngineFixture, AFieldThatChangesWithoutNewsIsPolledAtFullPaceWhileFocused)
{
    reader.sendsNews = true;
    reader.focus(u"a"_s, emailField(u"Hello"_s));
    engine->start();
    // The 0.05 s covers the early tick that news handling brings at the start; the rest lets the
    // busy ticks run out.
    scheduler.advance(0.05 + 0.45 * (WritingCheckEngine::busyTicks + 1));
    ASSERT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::idleTickInterval);
    // Once may be news still on its way.
    type(u"Hello there"_s);   // and the bus says nothing
    scheduler.advance(WritingCheckEngine::idleTickInterval + WritingCheckEngine::checkPassDelay);
    EXPECT_EQ(checkPasses.value(1), u"Hello there"_s);
    // A first change found by polling leaves the pace slow, because its news might merely be late.
    // The second one, below, shows that this field's program does not report changes, and the
    // engine returns to full pace. It then stays there for 20 quiet intervals, where a field that
    // sends news would have slowed down.
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::idleTickInterval);
    type(u"Hello there you"_s);
    scheduler.advance(WritingCheckEngine::idleTickInterval + WritingCheckEngine::checkPassDelay);
    EXPECT_EQ(checkPasses.value(2), u"Hello there you"_s);
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::tickInterval);
    scheduler.advance(0.45 * 20);
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::tickInterval);

    // Another field, whose program does send news, lets the pace drop again.
    reader.focus(u"b"_s, emailField(u"Other"_s));
    reader.tell();
    scheduler.advance(0.05 + 0.45 * (WritingCheckEngine::busyTicks + 1));
    EXPECT_DOUBLE_EQ(engine->pace(), WritingCheckEngine::idleTickInterval);
}

TEST_F(EngineFixture, DirectModeNeedsTheSettingAndTheConsent)
{
    useDirectMode();
    engine->start();
    EXPECT_TRUE(engine->directMode());
    // The setting is changed while the engine is stopped, and the next start picks it up. The
    // consent is still given at that point, so the missing setting alone is enough to leave direct
    // mode off.
    engine->stop();
    suite->setBool(key(WyvraDataService::directSuggestsKey), false);
    engine->start();
    EXPECT_FALSE(engine->directMode());
}

// ---- The tick ----

TEST_F(EngineFixture, AChangedTextSchedulesTheCheckPassAfterATenthOfASecond)
{
    engine->start();
    reader.focus(u"f"_s, emailField(u"One"_s));
    // The tick at 0.45 s sees the new text and only schedules the pass; it has run by 0.57 s. The
    // delay keeps the work out of the tick itself.
    scheduler.advance(0.45);
    EXPECT_TRUE(checkPasses.isEmpty());
    scheduler.advance(0.12);
    EXPECT_EQ(checkPasses, QStringList{u"One"_s});
    scheduler.advance(0.45 * 3);   // unchanged: nothing again
    EXPECT_EQ(checkPasses.size(), 1);
    // Coming back to a field counts as new.
    reader.focused = std::nullopt;
    // This tick has to run with nothing focused. Without it the engine would see the same element
    // and the same text as before and would schedule nothing.
    scheduler.advance(0.45);
    reader.focused = u"f"_s;
    scheduler.advance(0.45);
    scheduler.advance(0.2);
    EXPECT_EQ(checkPasses.size(), 2);
}

// Launcher mode's step of the tick: the pill, its attachment slot, then the selection bar.
TEST_F(EngineFixture, AnotherFieldsUnderlinesGoAsSoonAsTheFocusMoves)
{
    reader.focus(u"a"_s, emailField(u"Hello wrld"_s));
    engine->start();
    scheduler.advance(0.45 + 0.12);
    ASSERT_EQ(checkPasses.size(), 1);
    const int before = clears;
    reader.focus(u"b"_s, emailField(u"Other wrds"_s));
    // The clock goes from 0.57 s to 0.97 s. The tick at 0.90 s sees field b and clears the old
    // underlines at once, while the pass for b comes after 0.97 s and has run by 1.07 s.
    scheduler.advance(0.4);   // the tick that sees the new field, not yet its pass
    EXPECT_GT(clears, before);
    EXPECT_EQ(checkPasses.size(), 1);
    scheduler.advance(0.1);
    EXPECT_EQ(checkPasses.value(1), u"Other wrds"_s);
}

TEST_F(EngineFixture, LauncherModeRefreshesThePillItsSlotThenTheSelection)
{
    QStringList calls;
    EngineHooks hooks;
    hooks.refreshSelection = [&] { calls << u"selection"_s; };
    hooks.refreshAttachSlot = [&] { calls << u"slot"_s; };
    hooks.refreshLauncher = [&] { calls << u"launcher"_s; };
    // Replaces the fixture's engine by one whose hooks write into a single list, so the order of
    // the three calls can be compared and not just their number.
    engine = WritingCheckEngine::make({shared, ax, scheduler, trust, {}, {}, [] { return false; }}, std::move(hooks));
    engine->start();
    // Starting may already have called some hooks; the list is emptied so that it holds the calls
    // of exactly one tick.
    calls.clear();
    scheduler.advance(0.45);
    EXPECT_EQ(calls, (QStringList{u"launcher"_s, u"slot"_s, u"selection"_s}));
    engine->stop();
    useDirectMode();
    engine->start();
    calls.clear();
    // In direct mode none of the three launcher hooks may run, even over two ticks.
    scheduler.advance(0.45 * 2);
    EXPECT_TRUE(calls.isEmpty());
}

// A program that kept the bus waiting may be waiting for us (reading our clipboard): what did not
// come back is no answer, so nothing is closed, cached or checked until it answers again.
TEST_F(EngineFixture, AnswersMissedWhileAProgramKeptTheBusWaitingChangeNothing)
{
    engine->start();
    const Element field = reader.focus(u"f"_s, emailField(u"One"_s));
    scheduler.advance(0.45 + 0.12);
    ASSERT_EQ(checkPasses, QStringList{u"One"_s});
    const int clearsBefore = clears;

    reader.stalled = true;
    reader.focused = std::nullopt;   // the answer that did not come
    // Three ticks pass during the stall. Each finds no focused element, which would normally clear
    // the underlines and forget the field, but while the program is stalled that result must be
    // ignored.
    scheduler.advance(0.45 * 3);
    EXPECT_EQ(clears, clearsBefore);
    EXPECT_EQ(engine->lastElement(), field);
    EXPECT_EQ(engine->lastText(), u"One"_s);

    // A check pass that falls in a stall waits for the program, then runs.
    reader.stalled = false;
    reader.focused = u"f"_s;
    type(u"Two"_s);
    scheduler.advance(0.35);   // the tick at 2.25 s schedules the pass
    reader.stalled = true;
    // The pass scheduled at 2.25 s falls due inside this stall, before 2.39 s. It must neither run
    // on the stalled program nor be dropped, so "Two" is checked after the stall ends.
    scheduler.advance(0.12);
    EXPECT_EQ(checkPasses, QStringList{u"One"_s});
    reader.stalled = false;
    scheduler.advance(0.45 + 0.12);
    EXPECT_EQ(checkPasses, (QStringList{u"One"_s, u"Two"_s}));
    EXPECT_EQ(clears, clearsBefore);

    // The gate's verdict is kept only when it was answered.
    const Element other = reader.focus(u"g"_s, emailField(u"Three"_s));
    reader.stalled = true;
    // A refusal given during a stall must not be remembered for the element. Otherwise the second
    // call, for the same element, would return the cached false.
    EXPECT_FALSE(engine->passesGate(other));
    reader.stalled = false;
    EXPECT_TRUE(engine->passesGate(other));
}

TEST_F(EngineFixture, TypingOnEveryTickRunsTheDirectPassOnlyOnceItSettles)
{
    useDirectMode();
    engine->start();
    reader.focus(u"f"_s);
    // Ticks at 0.45, 0.90, 1.35 and 1.80 s each see a longer text. The check pass follows each of
    // them, but the direct pass starts over with each change and runs once, for the last text,
    // after the quiet ticks at 2.25 and 2.70 s.
    for (int i = 1; i <= 4; ++i) {
        type(u"Typing"_s + QString(i, u'.'));
        scheduler.advance(0.45);
    }
    EXPECT_EQ(checkPasses.size(), 3);   // the last one is still 0.12 s away
    EXPECT_TRUE(directPasses.isEmpty());
    scheduler.advance(0.45);
    EXPECT_EQ(checkPasses.size(), 4);
    EXPECT_TRUE(directPasses.isEmpty());   // one quiet tick is not enough
    scheduler.advance(0.55);
    EXPECT_EQ(directPasses, QStringList{u"Typing...."_s});
}

TEST_F(EngineFixture, TextLimits)
{
    useDirectMode();
    engine->start();
    reader.focus(u"f"_s);
    struct Case {
        qsizetype length;
        bool handled;
        bool checked;
        bool direct;
    };
    // Both edges of each limit: the check pass takes up to 5,000 characters, the direct pass up to
    // 19,999, and at 20,000 the text is not even remembered.
    const Case cases[] = {{5'000, true, true, true}, {5'001, true, false, true}, {19'999, true, false, true},
                          {20'000, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        checkPasses.clear();
        directPasses.clear();
        const int clearsBefore = clears;
        // Builds a text of exactly the wanted length: for 5,001 that is 1,001 copies of five
        // characters, 5,005 in all, cut back to 5,001. The lengths differ between cases, so each
        // one counts as changed text.
        type(u"word "_s.repeated(c.length / 5 + 1).first(c.length));
        scheduler.advance(0.45);
        scheduler.advance(1.0);
        EXPECT_EQ(engine->lastText().has_value(), c.handled);
        EXPECT_EQ(checkPasses.size(), c.checked ? 1 : 0);
        EXPECT_EQ(directPasses.size(), c.direct ? 1 : 0);
        // A text too long for the check pass must still lose the underlines of the text before it,
        // since no pass will come to replace them.
        if (c.handled && !c.checked) {
            EXPECT_GT(clears, clearsBefore);
        }
    }
}

TEST_F(EngineFixture, TextThatLooksSensitiveNeverGetsTheDirectPass)
{
    useDirectMode();
    engine->start();
    reader.focus(u"f"_s, emailField(u"password: hunter22"_s));
    // The same 1.45 s lets the direct pass run for harmless text, so its absence here comes from
    // the content. The check pass is not held back.
    scheduler.advance(0.45 + 1.0);
    EXPECT_EQ(checkPasses.size(), 1);
    EXPECT_TRUE(directPasses.isEmpty());
}

TEST_F(EngineFixture, FieldsTheTickLeavesAlone)
{
    struct Case {
        const char* name;
        std::function<void(wyvra::testing::FakeField&)> change;
        // Password fields and Wyvra's own windows leave no element behind. The other fields are
        // remembered as focused, but their text is not.
        bool remembered;   // lastElement set
    };
    const Case cases[] = {
        {"password field", [](auto& f) { f.role = Role::passwordText; f.text = u"secret words"_s; }, false},
        {"search field", [](auto& f) { f.name = u"Search mail"_s; f.text = u"some words"_s; }, true},
        {"terminal", [](auto& f) { f.role = Role::terminal; f.text = u"ls -la"_s; }, true},
        {"password manager", [](auto& f) { f.application = u"KeePassXC"_s; f.text = u"my notes"_s; }, true},
        {"Wyvra's own editor", [](auto& f) { f.application = u"Wyvra"_s; f.text = u"teh wrods"_s; }, false},
        {"Wyvra Assistant", [](auto& f) { f.application = u"Wyvra Assistant"_s; f.text = u"teh wrods"_s; }, false},
        {"empty field", [](auto&) {}, true},
        {"no text", [](auto& f) { f.text = std::nullopt; }, true},
    };
    engine->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkPasses.clear();
        wyvra::testing::FakeField field;
        c.change(field);
        // The case name doubles as the field's id, so each case is a new element for which the
        // gate is asked afresh.
        reader.focus(QString::fromUtf8(c.name), field);
        scheduler.advance(0.45 + 0.12);
        EXPECT_EQ(engine->lastElement().has_value(), c.remembered);
        EXPECT_EQ(engine->lastText(), std::nullopt);
        EXPECT_TRUE(checkPasses.isEmpty());
    }
}

TEST_F(EngineFixture, TheGateIsAskedOncePerFocusedElement)
{
    engine->start();
    reader.focus(u"f"_s, emailField(u"Hello"_s));
    scheduler.advance(0.45);
    // Taken after the first tick has asked the gate. The four ticks that follow include the
    // heartbeat on tick 5, and even that one reads no attributes again.
    const int reads = reader.attributeReads;
    scheduler.advance(0.45 * 4);
    EXPECT_EQ(reader.attributeReads, reads);   // no labels read again (no profile fill without values either)
}

// ---- Fill chips ----

TEST_F(EngineFixture, FillChipsFollowWhatIsTypedAndFill)
{
    // One value with one alternative: an empty field is offered both, the main value first.
    signInWithValues(R"([{"kind":"email","value":"ann@example.com","alt":["ann@work.io"]}])");
    engine->start();
    reader.focus(u"f"_s, emailField());
    scheduler.advance(0.45);
    ASSERT_EQ(shownChips->size(), 1);
    EXPECT_EQ(shownChips->last().values, (QStringList{u"ann@example.com"_s, u"ann@work.io"_s}));
    EXPECT_EQ(shownChips->last().kind, u"email"_s);
    EXPECT_EQ(shownChips->last().anchor, QRect(100, 200, 300, 24));

    scheduler.advance(0.45);   // same list, same place: not shown again
    EXPECT_EQ(shownChips->size(), 1);
    // The signature covers the place as well as the list, so a shift of one pixel is enough to
    // show the chips again.
    reader.fields[u"f"_s].extents = QRect(101, 200, 300, 24);
    scheduler.advance(0.45);
    EXPECT_EQ(shownChips->size(), 2);

    type(u"  ann@w"_s);   // leading spaces do not count
    scheduler.advance(0.45);
    EXPECT_EQ(shownChips->last().values, QStringList{u"ann@work.io"_s});

    (*pick)(u"ann@work.io"_s);
    // Filling replaces the whole text, so the typed "  ann@w" goes together with its leading
    // spaces.
    EXPECT_EQ(reader.fields[u"f"_s].text, u"ann@work.io"_s);
    EXPECT_FALSE(engine->fillPanel()->isVisible());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(EngineFixture, NoChipsWhere)
{
    signInWithValues(R"([{"kind":"email","value":"ann@example.com"}])");
    engine->start();
    struct Case {
        const char* name;
        std::function<void(wyvra::testing::FakeField&)> change;
        std::function<void()> setting;
    };
    const Case cases[] = {
        {"caret not at the end", [](auto& f) { f.text = u"ann"_s; f.caret = 1; }, {}},
        {"a selection", [](auto& f) { f.text = u"ann"_s; f.selection = platform::accessibility::Span{0, 3}; }, {}},
        {"a text area", [](auto& f) { f.states.multiLine = true; }, {}},
        {"no frame", [](auto& f) { f.extents = std::nullopt; }, {}},
        {"a password manager", [](auto& f) { f.application = u"keepassxc"_s; }, {}},
        {"Wyvra's own window", [](auto& f) { f.application = u"Wyvra"_s; }, {}},
        {"signed out", [](auto&) {}, [this] { token.reset(); }},
        {"profile fill off", [](auto&) {}, [this] { suite->setBool(key(WyvraDataService::macProfileFillKey), false); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = emailField();
        c.change(field);
        // A changed setting stays in force for the cases after it, so the entries that use one
        // must stand below those that test the field alone.
        if (c.setting)
            c.setting();
        shownChips->clear();
        reader.focus(u"field %1"_s.arg(++index), field);
        scheduler.advance(0.45);
        EXPECT_TRUE(shownChips->isEmpty());
    }
}

TEST_F(EngineFixture, AChipClickedAfterTheFocusMovedOnlyHides)
{
    signInWithValues(R"([{"kind":"email","value":"ann@example.com"}])");
    engine->start();
    reader.focus(u"f"_s, emailField());
    scheduler.advance(0.45);
    ASSERT_EQ(shownChips->size(), 1);
    // No tick runs between the change of focus and the click, so the engine still believes in the
    // old field. The click itself must compare the focus, or the address would land in the wrong
    // field.
    reader.focus(u"g"_s, emailField(u"other"_s));
    (*pick)(u"ann@example.com"_s);
    EXPECT_EQ(reader.fields[u"f"_s].text, u""_s);
    EXPECT_EQ(reader.fields[u"g"_s].text, u"other"_s);
    EXPECT_FALSE(engine->fillPanel()->isVisible());
}

TEST_F(EngineFixture, AFillTheFieldRefusesIsReported)
{
    signInWithValues(R"([{"kind":"email","value":"ann@example.com"}])");
    engine->start();
    auto field = emailField();
    // The field stays focused and only the write fails. This has to be told to the user, unlike a
    // successful fill, which shows no toast.
    field.refusesWrites = true;
    reader.focus(u"f"_s, field);
    scheduler.advance(0.45);
    (*pick)(u"ann@example.com"_s);
    EXPECT_EQ(toasts, QStringList{QString::fromUtf8(WritingCheckEngine::fillFailedMessage)});
}

TEST_F(EngineFixture, APasswordFieldHidesTheChips)
{
    signInWithValues(R"([{"kind":"email","value":"ann@example.com"}])");
    engine->start();
    reader.focus(u"f"_s, emailField());
    scheduler.advance(0.45);
    ASSERT_TRUE(engine->fillPanel()->isVisible());
    wyvra::testing::FakeField password;
    password.role = Role::passwordText;
    reader.focus(u"p"_s, password);
    scheduler.advance(0.45);
    EXPECT_FALSE(engine->fillPanel()->isVisible());
    // The signature is emptied together with hiding the panel, so it does not go on describing
    // chips that are no longer on screen.
    EXPECT_EQ(engine->fillSignature(), u""_s);
}

} // namespace
