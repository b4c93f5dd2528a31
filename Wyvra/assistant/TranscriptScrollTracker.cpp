/*
 * Turns scroll samples and phases into two answers: whether to go to the tail, and whether
 * following or the jump button changed. Samples store the distance, which the phases then judge.
 * While the user scrolls, or a jump is under way, no sample asks for a scroll.
 */
#include "Wyvra/assistant/TranscriptScrollTracker.h"

#include <algorithm>

namespace wyvra {

bool TranscriptScrollTracker::setFollowTail(bool follow)
{
    // Not following at a distance of 80 shows no button, at 200 it does; following never shows it.
    const bool show = !follow && m_distance > jumpButtonDistance;
    if (follow == m_follow && show == m_showJump)
        return false;
    m_follow = follow;
    m_showJump = show;
    return true;
}

TranscriptScrollTracker::Decision TranscriptScrollTracker::handleSample(const TranscriptScrollSample& sample)
{
    Decision decision;
    m_distance = std::max(0.0, sample.distanceFromTail);
    m_overflows = sample.overflows;
    if (m_userScrolling) {
        // A press alone changes nothing; once moved, 36 or less from the tail follows again and
        // more stops it.
        if (m_userMoved)
            decision.visibleChanged = setFollowTail(m_distance <= nearTail);
        return decision;
    }
    if (m_jumpInFlight) {
        if (m_distance <= settle)
            m_jumpInFlight = false;
        return decision;
    }
    if (m_follow) {
        decision.scrollToTail = m_distance > settle;
        return decision;
    }
    // Reading: the button follows the distance, following does not resume here.
    decision.visibleChanged = setFollowTail(false);
    return decision;
}

TranscriptScrollTracker::Decision TranscriptScrollTracker::handlePhase(TranscriptScrollPhase phase)
{
    Decision decision;
    switch (phase) {
    case TranscriptScrollPhase::touching:
        m_userScrolling = true;
        break;
    case TranscriptScrollPhase::dragging:
    case TranscriptScrollPhase::coasting:
        m_userScrolling = true;
        m_userMoved = true;
        m_jumpInFlight = false;
        break;
    case TranscriptScrollPhase::animating:
        m_userScrolling = false;
        break;
    case TranscriptScrollPhase::idle: {
        const bool moved = m_userMoved;
        m_userScrolling = false;
        m_userMoved = false;
        m_jumpInFlight = false;
        // The flags are cleared first, but the remembered movement still decides whether the
        // resting place counts as the tail.
        if (moved)
            decision.visibleChanged = setFollowTail(m_distance <= nearTail);
        decision.scrollToTail = m_follow && m_distance > settle;
        break;
    }
    }
    return decision;
}

void TranscriptScrollTracker::resumeFollowingTail()
{
    m_follow = true;
    m_showJump = false;
    m_jumpInFlight = false;
}

void TranscriptScrollTracker::beginJump()
{
    resumeFollowingTail();
    // Within 8 points no jump is marked, as there is nothing to wait for.
    m_jumpInFlight = m_distance > settle;
}

} // namespace wyvra
