/*
 * Drives the voice capture sheet through the shared session state and checks what it shows and
 * which callbacks its buttons run. The fixture hands the sheet callbacks that only write down
 * their names, and the tests add a counter for closing. A test sets a phase or a mode on the
 * shared state, reads the sheet or clicks one of its buttons, and compares the record. The last
 * test needs no sheet: it checks the waveform's bar height as a plain function of bar index and
 * milliseconds.
 */
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/shell/FlowSessionCaptureView.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "tests/support/AppGroupFixture.h"

#include <QAbstractButton>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Phase = VoiceSessionState::Phase;

class FlowSheet : public testing::AppGroupFixture {
protected:
    // The state is one object for the whole process, so without this reset a phase or text set by
    // one test would still be there in the next.
    ~FlowSheet() override { state().reset(); }
    static VoiceSessionState& state() { return VoiceSessionState::shared(); }

    // The callbacks are given by position, so their order here must match the members of Voice.
    // They capture the fixture, which is fine because each sheet is a local of the test body and
    // dies first.
    FlowSessionCaptureView::Voice recording()
    {
        return {[this] { calls << u"stop"_s; }, [this] { calls << u"armAndStart"_s; },
                [this] { calls << u"beginIntentSession"_s; }};
    }

    QStringList calls;
    int closes = 0;
};

TEST_F(FlowSheet, EachPhaseHasItsTitleDetailSymbolAndButtons)
{
    FlowSessionCaptureView sheet(recording(), [this] { ++closes; });
    struct Case {
        Phase phase;
        QString partial;
        QString delivered;
        QString title;
        QString detail;
        QString symbol;
        QString trailing;
    };
    // Two phases appear twice because a text decides between two readings. While listening, a
    // partial text replaces the prompt to speak; once ended, a delivered text turns the starting
    // message into a finished one that quotes it.
    const Case cases[] = {
        {Phase::idle, {}, {}, u"Mic is ready"_s, u"Mic is on. Switch back — the keyboard mic now listens in place."_s,
         u"checkmark.circle.fill"_s, u"Done"_s},
        {Phase::listening, {}, {}, u"Listening"_s, u"Speak now."_s, u"waveform"_s, u"Done"_s},
        {Phase::listening, u"hello there"_s, {}, u"Listening"_s, u"hello there"_s, u"waveform"_s, u"Done"_s},
        {Phase::finalizing, {}, {}, u"One sec…"_s, u"Wrapping up your words."_s, u"waveform"_s, u"Done"_s},
        {Phase::ended, {}, {}, u"Starting…"_s, u"Preparing the microphone…"_s, u"waveform"_s, u"Done"_s},
        {Phase::ended, {}, u"abc"_s, u"Done"_s, u"“abc” is in place where your cursor was. The mic is off."_s,
         u"waveform"_s, u"Done"_s},
        {Phase::error, {}, {}, u"Voice Needs Attention"_s, u"Microphone busy"_s, u"exclamationmark.triangle.fill"_s,
         u"Try again"_s},
    };
    for (const Case& c : cases) {
        // One sheet lives through all the rows, so it has to follow the state rather than read it
        // once. The reset clears what the row before left behind. The same message is passed with
        // every phase, yet only the error row expects to see it.
        state().reset();
        state().setPartial(c.partial);
        state().setDeliveredText(c.delivered);
        state().setPhase(c.phase, u"Microphone busy"_s);
        EXPECT_EQ(sheet.statusTitle(), c.title);
        EXPECT_EQ(sheet.statusDetail(), c.detail);
        EXPECT_EQ(sheet.statusSymbol(), c.symbol);
        EXPECT_EQ(sheet.findChild<QAbstractButton*>(u"trailingButton"_s)->text(), c.trailing);
        EXPECT_EQ(sheet.findChild<QLabel*>(u"statusDetail"_s)->text(), c.detail);
        // The sheet is never shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the waveform itself was hidden.
        EXPECT_EQ(!sheet.findChild<QWidget*>(u"listeningWaveform"_s)->isHidden(), c.phase == Phase::listening);
    }
}

TEST_F(FlowSheet, OnlyTheLeadingButtonStopsTheSession)
{
    FlowSessionCaptureView sheet(recording(), [this] { ++closes; });
    state().setPhase(Phase::listening);
    // While listening this button reads Done: it closes the sheet and leaves the session running,
    // so no voice callback is recorded.
    sheet.findChild<QAbstractButton*>(u"trailingButton"_s)->click();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(calls.isEmpty());
    // Stopping also closes the sheet, which is why the count goes from 1 to 2 with a single
    // recorded call.
    sheet.findChild<QAbstractButton*>(u"leadingButton"_s)->click();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(calls, QStringList{u"stop"_s});
}

TEST_F(FlowSheet, TryAgainStartsTheWayTheFlowSettingSays)
{
    FlowSessionCaptureView sheet(recording(), [this] { ++closes; });
    state().setPhase(Phase::error, u"Microphone busy"_s);
    auto* again = sheet.findChild<QAbstractButton*>(u"trailingButton"_s);
    // The setting changes between two clicks on the same button, so it has to be read at the click
    // and not when the sheet is built. The recording callbacks leave the phase at error, so the
    // second click is a retry too.
    WyvraDataService::setVoiceFlowSessionEnabled(true);
    again->click();
    WyvraDataService::setVoiceFlowSessionEnabled(false);
    again->click();
    EXPECT_EQ(calls, (QStringList{u"armAndStart"_s, u"beginIntentSession"_s}));
    EXPECT_EQ(closes, 0); // the sheet stays and follows the new phase
}

TEST_F(FlowSheet, IntentModeSpeaksOfStoppingAtAPause)
{
    FlowSessionCaptureView sheet(recording(), [] {});
    // The mode changes after the sheet is built, so the title and the hint must come from the
    // current state each time they are asked for.
    state().setIntentMode(true);
    EXPECT_EQ(sheet.leadingTitle(), u"Stop"_s);
    EXPECT_TRUE(sheet.hint().contains(u"stops when you pause"_s));
    state().setIntentMode(false);
    EXPECT_EQ(sheet.leadingTitle(), u"End session"_s);
    EXPECT_TRUE(sheet.hint().contains(u"keeps listening"_s));
}

TEST(ListeningWaveformTest, BarsMoveAsAWaveFromTheLeadingEnd)
{
    // The first bar rises for 450 ms and falls for 450 ms, so it is back at its low height at 900.
    EXPECT_DOUBLE_EQ(ListeningWaveform::barHeight(0, 0), ListeningWaveform::lowHeight);
    EXPECT_DOUBLE_EQ(ListeningWaveform::barHeight(0, 450), ListeningWaveform::highHeight);
    EXPECT_DOUBLE_EQ(ListeningWaveform::barHeight(0, 900), ListeningWaveform::lowHeight);
    // The last of seven bars starts 0.48 s after the first.
    EXPECT_DOUBLE_EQ(ListeningWaveform::barHeight(6, 480), ListeningWaveform::lowHeight);
    // Bar 6 is still low at 480, must have begun to rise 20 ms later, and reaches the top at 930,
    // which is the first bar's curve moved by 480 ms.
    EXPECT_GT(ListeningWaveform::barHeight(6, 500), ListeningWaveform::lowHeight);
    EXPECT_DOUBLE_EQ(ListeningWaveform::barHeight(6, 480 + 450), ListeningWaveform::highHeight);
}

} // namespace
} // namespace wyvra
