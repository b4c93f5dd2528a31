/*
 * Checks what the application does when it becomes active, goes to the background or shows its
 * main view. The service fakes append their calls to seams.calls, while clock and active let a
 * test choose the time and the application's state. Some steps run inside handleScenePhase and
 * others are posted to the event loop, so a test compares the direct calls first and then runs
 * deliverPosted() before looking for the rest. The last fixture separately checks the keys under
 * which review moments are stored.
 */
#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/shell/ReviewPromptCoordinator.h"
#include "tests/Wyvra/shell/ShellFixture.h"
#include "tests/support/EventLoopWait.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

class BecomingActive : public ShellFixture {
protected:
    // The calls one activation makes synchronously, with the stand-ins' names.
    QStringList activate()
    {
        // Cleared first, so the returned list belongs to this activation alone, whatever setup or
        // an earlier one has logged.
        seams.calls.clear();
        app().handleScenePhase(WyvraApp::ScenePhase::active);
        return seams.calls;
    }
    // Backdates the request: an age of 5 stores a time 5000 ms before the test clock's now.
    void requestDictation(double ageSeconds)
    {
        WyvraDataService::setVoiceCaptureRequest(
            {platform::Clock::now().addMSecs(qint64(-ageSeconds * 1000)), u"en"_s});
    }
};

} // namespace

TEST_F(BecomingActive, SignedInRunsEveryStepInOrder)
{
    signInWithOnboardingDone();
    // Leaves a background task running, as if a keyboard answer were still under way, so the
    // checks below can show that the activation ends it and resets the handle.
    LLMService::shared().keyboardBgTask = platform::BackgroundTasks::shared().begin(u"keyboard answer"_s);
    const QStringList calls = activate();
    EXPECT_EQ(LLMService::shared().keyboardBgTask, platform::BackgroundTasks::invalidTask);
    EXPECT_FALSE(platform::BackgroundTasks::shared().running().contains(u"keyboard answer"_s));
    EXPECT_EQ(calls, (QStringList{u"ActivityTracker.track:app_foreground"_s, u"WordListDownloader.runIfNeeded"_s,
                                  u"PushService.refreshToken"_s, u"LocationPrewarmer.prewarm:1800"_s}));
    EXPECT_TRUE(WritingHelperKeeper::hasKeeperTimer()) << "the onboarding is done: the helper is kept";
    // The import is marked as running before its pass has started; the pass itself appears only
    // after deliverPosted().
    EXPECT_TRUE(ShareInboxImport::shared().isImporting);
    ASSERT_TRUE(deliverPosted());
    EXPECT_TRUE(seams.called(u"ShareInbox.importPass"_s));
    EXPECT_TRUE(seams.called(u"SpeechService.requestAuthorization"_s));
}

TEST_F(BecomingActive, SignedOutSkipsTheSignedInStepsAndLeavesTheHelperAlone)
{
    const QStringList calls = activate();
    // These two calls do not depend on an account; the push token and the location step are
    // missing here because nobody is signed in.
    EXPECT_EQ(calls, (QStringList{u"ActivityTracker.track:app_foreground"_s, u"WordListDownloader.runIfNeeded"_s}));
    EXPECT_FALSE(WritingHelperKeeper::hasKeeperTimer());
    ASSERT_TRUE(deliverPosted());
    EXPECT_FALSE(seams.called(u"ShareInbox.importPass"_s));
    EXPECT_FALSE(seams.called(u"SpeechService.requestAuthorization"_s));
}

TEST_F(BecomingActive, BeforeTheOnboardingIsDoneTheHelperIsNotTouched)
{
    // Signs in without completing the onboarding, so of the two conditions for keeping the helper
    // just one is met.
    signInAs(account(), makeToken());
    activate();
    EXPECT_FALSE(WritingHelperKeeper::hasKeeperTimer());
}

TEST_F(BecomingActive, TheAppConfigurationIsAskedForAtMostEveryFiveMinutes)
{
    auto& config = backend.on("GET", QString::fromLatin1(WyvraDataService::appConfigPath))
                       .reply(200, R"({"schema":1,"killSwitches":[]})");
    activate();
    ASSERT_TRUE(waitUntil([&] { return config.hits() == 1; }));
    // 299 seconds stay under the limit of 300, and the 2 added below make 301. The middle
    // activation must not restart the interval, or the last one would come only 2 seconds into it
    // and ask for nothing.
    clock->advance(299);
    activate();
    // Waits in real time, because a request that should not be sent needs a chance to arrive
    // before its absence means anything.
    EXPECT_FALSE(waitUntil([&] { return config.hits() > 1; }, std::chrono::milliseconds(300)));
    clock->advance(2);
    activate();
    EXPECT_TRUE(waitUntil([&] { return config.hits() == 2; }));
}

TEST_F(BecomingActive, TwoActivationsStartTheShareInboxImportOnce)
{
    signInWithOnboardingDone();
    activate();
    // Arrives before the posted pass has run, so it is noted as a request and starts no second
    // import.
    activate();
    EXPECT_TRUE(ShareInboxImport::shared().importRequested);
    ASSERT_TRUE(deliverPosted());
    EXPECT_EQ(seams.count(u"ShareInbox.importPass"_s), 1)
        << "the second request came before the pass began, so that pass covers it";
    EXPECT_FALSE(ShareInboxImport::shared().isImporting);
}

TEST_F(BecomingActive, AKeyboardRequestOpensTheSheetOnlyWhileFresh)
{
    // The ages lie on either side of the two-minute limit: 119 seconds opens the sheet and 121
    // does not. The request is gone afterwards in both cases, so a stale one cannot fire later.
    for (const auto& [age, opens] : {std::pair{119.0, true}, std::pair{121.0, false}}) {
        requestDictation(age);
        const QStringList calls = activate();
        EXPECT_EQ(app().showFlowSession(), opens) << age;
        EXPECT_EQ(calls.contains(u"VoiceSessionManager.beginIntentSession"_s), opens) << age;
        EXPECT_FALSE(WyvraDataService::voiceCaptureRequest()) << "consumed or discarded";
        // Closes the sheet, since one left open by the first age would make the second look as if
        // it had opened too.
        app().flowSessionClosed();
    }
}

TEST_F(BecomingActive, AFlowSessionPreferenceStartsAContinuousSession)
{
    // The preference must be set before the activation, which is when the kind of session is
    // chosen.
    WyvraDataService::setVoiceFlowSessionEnabled(true);
    requestDictation(5);
    EXPECT_TRUE(activate().contains(u"VoiceSessionManager.onMain"_s));
}

TEST_F(BecomingActive, ADictationLinkWhileInactiveStartsOnceWhenActive)
{
    // While the application is inactive the link opens the sheet, but the session's start is put
    // off and remembered as pending.
    active = false;
    requestDictation(5);
    app().handleDeepLink(u"wyvra://voice-capture"_s);
    EXPECT_TRUE(app().showFlowSession());
    EXPECT_TRUE(app().pendingFlowSessionStart());
    EXPECT_TRUE(VoiceSessionManager::shared().launchedForVoice);
    EXPECT_FALSE(seams.called(u"VoiceSessionManager.beginIntentSession"_s));

    active = true;
    const QStringList calls = activate();
    // There are two grounds to start here, the pending link and the activation itself; the count
    // makes sure they lead to one session and not two.
    EXPECT_EQ(calls.count(u"VoiceSessionManager.beginIntentSession"_s), 1);
    EXPECT_FALSE(app().pendingFlowSessionStart());
}

TEST_F(BecomingActive, GoingToTheBackgroundRecordsItFlushesAndClosesTheSheet)
{
    requestDictation(5);
    activate();
    ASSERT_TRUE(app().showFlowSession());
    seams.calls.clear();
    app().handleScenePhase(WyvraApp::ScenePhase::background);
    // The event is tracked before the flush, so the flush can include it.
    EXPECT_EQ(seams.calls, (QStringList{u"ActivityTracker.track:app_background"_s, u"ActivityTracker.flush"_s}));
    EXPECT_FALSE(app().showFlowSession());
}

TEST_F(BecomingActive, TheVoicePermissionIsAskedOncePerInstallationWhileUndecided)
{
    signInWithOnboardingDone();
    struct Case {
        SpeechService::AuthState permission;
        bool alreadyAsked;
        bool asks;
    };
    // The prompt needs both an undecided permission and no earlier request; failing either one is
    // enough to skip it.
    const Case cases[] = {
        {SpeechService::AuthState::undetermined, false, true},
        {SpeechService::AuthState::undetermined, true, false},
        {SpeechService::AuthState::denied, false, false},
        {SpeechService::AuthState::authorized, false, false},
    };
    for (const Case& c : cases) {
        seams.calls.clear();
        shell.m_speech.permission = c.permission;
        WyvraDataService::setVoicePermissionStartupRequested(c.alreadyAsked);
        app().requestVoicePermissionAtStartup();
        ASSERT_TRUE(deliverPosted());
        EXPECT_EQ(seams.called(u"SpeechService.requestAuthorization"_s), c.asks);
        // The flag ends up set in all four cases, also where no prompt appeared, so a permission
        // that becomes undecided later does not bring the startup prompt back.
        EXPECT_TRUE(WyvraDataService::voicePermissionStartupRequested());
    }
}

TEST_F(BecomingActive, TheMainViewLoadsModelsUnlessItCameUpForDictation)
{
    signInWithOnboardingDone();
    app().mainViewAppeared();
    ASSERT_TRUE(deliverPosted());
    // The preference sync happens in both halves of this test. Waiting for it gives the model
    // loads time to show up, which makes their absence in the second half meaningful.
    ASSERT_TRUE(waitUntil([&] { return seams.called(u"UsageTelemetry.syncPreferences"_s); }));
    EXPECT_TRUE(seams.called(u"LLMService.downloadAndLoad"_s));
    EXPECT_TRUE(seams.called(u"ImageGenerationService.loadModelIfDownloaded"_s));

    seams.calls.clear();
    // A fresh request left by the keyboard is what makes the next appearance count as coming up
    // for dictation.
    requestDictation(5);
    app().mainViewAppeared();
    ASSERT_TRUE(deliverPosted());
    ASSERT_TRUE(waitUntil([&] { return seams.called(u"UsageTelemetry.syncPreferences"_s); }));
    EXPECT_FALSE(seams.called(u"LLMService.downloadAndLoad"_s));
    EXPECT_FALSE(seams.called(u"ImageGenerationService.loadModelIfDownloaded"_s));
}

// Needs the stores but not the application shell, so it builds on the plain app-group fixture.
class ReviewPrompt : public AppGroupFixture {};

TEST_F(ReviewPrompt, RecordsTheMomentPerBareUserId)
{
    auto& coordinator = ReviewPromptCoordinator::shared();
    coordinator.recordPendingMoment(u"sticker_share"_s);
    EXPECT_EQ(standardDefaults().string(u"wyvra_review_pending_moment_anon"_s), u"sticker_share"_s);

    WyvraDataService::setCurrentUserId(u"abc"_s);
    coordinator.recordPendingMoment(u"first"_s);
    // A later moment replaces the earlier one under the same key, so "first" is gone afterwards.
    coordinator.recordPendingMoment(u"sticker_share"_s);
    EXPECT_EQ(standardDefaults().string(u"wyvra_review_pending_moment_abc"_s), u"sticker_share"_s);
    // The key ends in the user id as it stands, here "abc", or in "anon" when nobody is signed in;
    // a prefixed form such as "uabc" must not appear.
    EXPECT_FALSE(standardDefaults().object(u"wyvra_review_pending_moment_uabc"_s).isValid());
}

} // namespace wyvra::testing
