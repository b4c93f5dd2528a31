/*
 * Checks how links to shares and sessions wait in a queue and reach the screen one after the
 * other. Landings are held back while the user is signed out, the onboarding is unfinished or a
 * modal is up; they are retried by timer, put back when their cover never appeared, and dropped at
 * sign-out. The fixture turns landings into "kind:token" strings, so that queue and screen can be
 * compared as plain text. Tests set modalUp and active to shape the surroundings and move time
 * with delays.advance, so the order of those steps decides what a retry finds.
 */
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "tests/Wyvra/shell/ShellFixture.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::testing {

namespace {

class PendingLandings : public ShellFixture {
protected:
    // The kind is part of the text because a share and a session may carry the same token.
    static QString describe(const PendingLanding& landing)
    {
        return (landing.kind == PendingLanding::Kind::share ? u"share:"_s : u"session:"_s) + landing.token;
    }
    QStringList queue() { return describeAll(app().pendingLandings()); }
    static QStringList describeAll(const QList<PendingLanding>& landings)
    {
        QStringList out;
        for (const auto& landing : landings)
            out << describe(landing);
        return out;
    }
    // Empty when neither cover is up. The share is asked first, so it would hide a session that
    // was active at the same time.
    QString onScreen()
    {
        if (app().activeShare())
            return u"share:"_s + app().activeShare()->id;
        if (app().activeSession())
            return u"session:"_s + app().activeSession()->id;
        return {};
    }
    // The landing's view came on screen, and then the user closed it.
    void showAndClose()
    {
        // Needs a landing on screen: with neither kind active, the session would be dereferenced
        // while empty. Reporting it as shown comes before the dismissal, as it would for a real
        // view.
        app().landingShown(app().activeShare() ? app().activeShare()->id : app().activeSession()->id);
        if (app().activeShare())
            app().shareCoverDismissed();
        else
            app().sessionCoverDismissed();
    }

    // Listens from the construction of the fixture, so a post at any step of a test is counted.
    PostedNotifications settled{{QString::fromLatin1(Notifications::wyvraLandingsSettled)}};
};

} // namespace

TEST_F(PendingLandings, TheSameLinkTwiceIsShownOnce)
{
    signInWithOnboardingDone();
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    app().enqueueLanding(PendingLanding::Kind::session, u"t1"_s); // same token text, other kind
    EXPECT_EQ(onScreen(), u"share:t1"_s);
    // Neither the repeated share nor the session with the same token was queued behind the cover.
    EXPECT_TRUE(queue().isEmpty());

    modalUp = true; // the next ones wait in the queue
    app().enqueueLanding(PendingLanding::Kind::share, u"t2"_s);
    app().enqueueLanding(PendingLanding::Kind::share, u"t2"_s);
    // Repeats are caught inside the queue as well: two requests for t2 leave one entry.
    EXPECT_EQ(queue(), QStringList{u"share:t2"_s});
}

TEST_F(PendingLandings, LinksWhileSignedOutKeepTheFiveNewestAndShowThemInOrderAfterSignIn)
{
    // Odd numbers become shares and even ones sessions. Of t1 to t7 the queue keeps five, so the
    // two oldest, t1 and t2, fall out and t3 to t7 remain.
    for (int i = 1; i <= 7; ++i)
        app().enqueueLanding(i % 2 ? PendingLanding::Kind::share : PendingLanding::Kind::session, u"t%1"_s.arg(i));
    EXPECT_EQ(queue(), (QStringList{u"share:t3"_s, u"session:t4"_s, u"share:t5"_s, u"session:t6"_s, u"share:t7"_s}));
    EXPECT_EQ(onScreen(), u""_s);
    EXPECT_FALSE(WyvraApp::landingsInFlight()) << "nothing is in flight while the application is not ready";

    signInAs(account(), makeToken());
    EXPECT_EQ(onScreen(), u""_s) << "the onboarding comes first";
    OnboardingFlag::shared().set(true);
    EXPECT_EQ(onScreen(), u""_s);
    // Finishing the onboarding does not present anything at once; the first landing is expected
    // within these 600 ms.
    delays.advance(600ms);

    QStringList shown;
    // One landing is closed per pass. The loop ends when nothing has followed after the pause,
    // which means the queue has run dry.
    while (!onScreen().isEmpty()) {
        shown << onScreen();
        showAndClose();
        delays.advance(1000ms); // the pause after an invitation closes
    }
    EXPECT_EQ(shown, (QStringList{u"share:t3"_s, u"session:t4"_s, u"share:t5"_s, u"session:t6"_s, u"share:t7"_s}));
}

TEST_F(PendingLandings, SigningOutBeforeTheyAreShownDropsThem)
{
    signInAs(account(), makeToken()); // onboarding still to do
    // Sign-out has to clear more than the queue, so a stored value and a pending deep link are
    // planted here and must be gone afterwards.
    standardDefaults().setData(u"wyvra_sent_share_links"_s, "[]");
    PendingRoutes::setPendingDeepLink(u"wyvra://ask"_s, platform::Clock::now());
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_TRUE(queue().isEmpty());
    EXPECT_FALSE(PendingRoutes::pendingDeepLink());
    EXPECT_FALSE(standardDefaults().object(u"wyvra_sent_share_links"_s).isValid());
}

TEST_F(PendingLandings, ALinkUnderAnotherSheetWaitsAndIsRetriedEveryOneAndAHalfSeconds)
{
    signInWithOnboardingDone();
    modalUp = true;
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    EXPECT_EQ(onScreen(), u""_s);
    EXPECT_TRUE(WyvraApp::landingsInFlight()) << "queued while ready: other screens hold back";
    // The retries fall at 1.5 s and 3 s, and both find the modal still up. The one at 4.5 s, after
    // it has closed, presents the landing.
    delays.advance(1500ms);
    delays.advance(1500ms);
    EXPECT_EQ(onScreen(), u""_s);
    modalUp = false;
    delays.advance(1500ms);
    EXPECT_EQ(onScreen(), u"share:t1"_s);
}

TEST_F(PendingLandings, ARetryThatFallsInTheBackgroundIsDropped)
{
    signInWithOnboardingDone();
    modalUp = true;
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    modalUp = false;
    // The modal is already gone when the retry fires, so being in the background is the one thing
    // left to hold the landing back.
    active = false;
    delays.advance(1500ms);
    EXPECT_EQ(onScreen(), u""_s);
    // The retry is dropped, not the landing: no timer is left, yet t1 can still be presented
    // below.
    EXPECT_EQ(delays.pending(), 0u);
    active = true;
    app().presentNextLanding(); // becoming active does this
    EXPECT_EQ(onScreen(), u"share:t1"_s);
}

TEST_F(PendingLandings, ACoverThatNeverCameOnScreenGoesBackToTheFrontOfTheQueue)
{
    signInWithOnboardingDone();
    app().enqueueLanding(PendingLanding::Kind::session, u"t1"_s);
    // Raised only after the session became active. Its view never reports landingShown, so the
    // checks at 1.5 s, 3 s and 4.5 s treat it as not yet seen.
    modalUp = true;
    app().enqueueLanding(PendingLanding::Kind::share, u"t2"_s);
    EXPECT_EQ(onScreen(), u"session:t1"_s);
    delays.advance(1500ms); // first check: a modal is up, look again
    delays.advance(1500ms); // second check: again
    EXPECT_EQ(onScreen(), u"session:t1"_s);
    delays.advance(1500ms); // third check: put back
    EXPECT_EQ(onScreen(), u""_s);
    // The session returns ahead of t2, which was already waiting, so the order of arrival is kept.
    EXPECT_EQ(queue(), (QStringList{u"session:t1"_s, u"share:t2"_s}));
    EXPECT_TRUE(WyvraApp::landingsInFlight());
    modalUp = false;
    delays.advance(1500ms);
    EXPECT_EQ(onScreen(), u"session:t1"_s);
}

TEST_F(PendingLandings, ACoverThatCameOnScreenStays)
{
    signInWithOnboardingDone();
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    app().landingShown(u"t1"_s);
    // Ten seconds reach well past the third check at 4.5 s, where the test above sees an
    // unconfirmed cover put back.
    delays.advance(10s);
    EXPECT_EQ(onScreen(), u"share:t1"_s);
}

TEST_F(PendingLandings, SettledIsPostedOnceWhenTheLastCoverCloses)
{
    signInWithOnboardingDone();
    app().enqueueLanding(PendingLanding::Kind::share, u"t1"_s);
    app().enqueueLanding(PendingLanding::Kind::share, u"t2"_s);
    EXPECT_TRUE(WyvraApp::landingsInFlight());
    showAndClose(); // t2 moves from the queue to the screen: not settled
    EXPECT_TRUE(settled.names.isEmpty());
    EXPECT_EQ(onScreen(), u"share:t2"_s);
    showAndClose();
    EXPECT_EQ(settled.names.size(), 1);
    EXPECT_FALSE(WyvraApp::landingsInFlight());
}

TEST_F(PendingLandings, ARestoredSessionWithTheOnboardingAlreadyDoneGoesStraightToTheMainView)
{
    signInAs(account(), makeToken());
    EXPECT_FALSE(app().hasCompletedOnboarding());
    // Written straight to the defaults and not through OnboardingFlag. The application is expected
    // to have picked the value up once the notification is posted.
    standardDefaults().setBool(u"hasCompletedOnboarding"_s, true);
    Notifications::post(Notifications::wyvraStoredSessionRestored);
    EXPECT_TRUE(app().hasCompletedOnboarding());
}

} // namespace wyvra::testing
