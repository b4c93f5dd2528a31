#pragma once

#include "Wyvra/shell/MacWindowSceneReader.h"
#include "Wyvra/shell/WyvraApp.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

class QStackedLayout;

namespace wyvra {

class MacUpdatePromptModifier;
struct Screens;

// The main window: the login screen, the onboarding or the main view underneath, the splash over
// them at launch, a share or invitation landing covering the content, and the keyboard's dictation
// sheet. It draws what WyvraApp says and reports back what the user did and what came on screen.
class RootWindow final : public QMainWindow {
    Q_OBJECT
public:
    enum class BaseLayer { none, login, onboarding, mainView };

    static constexpr QSize defaultSize{1080, 720};
    static constexpr int titleBarAllowance = MacWindowSceneReader::titleBarAllowance;
    static constexpr int frameSidesAllowance = MacWindowSceneReader::frameSidesAllowance;

    // When the window builds the screen under the splash (the login, the onboarding or the main
    // view): at once, or once the splash's first frame is on screen, so that the start shows
    // something sooner. The splash covers it either way. After the first frame, the work of
    // becoming active waits for that frame too.
    enum class BaseLayerTiming { atOnce, afterFirstFrame };

    RootWindow(WyvraApp& app, Screens& screens, QWidget* parent = nullptr,
               BaseLayerTiming timing = BaseLayerTiming::atOnce);
    ~RootWindow() override;

    // The first size on a screen whose free area (less panels and docks) is `available`: the
    // default, or less where the window with its frame and title bar would not fit; never below the minimum,
    // which leaves that room too.
    static QSize initialSize(QSize available);

    BaseLayer baseLayer() const { return m_baseLayer; }
    QWidget* baseView() const { return m_base; }
    QWidget* splashView() const { return m_splash; }
    QWidget* coverView() const { return m_cover; }
    QDialog* flowSessionSheet() const { return m_flowSheet; }

Q_SIGNALS:
    // The window was painted for the first time.
    void firstFrameShown();
    // The first frame that drew the main view (a signed-in start builds it after the splash's).
    void mainViewFirstFrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateBaseLayer();
    void updateSplash();
    void updateCover();
    void updateFlowSession();
    void updateScenePhase();
    void raiseOverlays();
    void buildDeferredBaseLayer();
    void deliverScenePhase(WyvraApp::ScenePhase phase);
    void releaseHeldScenePhase();

    WyvraApp& m_app;
    Screens& m_screens;
    QStackedLayout* m_layers = nullptr;
    BaseLayer m_baseLayer = BaseLayer::none;
    QPointer<QWidget> m_base;
    QPointer<QWidget> m_splash;
    QPointer<QWidget> m_cover;
    QPointer<QWidget> m_focusUnderCover; // where the keyboard was before the cover came
    std::optional<ShareLinkToken> m_coverToken;
    PendingLanding::Kind m_coverKind = PendingLanding::Kind::share;
    QPointer<QDialog> m_flowSheet;
    std::optional<WyvraApp::ScenePhase> m_phase;
    QPointer<MacUpdatePromptModifier> m_updatePrompt;
    bool m_painted = false;
    bool m_mainViewPainted = false;
    bool m_baseDeferred = false;
    // Until the first frame, a change of phase is kept here rather than handled.
    bool m_holdScenePhase = false;
    std::optional<WyvraApp::ScenePhase> m_heldPhase;
};

} // namespace wyvra
