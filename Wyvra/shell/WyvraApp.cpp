/*
 * Sets up the object behind the root window and connects it to the rest of the program. The
 * constructor fills in the environment and subscribes to sign-in, onboarding and in-process
 * notifications; start() then relays cross-process notifications and installs the hooks other
 * services need. Splash, dictation session, onboarding flag and covers change through setters that
 * return early when the value is the same and signal otherwise. Sign-in and onboarding changes
 * also run the landing handlers, which show queued links once both conditions hold.
 */
#include "Wyvra/shell/WyvraApp.h"

#include "Wyvra/appgroup/AppLanguageOverride.h"
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/assistant/AssistantMemory.h"
#include "Wyvra/auth/AuthService.h"
#include "Wyvra/cloudai/CloudAIServiceNearby.h"
#include "Wyvra/integrations/LocationPrewarmer.h"
#include "Wyvra/cloudai/CloudAIServiceOnDeviceRoute.h"
#include "Wyvra/cloudai/WritingCheckCloudCompletion.h"
#include "Wyvra/keyboard/HinglishDictionary.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/voice/VocabularyHints.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/NotifyCenter.h"
#include "platform/time/MainThread.h"

#include <QApplication>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <QTimer>
#include <QWidget>

namespace wyvra {

namespace {

WyvraApp* currentApp = nullptr;

QString name(const char* text)
{
    return QString::fromLatin1(text);
}

// A modal dialog that exists but is hidden does not count, so it cannot hold back a landing.
bool anyModalWindowUp()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && window->isModal();
    });
}

// Each empty function gets its default separately, so a test can pass just its own timer and keep
// the real window checks.
WyvraApp::Environment completed(WyvraApp::Environment environment)
{
    if (!environment.isActive)
        environment.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    if (!environment.isPresentingModal)
        environment.isPresentingModal = anyModalWindowUp;
    if (!environment.after) {
        environment.after = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
            // Qt drops the work if the context object is destroyed before the timer fires, which
            // is what lets callers capture a bare this.
            QTimer::singleShot(delay, context, std::move(work));
        };
    }
    return environment;
}

} // namespace

WyvraApp::WyvraApp(Environment environment)
    : m_environment(completed(std::move(environment)))
    , m_hasCompletedOnboarding(OnboardingFlag::shared().stored())
{
    // While one instance is registered, a further one leaves the pointer alone. The destructor
    // checks the same way, so destroying the further one does not unregister the first.
    if (!currentApp)
        currentApp = this;

    // The base layer is signalled before the landing handlers run, so listeners connected directly
    // hear of the new sign-in state before any cover changes.
    connect(&AuthService::shared(), &AuthService::isAuthenticatedChanged, this, [this] {
        Q_EMIT baseLayerChanged();
        authenticationChanged(isAuthenticated());
    });
    // A repeated value ends in the setter, so onboardingChanged() runs once per actual change.
    connect(&OnboardingFlag::shared(), &OnboardingFlag::changed, this, &WyvraApp::setHasCompletedOnboarding);

    auto& center = platform::NotificationCenter::shared();
    center.observe(name(Notifications::wyvraStoredSessionRestored), this,
                   [this](const auto&) { adoptStoredOnboardingFlag(); });
    center.observe(name(Notifications::wyvraOpenSharedLink), this,
                   [this](const auto& notification) { openSharedLink(Notifications::object(notification)); });
}

WyvraApp::~WyvraApp()
{
    if (currentApp == this)
        currentApp = nullptr;
}

WyvraApp* WyvraApp::current()
{
    return currentApp;
}

void WyvraApp::start()
{
    WyvraDataService::applyAppLanguageOverride();

    // The keyboard and Wyvra Assistant post across processes; screens here listen in-process.
    auto& notify = platform::NotifyCenter::shared();
    // The observer belongs to this object, and the handler merely re-posts the command under its
    // in-process name.
    notify.observe(name(WyvraDataService::voiceSessionCommandNotification), this,
                   [] { Notifications::post(Notifications::WyvraVoiceSessionCommand); });
    VoiceSessionManager::shared().observeNotifications();
    // The recognizer's hints read the quick notes' headings from the notes area.
    VocabularyHints::setNoteSource([] {
        // The notes are read when the recognizer asks, not now, so the hints follow later edits.
        QStringList texts;
        for (const auto& note : NotesService::shared().loadLocal())
            texts.append(note.text);
        return texts;
    });
    // An update waits for keyboard dictation to end before it installs itself.
    MacUpdateService::shared().setDictationActive([] {
        // Both phases count as dictating: in finalizing the text is still being finished.
        const auto phase = VoiceSessionState::shared().phase();
        return phase == VoiceSessionState::Phase::listening || phase == VoiceSessionState::Phase::finalizing;
    });
    CloudAIService::installOnDeviceRoute(); // the on-device answers' way to the AI proxy
    LLMService::shared(); // the views' on-device model state; the launch loads a downloaded model
    CloudAIService::installWritingCheckCompletion(); // the editors' live writing check asks the cloud
    HinglishDictionary::installForWritingCheck(); // and passes over Hinglish words
    AssistantMemory::install(); // the AI memory's file, opened on its own worker
    // Fixes the prewarmer asks for are stored and reported by cloud AI; nobody waits for them.
    static LocationPrewarmer prewarmer([](double latitude, double longitude, std::optional<double> accuracy) {
        QCoro::connect(CloudAIService::updateLocation(latitude, longitude, accuracy, QStringLiteral("gps")), qApp, [] {});
    });
    // The prewarmer is a function static, so the pointer handed over here stays valid after
    // start() returns.
    if (LocationPrewarmer* earlier = LocationPrewarmer::install(&prewarmer))
        LocationPrewarmer::install(earlier); // one put in place before us (a test's) stays
    notify.observe(name(WyvraDataService::systemWideWritingStatusChangedName), this,
                   [] { Notifications::post(Notifications::WyvraSystemWideWritingStatusChanged); });
}

// Shared by the whole class, so it can be read without an instance. settleLandings() keeps it
// current, and tests must reset it between cases.
bool WyvraApp::s_landingsInFlight = false;

bool WyvraApp::landingsInFlight()
{
    return s_landingsInFlight;
}

void WyvraApp::resetLandingsInFlightForTesting()
{
    s_landingsInFlight = false;
}

bool WyvraApp::isAuthenticated() const
{
    return AuthService::shared().isAuthenticated();
}

// Landings are presented only when this holds; until then they stay queued.
bool WyvraApp::isReady() const
{
    return isAuthenticated() && m_hasCompletedOnboarding;
}

bool WyvraApp::isActive() const
{
    return m_environment.isActive();
}

bool WyvraApp::isPresentingModal() const
{
    return m_environment.isPresentingModal();
}

// Passing this as context ties the delayed work to the object's lifetime, so callbacks such as the
// landing checks do not outlive it.
void WyvraApp::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    m_environment.after(delay, this, std::move(work));
}

void WyvraApp::startTask(std::function<void()> work)
{
    platform::MainThread::post(this, std::move(work));
}

void WyvraApp::setShowSplash(bool show)
{
    if (m_showSplash == show)
        return;
    m_showSplash = show;
    Q_EMIT showSplashChanged();
}

void WyvraApp::setShowFlowSession(bool show)
{
    if (m_showFlowSession == show)
        return;
    m_showFlowSession = show;
    Q_EMIT showFlowSessionChanged();
}

void WyvraApp::setHasCompletedOnboarding(bool completed)
{
    if (m_hasCompletedOnboarding == completed)
        return;
    // The field is set before the signal and before onboardingChanged(), because both lead to code
    // that reads isReady().
    m_hasCompletedOnboarding = completed;
    Q_EMIT baseLayerChanged();
    onboardingChanged(completed);
}

// Each kind has its own slot, and an empty token clears it. Clearing a slot that is already empty,
// as a sign-out may do, emits nothing.
void WyvraApp::setCover(PendingLanding::Kind kind, std::optional<ShareLinkToken> token)
{
    auto& slot = kind == PendingLanding::Kind::session ? m_activeSession : m_activeShare;
    if (slot == token)
        return;
    slot = std::move(token);
    Q_EMIT coversChanged();
}

void WyvraApp::splashFinished()
{
    setShowSplash(false);
}

void WyvraApp::flowSessionClosed()
{
    setShowFlowSession(false);
}

void WyvraApp::adoptStoredOnboardingFlag()
{
    // Works in one direction: a stored true is taken over, but a stored false does not undo
    // onboarding that is already complete here.
    if (!m_hasCompletedOnboarding && OnboardingFlag::shared().stored())
        setHasCompletedOnboarding(true);
}

} // namespace wyvra
