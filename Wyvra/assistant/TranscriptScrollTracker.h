#pragma once

namespace wyvra {

// What the scroll view reports: how far the end of the content lies below the visible area, and
// whether the content is taller than the view at all.
struct TranscriptScrollSample {
    double distanceFromTail = 0;
    bool overflows = false;
    friend bool operator==(const TranscriptScrollSample&, const TranscriptScrollSample&) = default;
};

// The scroll view's phases: at rest, a finger or the pointer down without movement yet, dragging,
// moving on after release (kinetic scrolling or a wheel's run), a programmatic animated scroll.
enum class TranscriptScrollPhase { idle, touching, dragging, coasting, animating };

// Tail following of the transcript: samples and phases in, decisions out. The transcript keeps
// its end in view while the user is within 36 points of it, stops as soon as a drag takes it
// further, offers the jump button once the tail is more than 120 points away, and never fights a
// drag or a jump that is under way. Plain state; the view turns its decisions into scrolls.
class TranscriptScrollTracker final {
public:
    static constexpr double nearTail = 36;
    static constexpr double jumpButtonDistance = 120;
    static constexpr double settle = 8;

    // What a handler asks of the view.
    struct Decision {
        bool scrollToTail = false;  // on the next turn of the main loop (scrollToBottomAsync)
        bool visibleChanged = false; // following or the jump button changed (animate 0.18 s)
    };

    bool followTail() const { return m_follow; }
    bool showJumpToLatest() const { return m_showJump; }
    double distance() const { return m_distance; }
    bool overflows() const { return m_overflows; }
    bool userScrolling() const { return m_userScrolling; }
    bool userMoved() const { return m_userMoved; }
    bool jumpInFlight() const { return m_jumpInFlight; }

    Decision handleSample(const TranscriptScrollSample& sample);
    Decision handlePhase(TranscriptScrollPhase phase);
    // Back to following, without animation (send, open or switch a chat, regenerate, stop).
    void resumeFollowingTail();
    // The jump button: follows again and marks the jump in flight when there is a way to go.
    void beginJump();
    // Whether a scroll to the tail may run now (deferred scrolls re-check this when they run).
    bool mayScrollToTail() const { return m_follow && !m_userScrolling && !m_jumpInFlight && m_overflows; }

private:
    bool setFollowTail(bool follow);

    bool m_follow = true;
    bool m_showJump = false;
    double m_distance = 0;
    bool m_overflows = false;
    bool m_userScrolling = false;
    bool m_userMoved = false;
    bool m_jumpInFlight = false;
};

} // namespace wyvra
