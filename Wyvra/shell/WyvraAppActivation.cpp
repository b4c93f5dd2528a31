// Becoming active, going to the background, and the keyboard's dictation requests.
#include "Wyvra/appgroup/AppConfig.h"
#include "Wyvra/appgroup/AppLanguageOverride.h"
#include "Wyvra/appgroup/BackendModels.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/core/GifApi.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/integrations/LocationPrewarmer.h"
#include "Wyvra/keyboard/WordListDownloader.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/shell/ReviewPromptCoordinator.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "Wyvra/shell/WyvraApp.h"
#include "Wyvra/telemetry/ActivityTracker.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "platform/defaults/Defaults.h"
#include "platform/network/UrlSession.h"
#include "platform/tasks/BackgroundTasks.h"
#include "platform/time/Clock.h"

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The keyboard's request, when there is one, and whether it is younger than the freshness limit.
bool isFresh(const WyvraDataService::VoiceCaptureRequest& request)
{
    // Positive when the request lies in the past. A request 119.5 s old is fresh and one exactly
    // 120 s old is not; a timestamp ahead of the clock gives a negative age and is refused too.
    const double age = request.timestamp.msecsTo(platform::Clock::now()) / 1000.0;
    return age >= 0 && age < WyvraApp::keyboardRequestFreshnessSeconds;
}

} // namespace

// Going to the background closes down and returns, the inactive phase does nothing, and becoming
// active runs the whole sequence below.
void WyvraApp::handleScenePhase(ScenePhase phase)
{
    if (phase == ScenePhase::background) {
        ActivityTracker::shared().track(u"app_background"_s, std::nullopt, {});
        ActivityTracker::shared().flush();
        InAppNotificationStore::shared().stopPolling();
        setShowFlowSession(false);
        return;
    }
    if (phase != ScenePhase::active)
        return;

    if (!m_activatedOnce) {
        m_activatedOnce = true;
        ReviewPromptCoordinator::shared();
    }

    auto& llm = LLMService::shared();
    if (llm.keyboardBgTask != platform::BackgroundTasks::invalidTask) {
        platform::BackgroundTasks::shared().end(llm.keyboardBgTask);
        // Reset after ending, so the next activation does not end the same background task a
        // second time.
        llm.keyboardBgTask = platform::BackgroundTasks::invalidTask;
    }
    ActivityTracker::shared().track(u"app_foreground"_s, std::nullopt, {});
    // Passing false marks this as a check that does not come from the keeper's own timer.
    if (m_hasCompletedOnboarding)
        WritingHelperKeeper::keepAlive(false);
    AuthService::shared().retryLockedSessionRestore();
    // Posted rather than called, so the refresh begins after this handler has returned.
    startTask([] { WyvraDataService::refreshAppConfig(platform::UrlSession::shared()); });
    WyvraDataService::applyAppLanguageOverride();
    WordListDownloader::shared().runIfNeeded();
    // A landing retry that fires while the application is inactive does nothing, so queued
    // landings are picked up again here.
    presentNextLanding();

    if (isAuthenticated()) {
        startTask([] { AuthService::shared().refreshSession(); });
        startShareInboxImport();
        PushService::shared().refreshToken();
        if (m_hasCompletedOnboarding)
            InAppNotificationStore::shared().startPolling(); // the main view is up
        startTask([] { BackendClient::refreshGifStatus(); });
        LocationPrewarmer::shared().prewarm(locationFreshnessSeconds);
        requestVoicePermissionAtStartup();
    }

    if (m_pendingFlowSessionStart) {
        // Cleared before dictation starts, so one deferred request leads to one start.
        m_pendingFlowSessionStart = false;
        startDictation();
    }
    // Runs after the deferred start: if the dictation session is already showing,
    // startKeyboardVoiceCapture() returns without starting another.
    checkKeyboardVoiceRequest();
}

// A request past the limit is removed at once, so later activations do not have to judge it again.
void WyvraApp::checkKeyboardVoiceRequest()
{
    const auto request = WyvraDataService::voiceCaptureRequest();
    if (!request)
        return;
    if (isFresh(*request))
        startKeyboardVoiceCapture();
    else
        WyvraDataService::clearVoiceCaptureRequest();
}

void WyvraApp::startKeyboardVoiceCapture()
{
    // Returns before the stored request is touched, so a request arriving during an open session
    // is not cleared here.
    if (m_showFlowSession)
        return;
    setShowSplash(false);
    // Removed before dictation begins, so the next check cannot start the same request again.
    WyvraDataService::clearVoiceCaptureRequest();
    setShowFlowSession(true);
    VoiceSessionManager::shared().launchedForVoice = true;
    // When the application is not in front yet, the session is shown but the start is left to
    // handleScenePhase(), which performs it on the next activation.
    if (!isActive())
        m_pendingFlowSessionStart = true;
    else
        startDictation();
}

void WyvraApp::startDictation()
{
    if (WyvraDataService::voiceFlowSessionEnabled())
        VoiceSessionManager::shared().onMain();
    else
        VoiceSessionManager::shared().beginIntentSession();
}

// Called both on activation and when the main view appears. The flag in the shared store keeps the
// second call from asking again.
void WyvraApp::requestVoicePermissionAtStartup()
{
    if (!isAuthenticated() || !m_hasCompletedOnboarding)
        return;
    auto& speech = SpeechService::shared();
    if (const auto suite = WyvraDataService::sharedDefaults()) {
        const QString key = QString::fromLatin1(WyvraDataService::voicePermissionStartupRequestedKey);
        if (suite->boolValue(key))
            return;
        const auto permission = speech.microphonePermission();
        // Stored whatever the permission is. A user who has already allowed or refused the
        // microphone is therefore not asked, and later calls stop at the flag.
        suite->setBool(key, true);
        if (permission != SpeechService::AuthState::undetermined)
            return;
    } else if (speech.microphonePermission() != SpeechService::AuthState::undetermined) {
        // Without a shared store nothing can be remembered, so the undetermined state alone
        // decides whether to ask.
        return;
    }
    startTask([] { SpeechService::shared().requestAuthorization(); });
}

void WyvraApp::mainViewAppeared()
{
    requestVoicePermissionAtStartup();
    startTask([this] { warmUpAfterLaunch(); });
}

QCoro::Task<void> WyvraApp::warmUpAfterLaunch()
{
    const auto request = WyvraDataService::voiceCaptureRequest();
    // The stored request may already have been cleared by startKeyboardVoiceCapture(), so
    // launchedForVoice is checked as well. Either one skips loading the models, leaving the launch
    // to dictation.
    const bool forVoice = (request && isFresh(*request)) || VoiceSessionManager::shared().launchedForVoice;
    if (!forVoice) {
        if (LLMService::shared().isSelectedModelDownloaded())
            co_await LLMService::shared().downloadAndLoad();
        // Each step is awaited, so the image model starts loading after the language model's load
        // has finished, not alongside it.
        co_await ImageGenerationService::shared().loadModelIfDownloaded();
    }
    co_await WyvraDataService::refreshBackendModels();
    UsageTelemetry::shared().syncPreferences();
}

} // namespace wyvra
