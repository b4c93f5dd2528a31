/*
 * Sends links through the application and checks where each one leads. The route() helper handles
 * one link, runs what was posted to the event loop, and gathers the visible effects (covers,
 * pending landings, notifications, logged service calls, the voice sheet) into a short text that
 * the tables compare. The application object lives on through a whole table, so the loops undo
 * what one link left behind before they try the next. Voice links have a table of their own,
 * because their result also depends on a dated request from the keyboard.
 */
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/shell/NotificationNames.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/Wyvra/shell/ShellFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScopedSetting.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

class DeepLinkRouter : public ShellFixture {
protected:
    // What the link led to, in one word: a landing ("share:<token>"), a main-view link
    // ("open:<link>"), "settings", "inbox", "wake", "voice", or "" for nothing.
    QString route(const QString& link)
    {
        // Must exist before the link is handled, because it has to be listening when the
        // notifications are posted.
        PostedNotifications posted({QString::fromLatin1(Notifications::wyvraOpenDeepLink),
                                    QString::fromLatin1(Notifications::wyvraOpenSettings)});
        seams.calls.clear();
        app().handleDeepLink(link);
        deliverPosted();
        QStringList what;
        // A landing may already be on screen or still be waiting in the queue; both give the same
        // words, so the result does not tell which it was.
        if (const auto& share = app().activeShare())
            what << u"share:"_s + share->id;
        if (const auto& session = app().activeSession())
            what << u"session:"_s + session->id;
        for (const PendingLanding& landing : app().pendingLandings())
            what << (landing.kind == PendingLanding::Kind::share ? u"share:"_s : u"session:"_s) + landing.token;
        for (qsizetype i = 0; i < posted.names.size(); ++i) {
            // Only two names are listened for, so whatever is not the settings notification is a
            // main-view link with the link as its object.
            if (posted.names[i] == QLatin1StringView(Notifications::wyvraOpenSettings))
                what << u"settings"_s;
            else
                what << u"open:"_s + posted.objects[i].toString();
        }
        if (seams.called(u"ShareInbox.importPass"_s))
            what << u"inbox"_s;
        if (seams.called(u"LLMService.loadIfDownloaded"_s))
            what << u"wake"_s;
        if (app().showFlowSession())
            what << u"voice"_s;
        // A link with two effects gives two words separated by a space, and so fails against a
        // table that expects one.
        return what.join(u' ');
    }

    // Fixes the site address that web links are matched against, so the table does not depend on
    // the environment it runs in.
    ScopedSetting web{"WYVRA_WEB_URL", QByteArray("https://wyvra.app")};
};

// An empty outcome means that the link must have none of the effects route() looks for.
struct Case {
    QString link;
    QString outcome;
};

} // namespace

TEST_F(DeepLinkRouter, SendsEachLinkWhereTheRouteTableSays)
{
    signInWithOnboardingDone();
    const Case cases[] = {
        {u"wyvra://share/abc123"_s, u"share:abc123"_s},
        {u"wyvra://session/inv9"_s, u"session:inv9"_s},
        {u"wyvra://share"_s, u""_s},                          // no token
        {u"wyvra://share/"_s, u""_s},
        {u"wyvra://share//tok"_s, u"share:tok"_s},            // empty segments do not count
        {u"wyvra://share/a%20b"_s, u"share:a b"_s},           // decoded as a path segment
        {u"https://wyvra.app/share/web1"_s, u"share:web1"_s},
        {u"https://www.wyvra.app/session/web2"_s, u"session:web2"_s},
        {u"http://wyvra.app//share//web3"_s, u"share:web3"_s},
        {u"https://wyvra.app/settings"_s, u""_s},             // web links carry landings only
        {u"https://evil.example/share/x"_s, u""_s},
        {u"https://WYVRA.app/share/x"_s, u""_s},              // hosts are compared as written
        {u"ftp://wyvra.app/share/x"_s, u""_s},
        {u"WYVRA://share/x"_s, u""_s},                        // so is the scheme
        {u"wyvra://ask?q=hi"_s, u"open:wyvra://ask?q=hi"_s},
        {u"wyvra://new-note"_s, u"open:wyvra://new-note"_s},
        {u"wyvra://assistant"_s, u"open:wyvra://assistant"_s},
        {u"wyvra://studio/x"_s, u"open:wyvra://studio/x"_s},
        {u"wyvra://Ask"_s, u""_s},                            // not an allowed host as written
        {u"wyvra://settings"_s, u"settings"_s},
        {u"wyvra://share-inbox"_s, u"inbox"_s},
        {u"wyvra://"_s, u"wake"_s},
        {u"wyvra:"_s, u"wake"_s},
        {u"wyvra://unknown"_s, u""_s},
        {u"not a link"_s, u""_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(c.link), c.outcome) << c.link.toStdString();
        // A cover left open would be reported again by route() for the next link.
        if (app().activeShare())
            app().shareCoverDismissed();
        if (app().activeSession())
            app().sessionCoverDismissed();
        // Moves the fixture's delays on by two seconds, so work that one link put off does not
        // surface during the next row.
        delays.advance(std::chrono::seconds(2));
    }
}

TEST_F(DeepLinkRouter, ShowsTheSplashUntilALinkShowsSomething)
{
    signInWithOnboardingDone();
    // Goes first, because once the ask link has hidden the splash this check could no longer tell
    // the two apart.
    route(u"wyvra://settings"_s);
    EXPECT_TRUE(app().showSplash()) << "settings alone leave the splash";
    route(u"wyvra://ask"_s);
    EXPECT_FALSE(app().showSplash());
}

TEST_F(DeepLinkRouter, KeepsAMainViewLinkForAMainViewThatIsNotThereYet)
{
    signInWithOnboardingDone();
    route(u"wyvra://studio"_s);
    // No main view exists in this test to take the link, so the route is kept along with the time
    // it was stored.
    const auto stored = PendingRoutes::pendingDeepLink();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value.toString(), u"wyvra://studio"_s);
    // Exact equality works because the test clock moves only when a test advances it.
    EXPECT_EQ(stored->storedAt, platform::Clock::now());
}

TEST_F(DeepLinkRouter, ShareInboxWhileSignedOutHidesTheSplashAndImportsNothing)
{
    EXPECT_EQ(route(u"wyvra://share-inbox"_s), u""_s);
    // The splash goes away although nothing is imported, so a signed-out user is not left looking
    // at it.
    EXPECT_FALSE(app().showSplash());
}

TEST_F(DeepLinkRouter, BareLinkTellsTheKeyboardTheApplicationRuns)
{
    int acks = 0;
    auto& notify = platform::NotifyCenter::shared();
    // Registered before the link is routed, so the acknowledgement cannot be missed.
    const auto token = notify.observe(QString::fromLatin1(WyvraDataService::aiAckNotification), nullptr, [&] { ++acks; });
    route(u"wyvra://"_s);
    EXPECT_TRUE(waitUntil([&] { return acks == 1; }));
    EXPECT_TRUE(seams.called(u"LLMService.loadIfDownloaded"_s));
    // The callback refers to a local counter and would dangle if it stayed registered after the
    // test returned.
    notify.stopObserving(token);
}

TEST_F(DeepLinkRouter, OpensSharedLinksTheMainViewPostsAsURLs)
{
    signInWithOnboardingDone();
    // Called for its effect alone: the application has to exist before the posts below, or nobody
    // would be listening for them.
    app();
    Notifications::post(Notifications::wyvraOpenSharedLink, QUrl(u"wyvra://session/s1"_s));
    // The payload is text and not a QUrl, so it is ignored even though it reads like a valid share
    // link; the empty queue below confirms it.
    Notifications::post(Notifications::wyvraOpenSharedLink, u"wyvra://share/not-a-url"_s);
    ASSERT_TRUE(app().activeSession());
    EXPECT_EQ(app().activeSession()->id, u"s1"_s);
    EXPECT_TRUE(app().pendingLandings().isEmpty());
}

// A link alone never switches the microphone on: only a fresh request the keyboard left does.
TEST_F(DeepLinkRouter, VoiceLinksStartDictationOnlyForAFreshKeyboardRequest)
{
    struct VoiceCase {
        QString link;
        std::optional<double> requestAge; // seconds; none: no request
        bool starts;
        bool requestRemains;
    };
    // A request counts as fresh up to two minutes: 119 seconds starts dictation and 121 does not.
    // A voice link uses up the request whether it starts or not, while the web link never reaches
    // the voice route and leaves it in place.
    const VoiceCase cases[] = {
        {u"wyvra://voice-capture"_s, 119, true, false},
        {u"wyvra://voice-permission"_s, 119, true, false},
        {u"wyvra://voice-permission"_s, 121, false, false},
        {u"wyvra://voice-capture"_s, std::nullopt, false, false},
        {u"wyvra://voice-capture?from=widget"_s, std::nullopt, false, false},
        {u"wyvra://voice-capture?from=widget"_s, 300, false, false},
        {u"wyvra://voice-capture"_s, -600, false, false}, // dated in the future: not the keyboard's
        {u"https://wyvra.app/voice-capture"_s, 10, false, true},
    };
    for (const VoiceCase& c : cases) {
        // Needed between rows, because a request may survive a row, as it does after the web link.
        WyvraDataService::clearVoiceCaptureRequest();
        // Ages are subtracted from now: 119 gives a time 119000 ms in the past, while -600 turns
        // into ten minutes in the future.
        if (c.requestAge)
            WyvraDataService::setVoiceCaptureRequest({platform::Clock::now().addMSecs(qint64(-*c.requestAge * 1000)), u"en"_s});
        const QString outcome = route(c.link);
        // Compares the whole text, so a link that opened the voice sheet and also did something
        // else would not count as a start.
        EXPECT_EQ(outcome == u"voice"_s, c.starts) << c.link.toStdString() << " " << outcome.toStdString();
        EXPECT_EQ(WyvraDataService::voiceCaptureRequest().has_value(), c.requestRemains) << c.link.toStdString();
        EXPECT_EQ(seams.called(u"VoiceSessionManager.beginIntentSession"_s), c.starts) << c.link.toStdString();
        // Closes the sheet, which route() would otherwise report as "voice" for the next row as
        // well.
        app().flowSessionClosed();
    }
}

} // namespace wyvra::testing
