/*
 * Checks when a chat transcript follows its tail, offers a jump button and asks for a scroll.
 * Scroll phases, samples of the distance to the tail and jumps go into a tracker in order, and its
 * flags and last decision are compared with the expected ones. Order matters because the tracker
 * keeps state: a sample of 60 asks for a scroll at rest but not under a finger. One table covers
 * whole sequences through a shared helper, while checks between steps have tests of their own.
 */
#include "Wyvra/assistant/TranscriptScrollTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace wyvra {
namespace {

using Phase = TranscriptScrollPhase;

// One step: a phase, a sample (the tail's distance; the content overflows), or the jump button.
struct Jump {};
using Step = std::variant<Phase, double, Jump>;

struct Expect {
    bool follow;
    bool jumpButton;
    bool scrolls; // the last step asked for a scroll to the tail
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    Expect expect;
};

// Only the last step's decision survives, so a scroll requested earlier does not show in the
// result. Every sample fed here is marked as overflowing.
Expect run(const std::vector<Step>& steps, TranscriptScrollTracker& tracker)
{
    TranscriptScrollTracker::Decision decision;
    for (const Step& step : steps) {
        if (const auto* phase = std::get_if<Phase>(&step))
            decision = tracker.handlePhase(*phase);
        else if (const auto* distance = std::get_if<double>(&step))
            decision = tracker.handleSample({*distance, true});
        else {
            // A jump yields no decision here, so the previous step's is cleared; otherwise an old
            // scroll request would be reported as the jump's.
            tracker.beginJump();
            decision = {};
        }
    }
    return {tracker.followTail(), tracker.showJumpToLatest(), decision.scrollToTail};
}

TEST(TranscriptScrollTrackerTest, FollowsWithin36PointsShowsTheButtonBeyond120AndNeverFightsADrag)
{
    // In the first row the drag to 30 stays within 36, so following stays on, and coming to rest
    // asks for a scroll because 30 is more than 8. In the second, 100 ends following but is short
    // of 120, so no button appears. Write distances with a decimal point: the variant refuses an
    // int, which would narrow to double.
    const std::vector<Case> cases{
        {"a short drag keeps following and returns to the tail at rest", {0.0, Phase::dragging, 30.0, Phase::idle}, {true, false, true}},
        {"a drag of 100 stops following without a button", {0.0, Phase::dragging, 100.0, Phase::idle}, {false, false, false}},
        {"dragging on past 120 shows the button", {0.0, Phase::dragging, 100.0, 150.0}, {false, true, false}},
        {"dragging back within 36 follows again", {0.0, Phase::dragging, 150.0, 20.0}, {true, false, false}},
        {"a sample during a drag never scrolls", {0.0, Phase::dragging, 20.0}, {true, false, false}},
        {"a touch without movement changes nothing", {0.0, Phase::touching, 60.0, Phase::idle}, {true, false, true}},
        {"a touch holds back the scroll while the finger is down", {0.0, Phase::touching, 60.0}, {true, false, false}},
        {"growth while following scrolls", {0.0, 60.0}, {true, false, true}},
        {"growth within 8 points does not", {0.0, 6.0}, {true, false, false}},
        {"while reading, growth never scrolls but brings the button", {Phase::dragging, 80.0, Phase::idle, 200.0}, {false, true, false}},
        {"while reading, coming near the tail does not follow again", {Phase::dragging, 80.0, Phase::idle, 10.0}, {false, false, false}},
        {"the wheel's coast decides like a drag", {0.0, Phase::coasting, 300.0, Phase::idle}, {false, true, false}},
        {"the jump follows at once and hides the button", {Phase::dragging, 300.0, Phase::idle, Jump{}}, {true, false, false}},
        {"a jump in flight is not re-decided by samples", {Phase::dragging, 300.0, Phase::idle, Jump{}, 200.0}, {true, false, false}},
        {"a programmatic animation is not the user's scrolling", {Phase::touching, Phase::animating, 60.0}, {true, false, true}},
    };
    for (const Case& c : cases) {
        TranscriptScrollTracker tracker;
        const Expect got = run(c.steps, tracker);
        EXPECT_EQ(got.follow, c.expect.follow) << c.name;
        EXPECT_EQ(got.jumpButton, c.expect.jumpButton) << c.name;
        EXPECT_EQ(got.scrolls, c.expect.scrolls) << c.name;
    }
}

TEST(TranscriptScrollTrackerTest, AJumpEndsWithin8PointsAndIsNotMarkedWhenAlreadyThere)
{
    TranscriptScrollTracker tracker;
    tracker.handlePhase(Phase::dragging);
    tracker.handleSample({300, true});
    tracker.handlePhase(Phase::idle);
    tracker.beginJump();
    EXPECT_TRUE(tracker.jumpInFlight());
    EXPECT_FALSE(tracker.mayScrollToTail()); // growth does not scroll while the jump animates
    // 9 is just outside the limit and 8 is exactly on it, so the limit itself counts as arrived.
    tracker.handleSample({9, true});
    EXPECT_TRUE(tracker.jumpInFlight());
    tracker.handleSample({8, true});
    EXPECT_FALSE(tracker.jumpInFlight());
    EXPECT_TRUE(tracker.mayScrollToTail());

    // 5 is already within 8, so beginJump() leaves no jump in flight.
    TranscriptScrollTracker near;
    near.handleSample({5, true});
    near.beginJump();
    EXPECT_FALSE(near.jumpInFlight());

    // A drag during the jump ends it.
    TranscriptScrollTracker dragged;
    dragged.handleSample({300, true});
    dragged.beginJump();
    dragged.handlePhase(Phase::dragging);
    EXPECT_FALSE(dragged.jumpInFlight());
}

TEST(TranscriptScrollTrackerTest, ATranscriptShorterThanThePaneIsNeverScrolled)
{
    TranscriptScrollTracker tracker;
    // The second field says the content does not overflow. That alone rules out scrolling, even
    // though following is on at the end of the test.
    tracker.handleSample({0, false});
    EXPECT_FALSE(tracker.mayScrollToTail());
    EXPECT_FALSE(tracker.showJumpToLatest());
    tracker.resumeFollowingTail();
    EXPECT_TRUE(tracker.followTail());
}

} // namespace
} // namespace wyvra
