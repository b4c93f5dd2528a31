/*
 * Checks three parts of the settings, the system-wide writing section, the privacy section and the
 * theme page, against the shared settings store. Tests put values into the store, build a widget
 * from them, click its switches by object name, and read the store back. Changes are also
 * announced through a NotifyCenter, which the fixture replaces with an in-process one whose posts
 * it counts. Those posts arrive only when the test delivers them, so a count is read after
 * deliverPosted().
 */
#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ClipboardHistorySwitches.h"
#include "Wyvra/appgroup/FeatureFlags.h"
#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/settings/KeyboardPage.h"
#include "Wyvra/settings/PrivacySection.h"
#include "Wyvra/settings/SystemWideWritingSection.h"
#include "Wyvra/ui/BrandTheme.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingSeams.h"

#include <QAbstractButton>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace data = WyvraDataService;

// Owns an in-process notify center and lends it out as the shared one. The destructor takes the
// override back in its body, while m_center is still alive, so the shared pointer never refers to
// a destroyed center.
class SettingsPages : public testing::AppGroupFixture {
protected:
    SettingsPages()
    {
        m_center = platform::NotifyCenter::inProcess();
        platform::NotifyCenter::overrideShared(m_center.get());
        platform::NotifyCenter::shared().observe(QString::fromLatin1(data::systemWideWritingToggledName), &observer,
                                                 [this] { ++toggledPosts; });
        platform::NotifyCenter::shared().observe(QString::fromLatin1(data::themeChangedName), &observer,
                                                 [this] { ++themePosts; });
    }
    ~SettingsPages() override { platform::NotifyCenter::overrideShared(nullptr); }

    // Finds a descendant by object name, a button unless another type is given. A missing one is
    // recorded as a failure with its name, and null is returned.
    template<class T = QAbstractButton>
    static T* child(QWidget* parent, const QString& name)
    {
        auto* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Reads the widget's own hidden flag, so it works on sections that are never shown on screen.
    // It says nothing about hidden parents, which is why the tests pass the row around a switch
    // and not the switch itself.
    static bool shown(QWidget* widget) { return !widget->isHidden(); }

    testing::ScopedManualClock clock;
    testing::RecordingSeams seams;
    QObject observer;
    // Counts delivered posts, not posts made: a click raises it only after deliverPosted().
    int toggledPosts = 0;
    int themePosts = 0;

private:
    std::unique_ptr<platform::NotifyCenter> m_center;
};

// --- Wyvra Suggests

struct SuggestsState {
    // The first four fields are the starting state: the switch in the store, the value the section
    // should hold, whether the helper is trusted, and direct suggestions. The rest is what must be
    // seen.
    bool stored;
    bool desired;
    bool trusted;
    bool directSuggests;
    bool switchesShown;
    bool waitingRowsShown;
    const char* footerStart;
};

// Trust and the switch together decide the view. Switched on without trust, the section shows its
// switches, the waiting rows and the general footer. With trust the waiting rows go, and the
// footer depends on direct suggestions, the only input in which the second and third cases differ.
TEST_F(SettingsPages, WyvraSuggestsShowsWhatTheStoredSwitchAndTheHelperSay)
{
    const SuggestsState cases[] = {
        {false, false, false, false, false, false, "Wyvra helps you write"},
        {true, true, true, true, true, false, "Active in any Mac app — Wyvra automatically"},
        {true, true, true, false, true, false, "Active in any Mac app — click the floating"},
        {true, true, false, false, true, true, "Wyvra helps you write"},
    };
    for (const auto& c : cases) {
        data::setSystemWideWritingCheck(c.stored);
        data::setSystemWideWritingAXTrusted(c.trusted);
        data::setDirectSuggests(c.directSuggests);
        SystemWideWritingSection section;
        // A refresh is needed only if the section didn't take up the stored value when it was
        // made.
        if (c.desired != section.systemWideDesired())
            section.refreshSystemWideStatus();
        EXPECT_EQ(shown(child(&section, u"directSuggestsSwitch"_s)->parentWidget()), c.switchesShown);
        EXPECT_EQ(shown(child<QWidget>(&section, u"systemWideStatusLine"_s)), c.waitingRowsShown);
        EXPECT_EQ(shown(child<QWidget>(&section, u"openAccessibilitySettingsButton"_s)), c.waitingRowsShown);
        EXPECT_TRUE(section.systemWideFooterText().startsWith(QString::fromUtf8(c.footerStart)))
            << section.systemWideFooterText().toStdString();
    }
}

// Switching on runs the injected enable routine and leaves the post to it; switching off posts
// directly. Both directions write the two keys together.
TEST_F(SettingsPages, TurningWyvraSuggestsOnAndOffWritesBothKeysAndTellsTheHelper)
{
    int enabled = 0;
    SystemWideWritingSection::Environment environment;
    // Replaces the real enable routine with a counter, so this path makes no post of its own.
    environment.enable = [&] { ++enabled; };
    SystemWideWritingSection section(environment);
    child(&section, u"wyvraSuggestsSwitch"_s)->click();
    EXPECT_TRUE(data::systemWideWritingCheck());
    EXPECT_TRUE(data::liveWritingCheck());
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(toggledPosts, 0) << "the enable routine posts on this path";
    EXPECT_FALSE(section.systemWideHelperAlive());
    EXPECT_TRUE(shown(child(&section, u"directSuggestsSwitch"_s)->parentWidget()));

    child(&section, u"wyvraSuggestsSwitch"_s)->click();
    EXPECT_FALSE(data::systemWideWritingCheck());
    EXPECT_FALSE(data::liveWritingCheck());
    testing::deliverPosted();
    // Covers both clicks: a post from switching on would have been delivered here as well and made
    // it two.
    EXPECT_EQ(toggledPosts, 1);
    EXPECT_FALSE(shown(child(&section, u"directSuggestsSwitch"_s)->parentWidget()));
}

// Four clicks give two posts, both from direct suggestions. Its two clicks turn it on and off
// again, so it ends false, while the other two switches start on and end false after one click
// each.
TEST_F(SettingsPages, OnlyDirectSuggestsTellsTheHelper)
{
    data::setSystemWideWritingCheck(true);
    SystemWideWritingSection section;
    child(&section, u"directSuggestsSwitch"_s)->click();
    child(&section, u"directSuggestsSwitch"_s)->click();
    child(&section, u"fillMyDetailsSwitch"_s)->click();
    child(&section, u"askAboutAPhotoSwitch"_s)->click();
    testing::deliverPosted();
    EXPECT_EQ(toggledPosts, 2);
    EXPECT_FALSE(data::directSuggests());
    EXPECT_FALSE(data::macProfileFill());
    EXPECT_FALSE(data::macImageAsk());
}

// The limit is exclusive: an age of 9.9 s is alive and 10 s is not. A heartbeat 30 s ahead has a
// negative age, which is below the limit, so a clock that runs ahead doesn't make the helper look
// dead.
TEST_F(SettingsPages, TheHelperIsAliveForLessThanTenSecondsAfterItsHeartbeat)
{
    const QDateTime now = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    EXPECT_TRUE(SystemWideWritingSection::isAlive(now.addMSecs(-9900), now));
    EXPECT_FALSE(SystemWideWritingSection::isAlive(now.addSecs(-10), now));
    EXPECT_TRUE(SystemWideWritingSection::isAlive(now.addSecs(30), now)) << "a heartbeat from the future";
}

// Walks through the reasons in turn: no heartbeat, a live helper without permission, a helper that
// doesn't see the shared switch, and at last a trusted helper with no line at all.
TEST_F(SettingsPages, TheStatusLineFollowsTheHelperAndItsNotification)
{
    data::setSystemWideWritingCheck(true);
    SystemWideWritingSection section;
    section.refreshSystemWideStatus();
    EXPECT_TRUE(section.statusLineText().startsWith(u"Everywhere-else suggestions couldn't reach the helper"_s));

    // Two seconds old, well inside the ten-second limit.
    data::setSystemWideWritingHeartbeat(platform::Clock::now().addSecs(-2));
    data::setHelperSawEnabled(true);
    // No refresh is called here: the notification alone must make the section read the store
    // again, and it does so before post() returns.
    platform::NotificationCenter::shared().post(u"WyvraSystemWideWritingStatusChanged"_s);
    EXPECT_TRUE(section.systemWideHelperAlive());
    EXPECT_TRUE(section.statusLineText().startsWith(u"Waiting for Accessibility permission"_s));

    data::setHelperSawEnabled(false);
    section.refreshSystemWideStatus();
    EXPECT_TRUE(section.statusLineText().startsWith(u"The helper can't see this app's shared settings."_s));
    EXPECT_FALSE(section.statusLineText().contains(u"Xcode"_s));

    // The helper still reports that it doesn't see the switch, yet the line disappears: trust
    // comes before the other reasons.
    data::setSystemWideWritingAXTrusted(true);
    section.refreshSystemWideStatus();
    EXPECT_FALSE(shown(child<QWidget>(&section, u"systemWideStatusLine"_s)));
}

// --- Privacy

TEST_F(SettingsPages, PrivacyStartsFromTheStoredSwitches)
{
    PrivacySection fresh;
    EXPECT_TRUE(fresh.clipboardAccessAllowed());
    EXPECT_FALSE(fresh.clipboardAutoCapture());
    EXPECT_TRUE(fresh.shareAIContent());
    EXPECT_TRUE(child(&fresh, u"clipboardAutoCaptureSwitch"_s)->isEnabled());
    // The getter returns an optional, so this checks that no value is stored. A stored false would
    // fail here, as the optional would then hold something.
    EXPECT_FALSE(data::clipboardAccessAllowed()) << "showing the section stores nothing";
}

// Capture depends on access: taking access away clears capture and disables its switch. Giving
// access back enables the switch again but doesn't restore capture, while smart paste is turned on
// even if it was off before.
TEST_F(SettingsPages, TurningClipboardAccessOffTurnsCaptureOffAndDisablesIt)
{
    data::setClipboardAutoCapture(true);
    // Off beforehand, so that finding it on at the end proves the access switch did it.
    data::setFeatureEnabled(data::FeatureFlag::smartPaste, false);
    PrivacySection section;
    ASSERT_TRUE(section.clipboardAutoCapture());
    child(&section, u"clipboardAccessSwitch"_s)->click();
    // Compares with false and not with EXPECT_FALSE, which would also pass when nothing is stored.
    EXPECT_EQ(data::clipboardAccessAllowed(), false);
    EXPECT_FALSE(data::clipboardAutoCapture());
    EXPECT_FALSE(child(&section, u"clipboardAutoCaptureSwitch"_s)->isEnabled());
    // The raw entry must be a real boolean, not a number or a string that merely reads as false.
    EXPECT_EQ(suite().object(u"wyvra_clipboard_access_allowed"_s).typeId(), QMetaType::Bool);

    child(&section, u"clipboardAccessSwitch"_s)->click();
    EXPECT_EQ(data::clipboardAccessAllowed(), true);
    EXPECT_TRUE(data::isFeatureEnabled(data::FeatureFlag::smartPaste)) << "smart paste comes back on";
    EXPECT_FALSE(section.clipboardAutoCapture()) << "capture stays off until the user turns it on";
    EXPECT_TRUE(child(&section, u"clipboardAutoCaptureSwitch"_s)->isEnabled());

    child(&section, u"shareAIContentSwitch"_s)->click();
    EXPECT_FALSE(data::shareAIContent());
}

// With capture already off there is nothing to clear, so its key must stay absent instead of being
// written as false.
TEST_F(SettingsPages, TurningAccessOffWithCaptureOffStoresOnlyTheAccessKey)
{
    PrivacySection section;
    child(&section, u"clipboardAccessSwitch"_s)->click();
    EXPECT_EQ(data::clipboardAccessAllowed(), false);
    EXPECT_FALSE(suite().object(u"wyvra_clipboard_auto_capture"_s).isValid());
}

// --- Theme

TEST(ThemePreviewPalette, EachIdHasItsColoursAndAnyOtherTheNeutralOnes)
{
    // The cast on black is needed: a literal zero could also be a null const char*, and the QColor
    // constructor would be ambiguous.
    const QColor neutral[] = {QColor(0xD1D3D8), QColor(0xFFFFFF), QColor(0xAEB5BD), QColor(QRgb(0x000000)), QColor(0x0A84FF)};
    const ThemePreviewPalette fallback{neutral[0], neutral[1], neutral[2], neutral[3], neutral[4]};
    // Ids match exactly, with no change of case and no trimming: "Midnight" and "wyvra " both fall
    // back. Classic has the neutral colours itself.
    for (const QString& id : {u"classic"_s, QString(), u"Midnight"_s, u" midnight"_s, u"wyvra "_s, u"unknown"_s})
        EXPECT_EQ(ThemeCard::previewPalette(id), fallback) << id.toStdString();
    EXPECT_EQ(ThemeCard::previewPalette(u"pistachio"_s),
              (ThemePreviewPalette{QColor(0x0F150B), QColor(0x1D2816), QColor(0x090D06), QColor(0xE6F5D8), QColor(0xA3C77D)}));
    EXPECT_EQ(ThemeCard::previewPalette(u"wyvra"_s).background, QColor(0xF0EDFF));
    // The accent column is the brand accent of every id.
    for (const auto& theme : data::keyboardThemes())
        EXPECT_EQ(ThemeCard::previewPalette(theme.id).accent, BrandTheme::accentColor(theme.id)) << theme.id.toStdString();
}

// A tap stores the theme, updates the shared brand theme at once and posts one notification. A
// stored theme that has no card leaves every card unselected, unlike an empty store, which selects
// Classic.
TEST_F(SettingsPages, TheThemePageSelectsTheStoredThemeAndStoresATappedOne)
{
    {
        KeyboardPage page;
        EXPECT_EQ(page.cards().size(), 14);
        EXPECT_TRUE(child<ThemeCard>(&page, u"themeCard_classic"_s)->isSelected()) << "nothing stored: Classic";
    }
    data::setKeyboardTheme(u"outside"_s);
    testing::deliverPosted();
    // Starts the count afresh after delivering what storing the theme directly may have posted, so
    // the later counts belong to the taps.
    themePosts = 0;
    KeyboardPage page;
    for (ThemeCard* card : page.cards())
        EXPECT_FALSE(card->isSelected()) << card->themeID().toStdString();

    child<ThemeCard>(&page, u"themeCard_midnight"_s)->click();
    EXPECT_EQ(page.selectedTheme(), u"midnight"_s);
    EXPECT_EQ(suite().string(u"wyvra_keyboard_theme"_s), u"midnight"_s);
    EXPECT_EQ(data::keyboardTheme(), u"midnight"_s);
    EXPECT_EQ(BrandTheme::shared().themeID(), u"midnight"_s) << "before the notification arrives";
    EXPECT_TRUE(child<ThemeCard>(&page, u"themeCard_midnight"_s)->isSelected());
    testing::deliverPosted();
    EXPECT_EQ(themePosts, 1);
    // The event has to be tracked before the flush. The list holds only the tap's calls, so
    // storing the theme directly tracked nothing.
    EXPECT_EQ(seams.calls, (QStringList{u"ActivityTracker.track:theme_changed"_s, u"ActivityTracker.flush"_s}));
    ASSERT_EQ(seams.events.size(), 1);
    EXPECT_EQ(seams.events.first().subtype, u"midnight"_s);

    child<ThemeCard>(&page, u"themeCard_midnight"_s)->click();
    testing::deliverPosted();
    EXPECT_EQ(themePosts, 2) << "the selected card stores and tells again";
}

} // namespace
} // namespace wyvra
