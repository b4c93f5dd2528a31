// The update views as the user meets them: the sheet and the settings section in each phase, the
// outcome banner and its dismissal, the installing overlay, and the prompt's timing on the window.
#include "Wyvra/shell/SidebarUpdateControl.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/update/MacUpdatePromptModifier.h"
#include "Wyvra/update/MacUpdateSettingsSection.h"
#include "Wyvra/update/MacUpdateSheet.h"
#include "Wyvra/update/MacUpdateView.h"
#include "Wyvra/update/PropertyListXml.h"
#include "tests/Wyvra/update/UpdateFixture.h"
#include "tests/support/EventLoopWait.h"
#include "Wyvra/update/UpdateTexts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// The build is always set, even when the text passed in is empty, so an empty argument stands for
// a release whose build is blank and not for one without a build. The release has no signature,
// which does not matter where the phase is set directly.
UpdateRelease releaseWith(QString build, QStringList notes = {})
{
    return UpdateRelease{u"2.4"_s, std::move(build), std::move(notes), u"ab"_s, {}, QUrl(u"https://wyvra.app/p"_s), {}};
}

class UpdateViews : public UpdateFixture {};

TEST_F(UpdateViews, TheSheetShowsTheTitleSubtitleAndButtonsOfEachPhase)
{
    // Taken from the running program, so the expected subtitles survive a change of its version
    // number.
    const QString installed = MacUpdateService::installedVersionDisplay();
    const QString withRelease = u"Wyvra 2.4 (240) is available — you have "_s + installed + u"."_s;
    const QString generic = u"A newer version of Wyvra is available."_s;
    struct Case {
        UpdatePhase phase;
        QString title;
        QString subtitle;
        QStringList buttons;
        QString defaultButton;
    };
    // Phases that carry a release name it in the subtitle; the others fall back to the general
    // sentence. An empty default button means that the phase has no main action. In the last row
    // the blank build removes the parentheses, giving "Wyvra 2.4" instead of "Wyvra 2.4 ()".
    const std::vector<Case> cases{
        {UpdatePhase::available(releaseWith(u"240"_s)), u"Update Available"_s, withRelease,
         {u"Skip This Version"_s, u"Later"_s, u"Download Update"_s}, u"Download Update"_s},
        {UpdatePhase::downloading(0.5), u"Update Available"_s, generic, {u"Hide"_s, u"Cancel Update"_s}, {}},
        {UpdatePhase::of(UpdatePhase::Kind::verifying), u"Update Available"_s, generic, {u"Hide"_s, u"Cancel Update"_s}, {}},
        {UpdatePhase::readyToInstall(releaseWith(u"240"_s), u"/tmp/p.tar.xz"_s), u"Update Ready to Install"_s, withRelease,
         {u"Skip This Version"_s, u"Later"_s, u"Install"_s}, u"Install"_s},
        {UpdatePhase::waitingToInstall(releaseWith(u"240"_s)), u"Update Ready to Install"_s, withRelease,
         {u"Hide"_s, u"Cancel Update"_s}, {}},
        {UpdatePhase::installing(releaseWith(u"240"_s)), u"Installing Update"_s, withRelease, {u"Close"_s}, {}},
        {UpdatePhase::failed(u"The server said <no>."_s), u"Update Failed"_s, generic, {u"Close"_s, u"Try Again"_s},
         u"Try Again"_s},
        {UpdatePhase::of(UpdatePhase::Kind::upToDate), u"Update Available"_s, generic, {u"Close"_s}, {}},
        {UpdatePhase::available(releaseWith(QString())), u"Update Available"_s,
         u"Wyvra 2.4 is available — you have "_s + installed + u"."_s,
         {u"Skip This Version"_s, u"Later"_s, u"Download Update"_s}, u"Download Update"_s},
    };
    // One sheet lives through all the phases, so each row also checks that nothing of the previous
    // phase is left. No events run between the phase change and the checks: the sheet must answer
    // for the new phase at once.
    MacUpdateSheet sheet(service());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.subtitle.toStdString());
        service().setPhase(c.phase);
        EXPECT_EQ(sheet.title(), c.title);
        EXPECT_EQ(sheet.subtitle(), c.subtitle);
        EXPECT_EQ(sheet.buttonTitles(), c.buttons);
        EXPECT_EQ(sheet.defaultButton(), c.defaultButton);
    }
}

TEST_F(UpdateViews, AWaitingInstallSaysWhatItWaitsFor)
{
    ui::ToggleSwitch* toggle = new ui::ToggleSwitch;
    MacUpdateSettingsSection section(service(), toggle);
    MacUpdateSheet sheet(service());
    // A null screen stands for a running reply, entered as the "assistant" blocker. The other rows
    // name a screen, and the text then tells the user which step is still to be finished.
    const struct {
        const char* screen;
        QString sheetText;
        QString sectionText;
    } cases[] = {
        {nullptr, u"Downloaded and verified. Wyvra will install it when the current reply or voice conversation ends."_s,
         u"Wyvra 2.4 (240) will install when the current reply or voice conversation ends."_s},
        {"login", u"Downloaded and verified. Wyvra will install it once you've signed in and finished setting up."_s,
         u"Wyvra 2.4 (240) will install once you've signed in and finished setting up."_s},
        {"onboarding", u"Downloaded and verified. Wyvra will install it once you've finished setting up."_s,
         u"Wyvra 2.4 (240) will install once you've finished setting up."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen ? c.screen : "a reply");
        // The blockers are static and shared by the whole process, so the set is emptied before
        // each row; a blocker left from the row before could decide the text.
        MacUpdateService::installBlockers().clear();
        MacUpdateService::installBlockers().insert(c.screen ? QString::fromLatin1(c.screen) : u"assistant"_s);
        // The same release waits in every row and only the blocker differs. Going through idle
        // makes each row enter the waiting phase as a real change, after the blocker is in place.
        service().setPhase(UpdatePhase::of(PhaseKind::idle));
        service().setPhase(UpdatePhase::waitingToInstall(releaseWith(u"240"_s)));
        // Looked up again in every row, because a phase change may replace the sheet's content and
        // leave an older pointer dangling.
        auto* line = sheet.findChild<QLabel*>(u"waitingText"_s);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), c.sheetText);
        EXPECT_EQ(section.statusText(), c.sectionText);
    }
}

TEST_F(UpdateViews, TheSheetListsEveryNoteAndShowsAFailureUnchanged)
{
    MacUpdateSheet sheet(service());
    // Eight notes are more than the three the outcome banner shows; the sheet has to list them
    // all, in the order of the release.
    const QStringList notes{u"one"_s, u"two"_s, u"three"_s, u"four"_s, u"five"_s, u"six"_s, u"seven"_s, u"eight"_s};
    service().setPhase(UpdatePhase::installing(releaseWith(u"240"_s, notes)));
    QStringList shown;
    for (auto* row : sheet.findChildren<QLabel*>(u"noteRow"_s))
        shown << row->text();
    EXPECT_EQ(shown, notes);

    // The message holds a percent sign and markup, which must reach the user as typed. A label
    // left on Qt's automatic text format would take the tags for rich text and drop them from
    // view, hence the check of the format below.
    service().setPhase(UpdatePhase::failed(u"50% of <b>nothing</b>"_s));
    auto* failure = sheet.findChild<QWidget*>(u"failureMessage"_s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->findChild<QLabel*>()->text(), u"50% of <b>nothing</b>"_s);
    EXPECT_EQ(failure->findChild<QLabel*>()->textFormat(), Qt::PlainText);
}

TEST_F(UpdateViews, TheSheetsButtonsActOnTheService)
{
    MacUpdateSheet sheet(service());
    const UpdateRelease offered = release();
    service().setPhase(UpdatePhase::readyToInstall(offered, u"/tmp/p.tar.xz"_s));
    service().setShowUpdateSheet(true);
    // "Later" only lowers the sheet. The phase still holds the release, which is why the next
    // press can skip it.
    sheet.press(u"Later"_s);
    EXPECT_FALSE(service().showUpdateSheet());

    sheet.press(u"Skip This Version"_s);
    EXPECT_EQ(suite().string(u"wyvra_mac_update_skipped_version"_s), u"9.0 (900)"_s);

    // Set again so that the install step does not depend on where skipping left the phase.
    service().setPhase(UpdatePhase::readyToInstall(offered, u"/tmp/p.tar.xz"_s));
    sheet.press(u"Install"_s); // no updater here: the staging folder is opened
    EXPECT_EQ(opened, QStringList{stagingFolder()});
    // Opening the folder does not end the phase: the package is still there, and the user can
    // press "Install" again.
    EXPECT_EQ(service().phase().kind, PhaseKind::readyToInstall);
}

TEST_F(UpdateViews, TheDownloadLineCutsThePercentage)
{
    struct Case {
        std::optional<double> fraction;
        std::optional<int> percent;
    };
    // The percentage is cut, not rounded: 0.425 gives 42 and 0.999 gives 99, so 100 appears only
    // when the download is complete. Values outside 0 to 1 give no percentage. NaN has to be
    // caught before the conversion, since turning it into an int is undefined in C++. The -99
    // merely labels a missing fraction in a failure message.
    for (const Case& c : {Case{0.425, 42}, Case{0.999, 99}, Case{1.0, 100}, Case{0.0, 0}, Case{std::nullopt, std::nullopt},
                          Case{1.5, std::nullopt}, Case{std::nan(""), std::nullopt}, Case{-0.1, std::nullopt}})
        EXPECT_EQ(downloadPercent(c.fraction), c.percent) << c.fraction.value_or(-99);
}

TEST_F(UpdateViews, TheSettingsSectionFollowsThePhase)
{
    // The updater must be in place before the section is built: the service keeps its first
    // preflight answer for life, and without an updater no download button would be offered.
    installUpdater();
    ui::ToggleSwitch* toggle = new ui::ToggleSwitch;
    MacUpdateSettingsSection section(service(), toggle);
    const auto checkEnabled = [&] { return section.findChild<QAbstractButton*>(u"checkForUpdatesButton"_s)->isEnabled(); };
    struct Case {
        UpdatePhase phase;
        QString status;
        bool checkEnabled;
        const char* button; // object name of the row's button, if any
    };
    // The check button is blocked from the start of a download until the installation ends, and
    // free again after a failure. The checking phase by itself leaves it enabled, because the
    // section blocks it for a check that it started itself.
    const std::vector<Case> cases{
        {UpdatePhase::of(PhaseKind::idle), {}, true, nullptr},
        {UpdatePhase::of(PhaseKind::checking), {}, true, nullptr},
        {UpdatePhase::of(PhaseKind::upToDate), u"Wyvra is up to date."_s, true, nullptr},
        {UpdatePhase::available(releaseWith(u"240"_s)), u"Wyvra 2.4 (240) is available."_s, true, "downloadUpdateButton"},
        {UpdatePhase::downloading(0.999), u"Downloading… 99%"_s, false, nullptr},
        {UpdatePhase::downloading(), u"Downloading…"_s, false, nullptr},
        {UpdatePhase::of(PhaseKind::verifying), u"Checking the download…"_s, false, nullptr},
        {UpdatePhase::readyToInstall(releaseWith(QString()), u"/tmp/p"_s),
         u"Wyvra 2.4 is downloaded. Click Install to install it. Wyvra will close and reopen."_s, true, "installButton"},
        {UpdatePhase::waitingToInstall(releaseWith(u"240"_s)),
         u"Wyvra 2.4 (240) will install when the current reply or voice conversation ends."_s, false, "cancelUpdateButton"},
        {UpdatePhase::installing(releaseWith(u"240"_s)), u"Installing Wyvra 2.4 (240)…"_s, false, nullptr},
        {UpdatePhase::failed(u"Exactly <this>."_s), u"Exactly <this>."_s, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        service().setPhase(c.phase);
        EXPECT_EQ(section.statusText(), c.status);
        EXPECT_EQ(checkEnabled(), c.checkEnabled);
        // Without a status the row must not exist at all. Since findChild also finds hidden
        // widgets, and those still waiting for deferred deletion inside the section, a replaced
        // row has to leave the section immediately.
        EXPECT_EQ(section.findChild<QWidget*>(u"statusRow"_s) != nullptr, !c.status.isEmpty());
        // All three names are tried in each phase, so a button left over from another phase fails
        // the row. The null test comes first because comparing a string with a null pointer is
        // undefined.
        for (const char* name : {"downloadUpdateButton", "installButton", "cancelUpdateButton"})
            EXPECT_EQ(section.findChild<QWidget*>(QString::fromLatin1(name)) != nullptr, c.button && std::string(name) == c.button)
                << name;
    }
}

TEST_F(UpdateViews, WithoutTheUpdaterTheSwitchIsOffAndSaysWhy)
{
    // No updater beside this program: nothing can be installed, whatever is stored.
    service().setAutoInstallUpdates(true);
    auto* toggle = new ui::ToggleSwitch;
    MacUpdateSettingsSection section(service(), toggle);
    auto* note = section.findChild<QLabel*>(u"preflightNote"_s);
    // The stored choice is on, yet the switch shows off: it displays whether updates can install
    // themselves here, not just what was chosen.
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(note->text(), UpdateTexts::updaterMissing());
    // The section is never shown, so isVisible would be false for any child. isHidden tells
    // whether the note's row was itself hidden.
    EXPECT_FALSE(note->parentWidget()->isHidden());
    // Qt ignores a click on a disabled button. Posted events are delivered before the checks, so a
    // late reaction would not go unnoticed.
    toggle->click();
    deliverPosted();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(service().autoInstallUpdates()); // the choice stays for an installation that has one
}

TEST_F(UpdateViews, TheSettingsSwitchAndNoteFollowAutomaticInstallation)
{
    installUpdater();
    auto* toggle = new ui::ToggleSwitch;
    service().setAutoInstallUpdates(false);
    MacUpdateSettingsSection section(service(), toggle);
    auto* note = section.findChild<QLabel*>(u"preflightNote"_s);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(note->parentWidget()->isHidden());

    // The click has to travel to the service and back: the stored choice changes, and the switch
    // still agrees with it once the posted events are delivered.
    toggle->click();
    deliverPosted();
    EXPECT_TRUE(service().autoInstallUpdates());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(note->parentWidget()->isHidden());

    // Changed behind the section's back, as another view could do; the switch must follow the
    // service and not just its own clicks.
    service().setAutoInstallUpdates(false);
    deliverPosted();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(note->parentWidget()->isHidden());
}

TEST_F(UpdateViews, CheckForUpdatesChecksThenOffersAndIsDisabledMeanwhile)
{
    // The release served is no newer than the running program, so the check ends as up to date and
    // offers nothing.
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    MacUpdateSettingsSection section(service(), new ui::ToggleSwitch);
    auto* check = section.findChild<QAbstractButton*>(u"checkForUpdatesButton"_s);
    check->click();
    // Checked before any event runs: the button must be blocked within the click itself, or a
    // quick second click could start another check. The request count at the end confirms that a
    // single one went out.
    EXPECT_TRUE(section.checking());
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !section.checking(); }));
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(section.statusText(), u"Wyvra is up to date."_s);
    EXPECT_EQ(web.requests().size(), 1);
}

TEST_F(UpdateViews, TheBannerShowsTheOutcomeAndItsActions)
{
    struct Case {
        const char* name;
        UpdateOutcome outcome;
        QString title;
        QString detail;
        bool retry;
        bool dismissesItself;
    };
    const QStringList five{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
    // A success shows the first three notes and ignores any reason given with it. A failure shows
    // its reason, or the notes when there is none. Only a success goes away by itself, and a
    // rejected package offers no retry.
    const std::vector<Case> cases{
        {"success with five notes", {true, u"2.4"_s, five, {}, false}, u"Updated to Wyvra 2.4"_s, u"• a\n• b\n• c"_s, false, true},
        {"success that also names a reason", {true, u"2.4"_s, {u"a"_s}, u"ignored"_s, false}, u"Updated to Wyvra 2.4"_s,
         u"• a"_s, false, true},
        {"failure without a reason", {false, u"2.4"_s, {u"a"_s, u"b"_s}, {}, false}, u"Update didn't finish"_s,
         u"• a\n• b"_s, true, false},
        {"rejected failure", {false, u"2.4"_s, {}, u"Not <signed>."_s, true}, u"Update didn't finish"_s, u"Not <signed>."_s,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records the callbacks in the order they come. It is declared before the banner so that
        // it outlives the callbacks, which hold it by reference.
        QStringList calls;
        MacUpdateOutcomeBanner banner(c.outcome, [&] { calls << u"retry"_s; }, [&] { calls << u"dismiss"_s; }, nullptr);
        EXPECT_EQ(banner.title(), c.title);
        EXPECT_EQ(banner.detail(), c.detail);
        EXPECT_EQ(banner.findChild<QPushButton*>(u"bannerTryAgain"_s) != nullptr, c.retry);
        EXPECT_EQ(banner.autoDismissTimer().isActive(), c.dismissesItself);
        if (c.dismissesItself) {
            // The interval has to be read before the restart, because start(0) overwrites it. The
            // restart keeps the timer's connection, so the real dismissal path runs without the
            // wait.
            EXPECT_EQ(banner.autoDismissTimer().interval(), 8000);
            banner.autoDismissTimer().start(0); // the 8 s, passed at once
            EXPECT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
            EXPECT_EQ(calls, QStringList{u"dismiss"_s});
        }
        calls.clear();
        if (c.retry) {
            // Trying again also takes the banner away, and the retry is reported first. The banner
            // only reports and does not delete itself, which is why its close button can still be
            // clicked below.
            banner.findChild<QPushButton*>(u"bannerTryAgain"_s)->click();
            EXPECT_EQ(calls, (QStringList{u"retry"_s, u"dismiss"_s}));
        }
        calls.clear();
        banner.findChild<QToolButton*>(u"bannerClose"_s)->click();
        EXPECT_EQ(calls, QStringList{u"dismiss"_s});
    }
}

TEST_F(UpdateViews, TheOverlayNamesTheReleaseAndTakesEveryClick)
{
    QWidget window;
    window.resize(640, 520);
    // Created before the overlay and placed in the middle of the window, so the overlay has to lie
    // above an existing widget. The button's centre, at 279 and 219, is the point probed later.
    auto* button = new QPushButton(u"Underneath"_s, &window);
    button->setGeometry(200, 200, 160, 40);
    int presses = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
    MacUpdatePromptModifier::attach(window, service());
    window.show();
    service().setPhase(UpdatePhase::installing(releaseWith(u"240"_s)));
    auto* overlay = window.findChild<MacInstallingOverlay*>();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->title(), u"Updating to Wyvra 2.4 (240)"_s);
    EXPECT_EQ(overlay->geometry(), window.rect());
    // Asks the window which widget lies on top at that point. QTest delivers a click straight to
    // the widget it is given, so clicking the button directly would bypass the overlay and prove
    // nothing.
    QWidget* hit = window.childAt(button->geometry().center());
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit == overlay || overlay->isAncestorOf(hit));
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, button->geometry().center()));
    EXPECT_EQ(presses, 0);

    // The overlay has to be gone as soon as the phase leaves installing, before any event runs.
    // Hiding it would not be enough, since findChild sees hidden widgets too.
    service().setPhase(UpdatePhase::failed(u"x"_s));
    EXPECT_FALSE(window.findChild<MacInstallingOverlay*>());
}

// Sleeps of the prompt are recorded and move the manual clock.
class UpdatePromptTiming : public UpdateFixture {
protected:
    // Replaces the prompt's pauses. A pause of 4 s is noted, moves the manual clock on by 4.0 s
    // and really takes about a millisecond. The fixture's members are used before the coroutine
    // suspends, so a pause still pending when a test ends does not touch them on resuming.
    MacUpdatePromptModifier::Environment promptEnvironment()
    {
        return {[this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            promptSleeps << duration;
            clock->advance(double(duration.count()) / 1000.0);
            // A real suspension is needed: it lets the event loop deliver network replies and
            // signals between two pauses, as a true wait would.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }};
    }
    // Puts a result where the service looks for it, creating the folder first because QSaveFile
    // does not. The helper returns void since a failed ASSERT leaves only the function it stands
    // in; the calling test goes on.
    void writeResult(const QVariantMap& result)
    {
        QDir().mkpath(handOffFolder());
        QSaveFile file(handOffFolder() + u"/update-result.plist"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*PropertyListXml::write(result));
        ASSERT_TRUE(file.commit());
    }
    QList<std::chrono::milliseconds> promptSleeps;
};

TEST_F(UpdatePromptTiming, AtStartTheOutcomeIsShownAndTheCheckRunsFourSecondsLater)
{
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    // Written before the prompt is attached, because the outcome is expected on the window without
    // any event having run.
    writeResult({{u"ok"_s, false}, {u"version"_s, u"9.0"_s}, {u"build"_s, u"900"_s}, {u"notes"_s, QVariantList{}},
                 {u"failureReason"_s, u"Wyvra was still running, so the update was postponed."_s}, {u"rejected"_s, false},
                 {u"finishedAt"_s, 1.0}});
    QWidget window;
    window.resize(800, 600);
    auto* prompt = MacUpdatePromptModifier::attach(window, service(), promptEnvironment());
    window.show();
    ASSERT_TRUE(prompt->banner());
    EXPECT_EQ(prompt->banner()->detail(), u"Wyvra was still running, so the update was postponed."_s);
    EXPECT_TRUE(prompt->banner()->offersRetry());
    ASSERT_TRUE(waitUntil([&] { return web.requests().size() == 1; }));
    // Exactly one pause came before the request, so the check did not start along with the window.
    EXPECT_EQ(promptSleeps, QList<std::chrono::milliseconds>{std::chrono::seconds(4)});

    // Closing the banner must also clear the outcome in the prompt, or the same result could be
    // shown again.
    prompt->banner()->close();
    EXPECT_FALSE(prompt->outcome());
}

TEST_F(UpdatePromptTiming, ComingBackAfterHalfAMinuteChecksAgain)
{
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    QWidget window;
    auto* prompt = MacUpdatePromptModifier::attach(window, service(), promptEnvironment());
    EXPECT_FALSE(prompt->banner());
    // The check has ended once it noted its time (its request alone arrives earlier).
    ASSERT_TRUE(waitUntil([&] { return web.requests().size() == 1 && suite().date(u"wyvra_mac_update_last_check"_s); }));
    // The daily limit would hold a second check off; the activation only asks.
    suite().remove(u"wyvra_mac_update_last_check"_s);
    // 20 s are too few. The 11 s added later make 31, just past the half minute. The refused
    // activation must not restart the count, as 11 s alone would not be enough.
    clock->advance(20);
    prompt->sceneBecameActive();
    // Gives an unwanted request time to arrive; checked at once, the count would be 1 even if a
    // request were on its way.
    QTest::qWait(50);
    EXPECT_EQ(web.requests().size(), 1);
    clock->advance(11);
    prompt->sceneBecameActive();
    EXPECT_TRUE(waitUntil([&] { return web.requests().size() == 2; }));
}

TEST_F(UpdatePromptTiming, ASheetTheWindowDidNotShowIsAskedForAgainWhileThePhaseCallsForIt)
{
    serveManifest(manifest(u"0.0.1"_s, u"1"_s));
    QWidget window; // never shown: the sheet cannot come on screen
    auto* prompt = MacUpdatePromptModifier::attach(window, service(), promptEnvironment());
    ASSERT_TRUE(waitUntil([&] { return service().phase().kind == PhaseKind::upToDate; })); // the start's check is done
    // Drops the pause before the check at start, so that the list holds only those of the sheet.
    promptSleeps.clear();
    int asks = 0;
    // Counts only the times the flag goes up, not when it is lowered in between. At the third ask
    // the phase turns idle, which takes away the reason for the sheet and must end the asking.
    QObject::connect(&service(), &MacUpdateService::showUpdateSheetChanged, [&] {
        if (service().showUpdateSheet() && ++asks == 3)
            service().setPhase(UpdatePhase::of(PhaseKind::idle));
    });
    service().setPhase(UpdatePhase::available(release()));
    // Raised after the phase, so the prompt finds a release to show. The window is never on
    // screen, so each ask runs through its pauses of 1 s and 3 s in vain.
    service().setShowUpdateSheet(true);
    ASSERT_TRUE(waitUntil([&] { return promptSleeps.size() >= 6; }));
    // Leaves room for a seventh pause. Three asks with two pauses each make six, and one more
    // would mean that the prompt kept asking in the idle phase.
    QTest::qWait(50);
    using std::chrono::seconds;
    EXPECT_EQ(promptSleeps, (QList<std::chrono::milliseconds>{seconds(1), seconds(3), seconds(1), seconds(3), seconds(1), seconds(3)}));
    EXPECT_FALSE(service().showUpdateSheet());
    EXPECT_FALSE(prompt->sheetOnScreen());
}

TEST_F(UpdatePromptTiming, TheMenuChecksAlertSaysWhatTheCheckFoundAndOkClearsIt)
{
    QWidget window;
    window.show();
    auto* prompt = MacUpdatePromptModifier::attach(window, service(), promptEnvironment());
    service().setMenuCheckNotice(MenuCheckNotice{MenuCheckNotice::Kind::upToDate, {}});
    ASSERT_TRUE(prompt->alert());
    EXPECT_EQ(prompt->alert()->text(), u"Wyvra Is Up to Date"_s);
    EXPECT_EQ(prompt->alert()->informativeText(),
              u"You have the latest version, Wyvra "_s + MacUpdateService::installedVersionDisplay() + u"."_s);
    // Pressing the button must clear the notice in the service as well, otherwise the answer
    // already read would stay pending.
    prompt->alert()->buttons().first()->click();
    EXPECT_FALSE(service().menuCheckNotice());

    service().setMenuCheckNotice(MenuCheckNotice{MenuCheckNotice::Kind::failed, u"No <network>."_s});
    // A dialog closed with deleteLater stays alive until its deferred deletion is delivered, and
    // this test runs no event loop. Delivering it here makes sure that the alert examined next
    // belongs to the second notice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(prompt->alert());
    EXPECT_EQ(prompt->alert()->text(), u"Couldn't Check for Updates"_s);
    EXPECT_EQ(prompt->alert()->informativeText(), u"No <network>."_s);
}

// One copy, one answer: the sheet the start's check raises, the sidebar's control and the
// settings agree on whether the release found can be installed.
class OneAnswer : public UpdatePromptTiming {
protected:
    // The order matters: the updater, the switch and the manifest must be in place before the
    // prompt is attached, because that starts the check and the first preflight answer is kept.
    // The sidebar control and the settings section then watch the same service, so all three views
    // react to one check.
    void startWithARelease(bool withUpdater)
    {
        if (withUpdater)
            installUpdater();
        service().setAutoInstallUpdates(false); // else the updater would install it offered nowhere
        serveManifest(manifest());
        window.resize(800, 600);
        prompt = MacUpdatePromptModifier::attach(window, service(), promptEnvironment());
        control = new SidebarUpdateControl(service(), &window);
        section = new MacUpdateSettingsSection(service(), new ui::ToggleSwitch, &window);
        window.show();
        // The check at start has ended once it noted its time, and what it offers is raised then.
        ASSERT_TRUE(waitUntil([&] { return suite().date(u"wyvra_mac_update_last_check"_s).has_value(); }));
        ASSERT_EQ(service().phase(), UpdatePhase::available(release()));
        // Only with an updater is the sheet expected. Without one, waiting for it would time out,
        // and the test itself checks that it stays away.
        if (withUpdater) {
            ASSERT_TRUE(waitUntil([&] { return prompt->sheetOnScreen(); }));
        }
        QTest::qWait(50); // the prompt's looks at the sheet (a millisecond each) run out
    }
    // Searched anew at each call, as the section has this button only while it offers a download;
    // null means that nothing is offered.
    QWidget* downloadButton() const { return section->findChild<QWidget*>(u"downloadUpdateButton"_s); }

    // Parent of the control and the section, which are deleted with it. As a member of the derived
    // class it goes before the fixture's service, so the views never outlive what they watch.
    QWidget window;
    MacUpdatePromptModifier* prompt = nullptr;
    SidebarUpdateControl* control = nullptr;
    MacUpdateSettingsSection* section = nullptr;
};

TEST_F(OneAnswer, WithoutTheUpdaterNothingOffersToInstallAndTheSettingsSayWhy)
{
    // The check does find 9.0 (900). What is missing is a way to install it, so the sheet stays
    // down, the sidebar keeps its plain check button, and the settings name the release without a
    // download button.
    startWithARelease(false);
    EXPECT_FALSE(service().showUpdateSheet());
    EXPECT_FALSE(prompt->sheet());
    EXPECT_FALSE(prompt->alert()); // nobody asked: the settings alone say it
    EXPECT_EQ(control->look(), SidebarUpdateControl::Look::iconButton);
    EXPECT_EQ(control->current()->toolTip(), u"Check for Updates"_s);
    EXPECT_FALSE(downloadButton());
    EXPECT_EQ(section->statusText(), u"Wyvra 9.0 (900) is available."_s);
    EXPECT_EQ(section->noteText(), UpdateTexts::updaterMissing());
    EXPECT_FALSE(section->findChild<QLabel*>(u"preflightNote"_s)->parentWidget()->isHidden());

    // Asked from the sidebar, the answer names the release and why it is not installed.
    qobject_cast<QAbstractButton*>(control->current())->click();
    // The click starts a new check, which answers through the event loop. This time the user
    // asked, so the result comes as an alert instead of silence, and the sheet still stays down.
    ASSERT_TRUE(waitUntil([&] { return prompt->alert() != nullptr; }));
    EXPECT_EQ(prompt->alert()->text(), u"Update Available"_s);
    EXPECT_EQ(prompt->alert()->informativeText(),
              u"Wyvra 9.0 (900) is available. The updater component is missing from this build."_s);
    EXPECT_FALSE(service().showUpdateSheet());
    EXPECT_FALSE(prompt->sheet());
}

TEST_F(OneAnswer, WithTheUpdaterEachOffersTheSameRelease)
{
    startWithARelease(true);
    ASSERT_TRUE(prompt->sheet());
    // The prompt's sheet is a container, so the view with the buttons is looked up inside it.
    auto* sheet = prompt->sheet()->findChild<MacUpdateSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->buttonTitles().contains(u"Download Update"_s));
    EXPECT_EQ(control->look(), SidebarUpdateControl::Look::updatePill);
    EXPECT_EQ(control->pill()->text(), u"Update"_s);
    EXPECT_TRUE(downloadButton());
    EXPECT_EQ(section->statusText(), u"Wyvra 9.0 (900) is available."_s);
    // With an updater in place the preflight finds no obstacle: the note is empty and its row
    // hidden, the reverse of the test above.
    EXPECT_TRUE(section->noteText().isEmpty());
    EXPECT_TRUE(section->findChild<QLabel*>(u"preflightNote"_s)->parentWidget()->isHidden());
}

} // namespace
} // namespace wyvra::testing
