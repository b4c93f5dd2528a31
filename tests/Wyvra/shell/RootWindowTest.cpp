/*
 * Drives the root window through its layers: the base view that changes from login to onboarding
 * to main view, the splash above it, the cover of a landing, the modal dictation sheet and the
 * menu bar. The fixture fills the slots under test with labels that carry the slot's name, and
 * keeps the callbacks handed to them, so that a test ends a splash, cover or sheet by calling one.
 * Its window is built on first use, which lets a test change the screens beforehand. Tests about
 * the timing of a start construct their own window instead, and some tests run the program's real
 * screens.
 */
#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/AssistantEmptyState.h"
#include "Wyvra/auth/LoginView.h"
#include "Wyvra/shell/MacFlushShell.h"
#include "Wyvra/shell/MacOnboardingView.h"
#include "Wyvra/shell/MainView.h"
#include "Wyvra/shell/ShellIconButton.h"
#include "Wyvra/shell/SplashView.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/shell/Screens.h"
#include "tests/Wyvra/shell/ShellFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTest>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The root window over the application of the fixture, with views that name their slot.
class RootWindowFixture : public ShellFixture {
protected:
    RootWindowFixture()
    {
        // The name is captured by value because the returned function is called long after the
        // constructor's temporary strings are gone.
        const auto named = [this](const QString& name) {
            return [this, name](QWidget* parent) { return made(parent, name); };
        };
        screens.splash = [this](QWidget* parent, Screens::Done finished) {
            // Kept and not called, so the splash stays up until a test runs finishSplash. A later
            // splash overwrites it, so it belongs to the newest one.
            finishSplash = finished;
            return made(parent, u"splash"_s);
        };
        screens.login = named(u"login"_s);
        screens.onboarding = named(u"onboarding"_s);
        screens.mainView = named(u"main"_s);
        screens.sharedContent = [this](QWidget* parent, const ShareLinkToken& token, Screens::Done dismiss) {
            dismissCover = dismiss;
            // The token in the name lets a test tell which landing covers the window.
            return made(parent, u"shared:"_s + token.id);
        };
        screens.flowSession = [this](QWidget* parent, Screens::Done close) {
            closeSheet = close;
            return made(parent, u"dictation"_s);
        };
    }

    // The parent owns the label, so views vanish with the window and the fixture never deletes
    // them.
    QWidget* made(QWidget* parent, const QString& name)
    {
        auto* view = new QLabel(name, parent);
        view->setObjectName(name);
        return view;
    }

    // Builds and shows the window on the first call. A test that wants other screens must assign
    // them before that; later calls return the same window.
    RootWindow& window()
    {
        if (!m_window) {
            m_window = std::make_unique<RootWindow>(app(), screens);
            m_window->show();
        }
        return *m_window;
    }

    // A missing view gives an empty name, so a comparison fails with a readable message where a
    // null pointer would crash.
    static QString name(QWidget* view) { return view ? view->objectName() : QString(); }

    // The window goes first, while the application it was built over and the fixture its screen
    // functions point into still exist.
    ~RootWindowFixture() override { m_window.reset(); }

    // Starting from the placeholders keeps the slots filled that the constructor does not replace.
    Screens screens = Screens::placeholders();
    Screens::Done finishSplash, dismissCover, closeSheet;

private:
    std::unique_ptr<RootWindow> m_window;
};

} // namespace

TEST_F(RootWindowFixture, SignedOutShowsTheSplashOverTheLoginScreen)
{
    EXPECT_EQ(name(window().baseView()), u"login"_s);
    EXPECT_EQ(name(window().splashView()), u"splash"_s);
    // The login screen holds back an update's installation even while the splash still hides it.
    EXPECT_TRUE(MacUpdateService::installBlockers().contains(u"login"_s));
    finishSplash();
    EXPECT_FALSE(window().splashView());
}

TEST_F(RootWindowFixture, AStartBuildsTheScreenUnderTheSplashAfterTheSplashsFirstFrame)
{
    RootWindow window(app(), screens, nullptr, RootWindow::BaseLayerTiming::afterFirstFrame);
    // Set up before show(), so that the signal cannot slip by unheard.
    QSignalSpy firstFrame(&window, &RootWindow::firstFrameShown);
    EXPECT_FALSE(window.baseView()) << "the splash alone makes the first frame";
    EXPECT_EQ(name(window.splashView()), u"splash"_s);
    window.show();
    ASSERT_TRUE(firstFrame.wait());
    EXPECT_EQ(name(window.baseView()), u"login"_s);
    EXPECT_TRUE(MacUpdateService::installBlockers().contains(u"login"_s));
    ASSERT_EQ(name(window.splashView()), u"splash"_s);
    const QObjectList stacked = window.centralWidget()->children(); // painted in this order
    // Qt keeps sibling widgets from bottom to top, so the larger index is the one on top. The base
    // view is created after the splash here and would cover it if it were simply added last.
    EXPECT_GT(stacked.indexOf(window.splashView()), stacked.indexOf(window.baseView())) << "still under the splash";

    // Without a splash there is nothing to wait behind.
    finishSplash();
    // The application's splash has ended, so a second window over it gets none and must have its
    // base view straight from the constructor, in spite of afterFirstFrame.
    RootWindow again(app(), screens, nullptr, RootWindow::BaseLayerTiming::afterFirstFrame);
    EXPECT_EQ(name(again.baseView()), u"login"_s);
}

TEST_F(RootWindowFixture, AStartBecomesActiveOnlyOnceItsFirstFrameIsShown)
{
    RootWindow window(app(), screens, nullptr, RootWindow::BaseLayerTiming::afterFirstFrame);
    QSignalSpy firstFrame(&window, &RootWindow::firstFrameShown);
    window.show();
    // Away and back again before anything is painted: only where it ends counts, after the frame.
    window.showMinimized();
    window.showNormal();
    QApplication::setActiveWindow(&window);
    // Forgets what showing and activating the window may have recorded, so that the checks below
    // see only calls made from here on.
    seams.calls.clear();
    window.showMinimized();
    window.showNormal();
    EXPECT_FALSE(seams.called(u"ActivityTracker.track:app_background"_s));
    EXPECT_FALSE(seams.called(u"ActivityTracker.track:app_foreground"_s));
    // The frame may already have come during the steps above. wait() alone would then sit waiting
    // for another signal and time out, so the count is looked at first.
    ASSERT_TRUE(firstFrame.count() || firstFrame.wait());
    EXPECT_FALSE(seams.called(u"ActivityTracker.track:app_background"_s));
    // Both trips to minimized and back collapse into the final state: one foreground call and no
    // background call.
    EXPECT_EQ(seams.calls.count(u"ActivityTracker.track:app_foreground"_s), 1);

    // From then on each change is handled as it comes.
    seams.calls.clear();
    window.showMinimized();
    EXPECT_TRUE(seams.called(u"ActivityTracker.track:app_background"_s));
}

TEST_F(RootWindowFixture, ASplashThatEndsBeforeTheFirstFrameLeavesTheScreenUnderItBuilt)
{
    RootWindow window(app(), screens, nullptr, RootWindow::BaseLayerTiming::afterFirstFrame);
    EXPECT_FALSE(window.baseView());
    // The window has not been shown, so no frame can trigger the base view; the end of the splash
    // has to build it.
    finishSplash();
    EXPECT_EQ(name(window.baseView()), u"login"_s);
}

TEST_F(RootWindowFixture, TheProgramsOwnScreensRunFromTheSplashThroughLoginAndOnboarding)
{
    // Must come before the first window() call, which builds the window from these screens.
    screens = Screens::shared();
    auto* splash = qobject_cast<SplashView*>(window().splashView());
    ASSERT_TRUE(splash);
    EXPECT_TRUE(qobject_cast<LoginView*>(window().baseView()));
    // Jumps to the end of the splash's running time so the test need not sit through it. The
    // splash is then taken away through the event loop, hence the wait.
    splash->showAt(SplashView::durationMs);
    ASSERT_TRUE(waitUntil([&] { return !window().splashView(); }));

    signInAs(account(), makeToken());
    auto* onboarding = qobject_cast<MacOnboardingView*>(window().baseView());
    ASSERT_TRUE(onboarding);
    // Completes the onboarding as its button would; the main view is expected immediately, with no
    // wait in between.
    onboarding->getStarted();
    EXPECT_EQ(window().baseLayer(), RootWindow::BaseLayer::mainView);
}

// Keyboard only: after signing in the user types the first message at once, and File › New Chat
// (Ctrl+N) from anywhere in the window, the sidebar too, puts what is typed next into the composer.
TEST_F(RootWindowFixture, AfterSignInAndAfterCtrlNTypedTextLandsInTheComposer)
{
    screens = Screens::shared();
    auto* splash = qobject_cast<SplashView*>(window().splashView());
    ASSERT_TRUE(splash);
    splash->showAt(SplashView::durationMs);
    ASSERT_TRUE(waitUntil([&] { return !window().splashView(); }));
    signInAs(account(), makeToken());
    auto* onboarding = qobject_cast<MacOnboardingView*>(window().baseView());
    ASSERT_TRUE(onboarding);
    onboarding->getStarted();
    QApplication::setActiveWindow(&window());
    auto* assistant = window().findChild<AIAssistantTabView*>();
    ASSERT_TRUE(assistant);
    ASSERT_TRUE(waitUntil([&] { return assistant->isVisible(); }));
    QPlainTextEdit* composer = assistant->emptyState()->composer();
    EXPECT_EQ(QApplication::focusWidget(), composer) << "the first appearance";

    // The keyboard on the sidebar, as a click there leaves it.
    QWidget* sidebar = nullptr;
    // Ends up with the last visible button outside the assistant that accepts Tab focus. Controls
    // inside the assistant are skipped because the focus has to start away from the composer.
    for (auto* control : window().findChildren<QAbstractButton*>())
        if (control->isVisible() && !assistant->isAncestorOf(control) && (control->focusPolicy() & Qt::TabFocus))
            sidebar = control;
    ASSERT_TRUE(sidebar);
    sidebar->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(sidebar->hasFocus());
    // Sent to the focused sidebar button and not to the window, so the shortcut has to work from
    // where the keyboard is.
    QTest::keyClick(sidebar, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == composer; }));
    // Typed into whatever has the focus, not into the composer by name, so that the text arriving
    // there proves the focus moved.
    QTest::keyClicks(QApplication::focusWidget(), u"Plan my week"_s);
    EXPECT_EQ(composer->toPlainText(), u"Plan my week"_s);
    // The text must reach the tab's own state too, not just the widget.
    EXPECT_EQ(assistant->tab().inputText, u"Plan my week"_s);
}

TEST_F(RootWindowFixture, SignInLeadsThroughTheOnboardingToTheMainView)
{
    // Built while signed out, so that the changes below happen in a live window and not during its
    // construction.
    window();
    signInAs(account(), makeToken());
    EXPECT_EQ(name(window().baseView()), u"onboarding"_s);
    // Compares the whole set: the blocker of the login screen must be gone, not merely joined by
    // the new one.
    EXPECT_EQ(MacUpdateService::installBlockers(), QSet<QString>{u"onboarding"_s}) << "no restart in the onboarding";
    EXPECT_FALSE(seams.called(u"UsageTelemetry.syncPreferences"_s));

    OnboardingFlag::shared().set(true);
    EXPECT_EQ(name(window().baseView()), u"main"_s);
    EXPECT_TRUE(MacUpdateService::installBlockers().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return seams.called(u"UsageTelemetry.syncPreferences"_s); }))
        << "the main view coming on screen warms up";

    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_EQ(name(window().baseView()), u"login"_s);
}

// The window opens within the screen's free area (less panels, with room for its title bar), and
// can be tiled on half of a 1366 × 768 screen with the main view still whole there.
TEST_F(RootWindowFixture, OpensWithinTheScreenAndTilesOnHalfASmallScreen)
{
    struct Case {
        QSize available;
        QSize opens;
    };
    // The sizes follow from 1080 × 720, capped at 8 less than the free width and 40 less than the
    // free height. A height of 738 gives 698; a width of 1093 would allow 1085, so 1080 stays.
    const Case cases[] = {
        {{1920, 1050}, {1080, 720}},
        {{1366, 738}, {1080, 698}}, // a panel of 30
        {{1093, 590}, {1080, 550}}, // 1366 × 768 at scale 1.25, with its panel
        {{800, 600}, {792, 560}},
        {{800, 500}, {792, 460}},   // 1600 × 1000 at scale 2
        {{600, 400}, {592, 360}},   // never below the minimum, which leaves room for the frame too
    };
    for (const Case& c : cases)
        EXPECT_EQ(RootWindow::initialSize(c.available), c.opens) << c.available.width() << "x" << c.available.height();

    // Static, so the lambda can use it without a capture and it outlives the window, which the
    // fixture destroys only after the test body.
    static const Screens tabs = Screens::placeholders();
    // A real main view and not a label, because its minimum size and its columns are what is
    // measured here.
    screens.mainView = [](QWidget* parent) { return new MainView(tabs, parent); };
    signInWithOnboardingDone();
    const QSize available = window().screen()->availableGeometry().size();
    EXPECT_LE(window().width(), available.width());
    EXPECT_LE(window().height() + RootWindow::titleBarAllowance, available.height());

    // Half of 1366 less a thin frame; the free height less a title bar.
    const QSize tile(683 - 8, 738 - 30);
    // A larger minimum would make Qt clamp the resize below, and the window would not fit its
    // half.
    EXPECT_LE(window().minimumWidth(), tile.width());
    EXPECT_LE(window().minimumHeight(), tile.height());
    window().resize(tile);
    auto* main = qobject_cast<MainView*>(window().baseView());
    ASSERT_TRUE(main);
    // The new width reaches the main view through the layout, which may need a turn of the event
    // loop.
    ASSERT_TRUE(waitUntil([&] { return main->width() == tile.width(); }));
    EXPECT_EQ(window().size(), tile);
    EXPECT_EQ(main->width(), tile.width());
    EXPECT_EQ(main->shell()->column()->width(), 200) << "the sidebar keeps its least width";
    // With the sidebar at 200 of 675, the detail gets the remaining 475.
    EXPECT_EQ(main->shell()->detail()->width(), tile.width() - 200);
    EXPECT_TRUE(main->shell()->toggleButton()->isVisible());
}

TEST_F(RootWindowFixture, ALandingCoversTheContentAndCountsAsShownWhenItsViewAppears)
{
    signInWithOnboardingDone();
    window();
    app().handleDeepLink(u"wyvra://share/t1"_s);
    EXPECT_EQ(name(window().coverView()), u"shared:t1"_s);
    EXPECT_EQ(app().shownLandingToken(), u"t1"_s);
    EXPECT_FALSE(window().splashView()) << "a landing takes the splash away";
    dismissCover();
    EXPECT_FALSE(app().activeShare());
    // The share is cleared as soon as the cover is dismissed, but the view may leave a little
    // later, so only this part is waited for.
    ASSERT_TRUE(waitUntil([&] { return !window().coverView(); }));
}

// The keyboard goes to a landing as it covers the window, so that its Return and Escape work,
// and comes back where it was once the landing is dismissed.
TEST_F(RootWindowFixture, ALandingTakesTheKeyboardAndGivesItBack)
{
    signInWithOnboardingDone();
    window();
    QApplication::setActiveWindow(&window());
    QWidget* base = window().baseView();
    ASSERT_TRUE(base);
    // A label has no focus policy of its own, but setFocus in code works regardless, so it can
    // stand for whatever had the keyboard before.
    base->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(base->hasFocus());
    app().handleDeepLink(u"wyvra://share/t2"_s);
    QWidget* cover = window().coverView();
    ASSERT_TRUE(cover);
    QWidget* focused = QApplication::focusWidget();
    // Either the cover itself or a widget inside it may hold the focus.
    EXPECT_TRUE(focused == cover || cover->isAncestorOf(focused)) << "the keyboard stayed under the landing";
    dismissCover();
    ASSERT_TRUE(waitUntil([&] { return !window().coverView(); }));
    EXPECT_TRUE(base->hasFocus());
}

TEST_F(RootWindowFixture, TheDictationSheetIsAModalWindowThatClosesEitherWay)
{
    window();
    // Storing the request opens nothing by itself; the sheet appears when the application checks
    // for it.
    WyvraDataService::setVoiceCaptureRequest({platform::Clock::now(), u"en"_s});
    app().checkKeyboardVoiceRequest();
    QDialog* sheet = window().flowSessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isModal());
    closeSheet();
    EXPECT_FALSE(app().showFlowSession());
    // Unlike the cover, the sheet must be gone at once, without a wait.
    EXPECT_FALSE(window().flowSessionSheet());

    WyvraDataService::setVoiceCaptureRequest({platform::Clock::now(), u"en"_s});
    app().checkKeyboardVoiceRequest();
    // Closes the dialog from its own side, without the closeSheet callback, and the application's
    // flag has to follow all the same.
    window().flowSessionSheet()->reject(); // the user pressed Escape
    EXPECT_FALSE(app().showFlowSession());
}

TEST_F(RootWindowFixture, MenuCommandsPostTheirNotificationsWithCtrlShortcuts)
{
    PostedNotifications posted({u"wyvraMenuNewChat"_s, u"wyvraMenuNewNote"_s, u"wyvraMenuNewDocument"_s,
                                u"wyvraSaveOpenEditor"_s, u"wyvraOpenSettings"_s});
    struct Case {
        QString title;
        QKeySequence shortcut;
        // Empty for a command that posts none of the watched notifications.
        QString posts;
    };
    const Case cases[] = {
        {u"New Chat"_s, QKeySequence(u"Ctrl+N"_s), u"wyvraMenuNewChat"_s},
        {u"New Note"_s, QKeySequence(u"Shift+Ctrl+N"_s), u"wyvraMenuNewNote"_s},
        {u"New Document"_s, QKeySequence(u"Alt+Ctrl+N"_s), u"wyvraMenuNewDocument"_s},
        {u"Save"_s, QKeySequence(u"Ctrl+S"_s), u"wyvraSaveOpenEditor"_s},
        {u"Settings…"_s, QKeySequence(u"Ctrl+,"_s), u"wyvraOpenSettings"_s},
        {u"Check for Updates…"_s, QKeySequence(), QString()},
    };
    // Keyed by the raw action text, so titles must match exactly. Separators share the empty text
    // and collapse into one entry that no case looks up.
    QHash<QString, QAction*> actions;
    for (QAction* menu : window().menuBar()->actions()) {
        for (QAction* action : menu->menu()->actions())
            actions.insert(action->text(), action);
    }
    for (const Case& c : cases) {
        QAction* action = actions.value(c.title);
        ASSERT_TRUE(action) << c.title.toStdString();
        EXPECT_EQ(action->shortcut(), c.shortcut) << c.title.toStdString();
        EXPECT_TRUE(action->isEnabled());
        posted.names.clear();
        // Cleared for each case, so the check after the loop sees only the calls of the last one.
        // "Check for Updates…" must therefore stay at the end of the table.
        seams.calls.clear();
        action->trigger();
        EXPECT_EQ(posted.names, c.posts.isEmpty() ? QStringList() : QStringList{c.posts}) << c.title.toStdString();
    }
    EXPECT_TRUE(seams.called(u"MacUpdateService.checkFromMenu"_s));
}

} // namespace wyvra::testing
