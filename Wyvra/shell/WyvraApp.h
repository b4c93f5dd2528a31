#pragma once

#include "Wyvra/shell/PendingLanding.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace wyvra {

struct DeepLink;

// The application: the state the root window shows and the handlers that change it (links,
// becoming active, share and invitation landings, keyboard dictation requests). One instance per
// process, made by main(); the root window draws what it says and calls back into it. Main thread
// only.
class WyvraApp final : public QObject {
    Q_OBJECT
public:
    enum class ScenePhase { active, inactive, background };

    // What the application asks of the desktop; tests replace the parts they drive by hand.
    struct Environment {
        // The application is in front (QGuiApplication::applicationState()).
        std::function<bool()> isActive;
        // A modal window is up over the application's windows.
        std::function<bool()> isPresentingModal;
        // Runs the work after the delay on the main thread unless the context is gone.
        std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)> after;
    };

    // Landing limits and pauses.
    static constexpr qsizetype maxPendingLandings = 5;
    static constexpr std::chrono::milliseconds verificationDelay{1500};
    static constexpr std::chrono::milliseconds retryDelay{1500};
    static constexpr int verificationAttempts = 2;
    static constexpr std::chrono::milliseconds sessionCoverDismissalPause{1000};
    static constexpr std::chrono::milliseconds onboardingCompletionPause{600};
    // A keyboard dictation request is honoured this long.
    static constexpr double keyboardRequestFreshnessSeconds = 120;
    static constexpr double locationFreshnessSeconds = 1800;

    // The default environment is the real desktop.
    explicit WyvraApp(Environment environment = {});
    ~WyvraApp() override;

    // The instance main() made, or none.
    static WyvraApp* current();

    // Start-up: mirrors the language choice into the app group, re-posts the keyboard's and the
    // helper's cross-process notifications in this process, creates the voice session service.
    void start();

    // True while a landing is on screen, or queued while the application is ready.
    static bool landingsInFlight();
    static void resetLandingsInFlightForTesting();

    // --- State the root window draws
    bool showSplash() const { return m_showSplash; }
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    bool showFlowSession() const { return m_showFlowSession; }
    bool pendingFlowSessionStart() const { return m_pendingFlowSessionStart; }
    const std::optional<ShareLinkToken>& activeShare() const { return m_activeShare; }
    const std::optional<ShareLinkToken>& activeSession() const { return m_activeSession; }
    const QList<PendingLanding>& pendingLandings() const { return m_pendingLandings; }
    const std::optional<QString>& shownLandingToken() const { return m_shownLandingToken; }

    // --- Calls from the root window
    void splashFinished();
    void flowSessionClosed();
    // A landing's view came on screen.
    void landingShown(const QString& token);
    // The share cover or the invitation cover was closed by the user.
    void shareCoverDismissed();
    void sessionCoverDismissed();
    void adoptStoredOnboardingFlag();

    // --- Links
    void handleDeepLink(const QString& link);
    // The notification wyvraOpenSharedLink: its object, when a URL, goes to the router.
    void openSharedLink(const QVariant& object);
    QCoro::Task<void> acknowledgeKeyboardWake();

    // --- Becoming active and the keyboard's dictation
    void handleScenePhase(ScenePhase phase);
    void mainViewAppeared();
    void requestVoicePermissionAtStartup();
    void checkKeyboardVoiceRequest();
    void startKeyboardVoiceCapture();
    QCoro::Task<void> warmUpAfterLaunch();

    // --- Landings
    void enqueueLanding(PendingLanding::Kind kind, const QString& token);
    void presentNextLanding();
    void settleLandings();
    void authenticationChanged(bool isAuthenticated);
    void onboardingChanged(bool completed);

Q_SIGNALS:
    void showSplashChanged();
    void baseLayerChanged();       // signed-in state or onboarding flag
    void coversChanged();          // activeShare or activeSession
    void showFlowSessionChanged();

private:
    bool isReady() const;
    bool isAuthenticated() const;
    bool isActive() const;
    bool isPresentingModal() const;
    void after(std::chrono::milliseconds delay, std::function<void()> work);
    // Starts asynchronous work on the main thread after the current handler has returned.
    void startTask(std::function<void()> work);

    void setShowSplash(bool show);
    void setShowFlowSession(bool show);
    void setHasCompletedOnboarding(bool completed);
    void setCover(PendingLanding::Kind kind, std::optional<ShareLinkToken> token);

    bool routeVoiceLink(const DeepLink& link);
    void startShareInboxImport();
    void startDictation();
    void scheduleLandingRetry();
    void verifyLandingShown(PendingLanding::Kind kind, const QString& token, int attempt);

    static bool s_landingsInFlight;

    Environment m_environment;

    bool m_hasCompletedOnboarding = false;
    bool m_showFlowSession = false;
    bool m_pendingFlowSessionStart = false;
    std::optional<ShareLinkToken> m_activeShare;
    std::optional<ShareLinkToken> m_activeSession;
    QList<PendingLanding> m_pendingLandings;
    std::optional<QString> m_shownLandingToken;
    bool m_landingRetryScheduled = false;
    bool m_showSplash = true;
    bool m_activatedOnce = false;
};

} // namespace wyvra
