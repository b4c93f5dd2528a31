// Share and invitation landings: queued, shown one at a time when the application is ready, put
// back when their cover did not come on screen.
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/shell/WyvraApp.h"
#include "platform/defaults/Defaults.h"

namespace wyvra {

void WyvraApp::enqueueLanding(PendingLanding::Kind kind, const QString& token)
{
    // A token already on screen is ignored whichever kind it arrives as, since just the id is
    // compared.
    if ((m_activeShare && m_activeShare->id == token) || (m_activeSession && m_activeSession->id == token))
        return;
    const PendingLanding landing{kind, token};
    if (m_pendingLandings.contains(landing))
        return;
    m_pendingLandings.append(landing);
    // With five waiting, a sixth makes the size 6 and the oldest is dropped, so the newest links
    // win.
    if (m_pendingLandings.size() > maxPendingLandings)
        m_pendingLandings.removeFirst();
    presentNextLanding();
}

void WyvraApp::presentNextLanding()
{
    if (isReady() && !m_activeShare && !m_activeSession && !m_pendingLandings.isEmpty()) {
        if (isPresentingModal()) {
            scheduleLandingRetry();
        } else {
            const PendingLanding landing = m_pendingLandings.takeFirst();
            setShowSplash(false);
            // Forgets the previous report, so reopening the same token must be confirmed by
            // landingShown() anew.
            m_shownLandingToken.reset();
            setCover(landing.kind, ShareLinkToken{landing.token});
            after(verificationDelay, [this, landing] { verifyLandingShown(landing.kind, landing.token, 1); });
        }
    }
    settleLandings();
}

// Checks run 1.5 s apart. While a modal window is up, attempts 1 and 2 wait again, so the third
// check, about 4.5 s after presenting, is the last.
void WyvraApp::verifyLandingShown(PendingLanding::Kind kind, const QString& token, int attempt)
{
    if (m_shownLandingToken == token)
        return;
    if (attempt <= verificationAttempts && isPresentingModal()) {
        after(verificationDelay, [this, kind, token, attempt] { verifyLandingShown(kind, token, attempt + 1); });
        return;
    }
    const auto& slot = kind == PendingLanding::Kind::session ? m_activeSession : m_activeShare;
    // The cover was closed or replaced in the meantime, so there is nothing to put back.
    if (!slot || slot->id != token)
        return;
    setCover(kind, std::nullopt);
    // Goes to the front, so it keeps its turn ahead of links that arrived later.
    m_pendingLandings.prepend(PendingLanding{kind, token});
    scheduleLandingRetry();
    settleLandings();
}

void WyvraApp::scheduleLandingRetry()
{
    // One retry timer at a time, however many callers ask.
    if (m_landingRetryScheduled)
        return;
    m_landingRetryScheduled = true;
    after(retryDelay, [this] {
        m_landingRetryScheduled = false;
        if (isActive())
            presentNextLanding();
    });
}

// Recomputes the in-flight flag and posts the settled notification when it falls from true to
// false. A cover on screen sets it; without one, a queue counts only while the application is
// ready. If the flag rises because links are waiting, nothing is posted.
void WyvraApp::settleLandings()
{
    bool& inFlight = s_landingsInFlight;
    if (m_activeShare || m_activeSession) {
        inFlight = true;
        return;
    }
    if (isReady()) {
        const bool waiting = !m_pendingLandings.isEmpty();
        if (waiting == inFlight)
            return;
        inFlight = waiting;
        if (waiting)
            return;
    } else {
        if (!inFlight)
            return;
        inFlight = false;
    }
    Notifications::post(Notifications::wyvraLandingsSettled);
}

void WyvraApp::landingShown(const QString& token)
{
    m_shownLandingToken = token;
}

void WyvraApp::shareCoverDismissed()
{
    setCover(PendingLanding::Kind::share, std::nullopt);
    presentNextLanding();
}

void WyvraApp::sessionCoverDismissed()
{
    setCover(PendingLanding::Kind::session, std::nullopt);
    // Settles at once, so the flag is right during the pause: it stays true if more landings wait,
    // otherwise listeners are told now.
    settleLandings();
    after(sessionCoverDismissalPause, [this] { presentNextLanding(); });
}

void WyvraApp::authenticationChanged(bool signedIn)
{
    if (signedIn) {
        presentNextLanding();
        return;
    }
    // The queue is emptied before settling, so nothing queued under the old sign-in is shown to
    // the next user.
    m_pendingLandings.clear();
    setCover(PendingLanding::Kind::share, std::nullopt);
    setCover(PendingLanding::Kind::session, std::nullopt);
    settleLandings();
    MainView::clearPendingHandOvers();
    // The share links this device created belong to the user who signed out.
    platform::Defaults::standard()->remove(QStringLiteral("wyvra_sent_share_links"));
}

void WyvraApp::onboardingChanged(bool completed)
{
    if (!completed)
        return;
    // Links queued during onboarding begin to count as in flight now, although the first cover
    // comes 600 ms later.
    settleLandings();
    after(onboardingCompletionPause, [this] { presentNextLanding(); });
}

} // namespace wyvra
