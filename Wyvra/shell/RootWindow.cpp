#include "Wyvra/shell/RootWindow.h"

#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/MenuCommands.h"
#include "Wyvra/shell/Screens.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/MacUpdatePromptModifier.h"
#include "Wyvra/auth/AuthService.h"

#include <QApplication>
#include <QScreen>
#include <QDialog>
#include <QEvent>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <utility>
#include <QWindowStateChangeEvent>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int deferredBaseLayerLimitMs = 500;
using BaseLayer = RootWindow::BaseLayer;

// No update is installed under the sign-in screen or the onboarding: a restart would lose the
// user's place.
void setInstallHeldBy(BaseLayer layer)
{
    auto& screens = MacUpdateService::installBlockers();
    screens.remove(QString::fromLatin1(MacUpdateService::loginScreen));
    screens.remove(QString::fromLatin1(MacUpdateService::onboardingScreen));
    if (layer == BaseLayer::login)
        screens.insert(QString::fromLatin1(MacUpdateService::loginScreen));
    else if (layer == BaseLayer::onboarding)
        screens.insert(QString::fromLatin1(MacUpdateService::onboardingScreen));
}

} // namespace

RootWindow::RootWindow(WyvraApp& app, Screens& screens, QWidget* parent, BaseLayerTiming timing)
    : QMainWindow(parent)
    , m_app(app)
    , m_screens(screens)
    // Only an opaque splash hides the wait; without one the base layer is the first frame.
    , m_baseDeferred(timing == BaseLayerTiming::afterFirstFrame && app.showSplash())
    , m_holdScenePhase(timing == BaseLayerTiming::afterFirstFrame)
{
    setWindowTitle(tr("Wyvra"));
    // Every screen keeps the main view's minimum, so the window can be tiled on half a screen.
    const QSize available = screen()->availableGeometry().size();
    setMinimumSize(MacWindowSceneReader::mainWindowMinimumSize(available));
    resize(initialSize(available));

    auto* content = new QWidget(this);
    m_layers = new QStackedLayout(content);
    m_layers->setStackingMode(QStackedLayout::StackAll);
    setCentralWidget(content);
    MenuCommands::install(*this);
    m_updatePrompt = MacUpdatePromptModifier::attach(*this, MacUpdateService::shared());

    connect(&m_app, &WyvraApp::baseLayerChanged, this, &RootWindow::updateBaseLayer);
    connect(&m_app, &WyvraApp::showSplashChanged, this, &RootWindow::updateSplash);
    connect(&m_app, &WyvraApp::coversChanged, this, &RootWindow::updateCover);
    connect(&m_app, &WyvraApp::showFlowSessionChanged, this, &RootWindow::updateFlowSession);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &RootWindow::updateScenePhase);

    updateBaseLayer();
    updateSplash();
    updateCover();
    updateFlowSession();
    if (m_baseDeferred) {
        // A window that is never exposed still gets its screen, shortly after.
        QTimer::singleShot(deferredBaseLayerLimitMs, this, &RootWindow::buildDeferredBaseLayer);
    }
    if (m_holdScenePhase) // and becomes active
        QTimer::singleShot(deferredBaseLayerLimitMs, this, &RootWindow::releaseHeldScenePhase);
}

void RootWindow::buildDeferredBaseLayer()
{
    if (!m_baseDeferred)
        return;
    m_baseDeferred = false;
    updateBaseLayer();
}

RootWindow::~RootWindow()
{
    if (m_baseLayer == BaseLayer::login || m_baseLayer == BaseLayer::onboarding)
        setInstallHeldBy(BaseLayer::none);
}

QSize RootWindow::initialSize(QSize available)
{
    const QSize room(available.width() - frameSidesAllowance, available.height() - titleBarAllowance);
    return defaultSize.boundedTo(room).expandedTo(MacWindowSceneReader::mainWindowMinimumSize(available));
}

void RootWindow::updateBaseLayer()
{
    if (m_baseDeferred)
        return;
    BaseLayer wanted = BaseLayer::login;
    if (AuthService::shared().isAuthenticated())
        wanted = m_app.hasCompletedOnboarding() ? BaseLayer::mainView : BaseLayer::onboarding;
    if (wanted == m_baseLayer)
        return;

    setInstallHeldBy(wanted);
    if (m_base) {
        m_base->hide();
        m_base->deleteLater();
    }

    QWidget* parent = centralWidget();
    switch (wanted) {
    case BaseLayer::login:
        m_base = m_screens.login(parent);
        break;
    case BaseLayer::onboarding:
        m_base = m_screens.onboarding(parent);
        break;
    case BaseLayer::mainView:
        m_base = m_screens.mainView(parent);
        break;
    case BaseLayer::none:
        break;
    }
    m_baseLayer = wanted;
    if (wanted == BaseLayer::mainView && !m_mainViewPainted)
        m_base->installEventFilter(this);
    m_layers->addWidget(m_base);
    m_layers->setCurrentWidget(m_base);
    raiseOverlays();
    if (wanted == BaseLayer::mainView && isVisible())
        m_app.mainViewAppeared();
}

void RootWindow::updateSplash()
{
    if (m_app.showSplash() && !m_splash) {
        m_splash = m_screens.splash(centralWidget(), [app = &m_app] { app->splashFinished(); });
        m_layers->addWidget(m_splash);
        raiseOverlays();
    } else if (!m_app.showSplash() && m_splash) {
        buildDeferredBaseLayer(); // the splash goes: what it covered must be there
        m_splash->hide();
        m_splash->deleteLater();
        m_splash = nullptr;
    }
}

void RootWindow::updateCover()
{
    const auto& share = m_app.activeShare();
    const auto& session = m_app.activeSession();
    // One cover at a time: a landing is presented only while both slots are empty.
    std::optional<ShareLinkToken> wanted = share ? share : session;
    const auto kind = share ? PendingLanding::Kind::share : PendingLanding::Kind::session;
    if (wanted == m_coverToken && (!wanted || kind == m_coverKind))
        return;
    if (m_cover) {
        m_cover->hide();
        m_cover->deleteLater();
    }
    m_cover = nullptr;
    m_coverToken = wanted;
    m_coverKind = kind;
    if (!wanted) {
        if (m_focusUnderCover && m_focusUnderCover->isVisible())
            m_focusUnderCover->setFocus(Qt::OtherFocusReason);
        m_focusUnderCover = nullptr;
        return;
    }

    auto dismiss = [app = &m_app, kind] {
        if (kind == PendingLanding::Kind::share)
            app->shareCoverDismissed();
        else
            app->sessionCoverDismissed();
    };
    m_cover = kind == PendingLanding::Kind::share ? m_screens.sharedContent(centralWidget(), *wanted, dismiss)
                                                  : m_screens.sessionInvite(centralWidget(), *wanted, dismiss);
    m_cover->installEventFilter(this); // its view coming on screen is what counts as shown
    m_layers->addWidget(m_cover);
    raiseOverlays();
    // The keyboard goes to the cover, so that its Return and Escape work, and comes back after.
    if (!m_focusUnderCover)
        m_focusUnderCover = QApplication::focusWidget();
    m_cover->setFocus(Qt::OtherFocusReason);
}

bool RootWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_base && event->type() == QEvent::Paint && m_baseLayer == BaseLayer::mainView && !m_mainViewPainted) {
        m_mainViewPainted = true;
        m_base->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { Q_EMIT mainViewFirstFrameShown(); }); // after the frame it is in
    }
    if (watched == m_cover && event->type() == QEvent::Show && m_coverToken)
        m_app.landingShown(m_coverToken->id);
    if (watched == windowHandle() && event->type() == QEvent::Expose && !m_painted && windowHandle()->isExposed()) {
        m_painted = true;
        // The window paints while this event is handled; the signal follows the frame, and the
        // screen under the splash is built after it.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT firstFrameShown();
            releaseHeldScenePhase(); // its requests go out before the screen below is built
            buildDeferredBaseLayer();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void RootWindow::raiseOverlays()
{
    // Base layer, then the landing cover, then the splash on top.
    if (m_cover)
        m_cover->raise();
    if (m_splash)
        m_splash->raise();
    if (m_cover)
        m_cover->show();
    if (m_splash)
        m_splash->show();
}

void RootWindow::updateFlowSession()
{
    if (m_app.showFlowSession() && !m_flowSheet) {
        m_flowSheet = new QDialog(this);
        m_flowSheet->setWindowTitle(tr("Dictation"));
        m_flowSheet->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(m_flowSheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_screens.flowSession(m_flowSheet, [app = &m_app] { app->flowSessionClosed(); }));
        // Closed by the user (Escape, the window's close button): the sheet is down.
        connect(m_flowSheet, &QDialog::finished, &m_app, [app = &m_app] { app->flowSessionClosed(); });
        m_flowSheet->open();
    } else if (!m_app.showFlowSession() && m_flowSheet) {
        QPointer<QDialog> sheet = m_flowSheet;
        m_flowSheet = nullptr;
        sheet->close();
    }
}

void RootWindow::updateScenePhase()
{
    WyvraApp::ScenePhase phase = WyvraApp::ScenePhase::inactive;
    const auto state = QGuiApplication::applicationState();
    if (isMinimized() || !isVisible() || state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        phase = WyvraApp::ScenePhase::background;
    else if (state == Qt::ApplicationActive)
        phase = WyvraApp::ScenePhase::active;
    // The first phase is where the window starts; only changes count.
    const bool first = !m_phase;
    if (m_phase == phase)
        return;
    m_phase = phase;
    if (first)
        return;
    if (m_holdScenePhase) {
        // Becoming active starts requests, timers and the stores' reads: none of it is drawn in
        // the first frame, so it runs just after it (only the last phase counts by then).
        m_heldPhase = phase;
        return;
    }
    deliverScenePhase(phase);
}

void RootWindow::deliverScenePhase(WyvraApp::ScenePhase phase)
{
    m_app.handleScenePhase(phase);
    if (phase == WyvraApp::ScenePhase::active && m_updatePrompt)
        m_updatePrompt->sceneBecameActive();
}

void RootWindow::releaseHeldScenePhase()
{
    if (!m_holdScenePhase)
        return;
    m_holdScenePhase = false;
    if (const auto held = std::exchange(m_heldPhase, std::nullopt))
        deliverScenePhase(*held);
}

void RootWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        updateScenePhase();
}

void RootWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_painted && windowHandle())
        windowHandle()->installEventFilter(this);
    updateScenePhase();
    if (m_baseLayer == BaseLayer::mainView && !event->spontaneous())
        m_app.mainViewAppeared();
}

} // namespace wyvra
