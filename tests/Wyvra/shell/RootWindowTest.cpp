#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/auth/LoginView.h"
#include "Wyvra/shell/MacOnboardingView.h"
#include "Wyvra/shell/SplashView.h"
#include "Wyvra/shell/OnboardingFlag.h"
#include "Wyvra/shell/RootWindow.h"
#include "Wyvra/shell/Screens.h"
#include "tests/Wyvra/shell/ShellFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QDialog>
#include <QLabel>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// The root window over the application of the fixture, with views that name their slot.
class RootWindowFixture : public ShellFixture {
protected:
    RootWindowFixture()
    {
        const auto named = [this](const QString& name) {
            return [this, name](QWidget* parent) { return made(parent, name); };
        };
        screens.splash = [this](QWidget* parent, Screens::Done finished) {
            finishSplash = finished;
            return made(parent, u"splash"_s);
        };
        screens.login = named(u"login"_s);
        screens.onboarding = named(u"onboarding"_s);
        screens.mainView = named(u"main"_s);
        screens.sharedContent = [this](QWidget* parent, const ShareLinkToken& token, Screens::Done dismiss) {
            dismissCover = dismiss;
            return made(parent, u"shared:"_s + token.id);
        };
        screens.flowSession = [this](QWidget* parent, Screens::Done close) {
            closeSheet = close;
            return made(parent, u"dictation"_s);
        };
    }

    QWidget* made(QWidget* parent, const QString& name)
    {
        auto* view = new QLabel(name, parent);
        view->setObjectName(name);
        return view;
    }

    RootWindow& window()
    {
        if (!m_window) {
            m_window = std::make_unique<RootWindow>(app(), screens);
            m_window->show();
        }
        return *m_window;
    }

    static QString name(QWidget* view) { return view ? view->objectName() : QString(); }

    ~RootWindowFixture() override { m_window.reset(); }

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
    EXPECT_TRUE(MacUpdateService::shared().busyScreens.contains(u"login"_s));
    finishSplash();
    EXPECT_FALSE(window().splashView());
}

TEST_F(RootWindowFixture, TheProgramsOwnScreensRunFromTheSplashThroughLoginAndOnboarding)
{
    screens = Screens::shared();
    auto* splash = qobject_cast<SplashView*>(window().splashView());
    ASSERT_TRUE(splash);
    EXPECT_TRUE(qobject_cast<LoginView*>(window().baseView()));
    splash->showAt(SplashView::durationMs);
    ASSERT_TRUE(waitUntil([&] { return !window().splashView(); }));

    signInAs(account(), makeToken());
    auto* onboarding = qobject_cast<MacOnboardingView*>(window().baseView());
    ASSERT_TRUE(onboarding);
    onboarding->getStarted();
    EXPECT_EQ(window().baseLayer(), RootWindow::BaseLayer::mainView);
}

TEST_F(RootWindowFixture, SignInLeadsThroughTheOnboardingToTheMainView)
{
    window();
    signInAs(account(), makeToken());
    EXPECT_EQ(name(window().baseView()), u"onboarding"_s);
    EXPECT_FALSE(MacUpdateService::shared().busyScreens.contains(u"login"_s));
    EXPECT_FALSE(seams.called(u"UsageTelemetry.syncPreferences"_s));

    OnboardingFlag::shared().set(true);
    EXPECT_EQ(name(window().baseView()), u"main"_s);
    ASSERT_TRUE(waitUntil([&] { return seams.called(u"UsageTelemetry.syncPreferences"_s); }))
        << "the main view coming on screen warms up";

    auth().signOut(AuthService::SignOutReason::user);
    EXPECT_EQ(name(window().baseView()), u"login"_s);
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
    ASSERT_TRUE(waitUntil([&] { return !window().coverView(); }));
}

TEST_F(RootWindowFixture, TheDictationSheetIsAModalWindowThatClosesEitherWay)
{
    window();
    WyvraDataService::setVoiceCaptureRequest({platform::Clock::now(), u"en"_s});
    app().checkKeyboardVoiceRequest();
    QDialog* sheet = window().flowSessionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isModal());
    closeSheet();
    EXPECT_FALSE(app().showFlowSession());
    EXPECT_FALSE(window().flowSessionSheet());

    WyvraDataService::setVoiceCaptureRequest({platform::Clock::now(), u"en"_s});
    app().checkKeyboardVoiceRequest();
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
        seams.calls.clear();
        action->trigger();
        EXPECT_EQ(posted.names, c.posts.isEmpty() ? QStringList() : QStringList{c.posts}) << c.title.toStdString();
    }
    EXPECT_TRUE(seams.called(u"MacUpdateService.checkFromMenu"_s));
}

} // namespace wyvra::testing
