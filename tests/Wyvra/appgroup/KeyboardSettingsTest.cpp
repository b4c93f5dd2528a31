/*
 * Checks the keyboard's smaller settings: the transliteration target, the active language, the
 * touch offset and the panel glass. Most tests write through a setter and then look at the raw key
 * as well as the getter, since the key's name, store and value type are what other processes
 * depend on. The target is shared by all users in the suite, the active language stays in the
 * standard defaults, and the touch offset and panel glass are kept under keys that carry the
 * user's id.
 */
#include "Wyvra/appgroup/KeyboardSettings.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/appgroup/KeyboardSettingsFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::TouchOffset;

const QString targetKey = u"wyvra_kb_transliteration_target"_s;

class KeyboardSettingsTest : public testing::KeyboardSettingsFixture {};

// --- transliteration target ----------------------------------------------------------------------

TEST_F(KeyboardSettingsTest, TheTransliterationTargetIsHindiUnlessATextIsStored)
{
    // `target` falls back to Hindi, while `ifSet` stays absent, so a caller can tell a chosen `hi`
    // from the default one.
    struct Case {
        const char* name;
        QVariant stored;
        QString target;
        std::optional<QString> ifSet;
    };
    // Other types are not converted: the number 7 does not become the text `7`, and a list holding
    // `mr` is not unwrapped.
    const std::vector<Case> cases = {
        {"unset", QVariant(), u"hi"_s, std::nullopt},
        {"stored", u"mr"_s, u"mr"_s, u"mr"_s},
        {"a number", qint64(7), u"hi"_s, std::nullopt},
        {"a list", QStringList{u"mr"_s}, u"hi"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(targetKey, c.stored);
        EXPECT_EQ(WyvraDataService::transliterationTarget(), c.target);
        EXPECT_EQ(WyvraDataService::transliterationTargetIfSet(), c.ifSet);
    }
}

TEST_F(KeyboardSettingsTest, TheTransliterationTargetIsWrittenToTheSuite)
{
    WyvraDataService::setTransliterationTarget(u"ne"_s);
    EXPECT_EQ(suite().object(targetKey), QVariant(u"ne"_s));
    EXPECT_EQ(WyvraDataService::transliterationTarget(), u"ne"_s);

    // The application reads the suite every time, so the keyboard extension's writes show at once.
    suite().setString(targetKey, u"mai"_s);
    EXPECT_EQ(WyvraDataService::transliterationTarget(), u"mai"_s);
}

TEST_F(KeyboardSettingsTest, WithoutASuiteTheTransliterationTargetIsHindi)
{
    withoutSuite();
    // The write is lost and no copy stays in memory, unlike the language list, so both reads below
    // act as if nothing had been set.
    WyvraDataService::setTransliterationTarget(u"ne"_s);
    EXPECT_EQ(WyvraDataService::transliterationTarget(), u"hi"_s);
    EXPECT_EQ(WyvraDataService::transliterationTargetIfSet(), std::nullopt);
}

// --- active language -----------------------------------------------------------------------------

TEST_F(KeyboardSettingsTest, TheActiveLanguageLivesInTheStandardDefaults)
{
    EXPECT_EQ(WyvraDataService::activeKeyboardLanguage(), u"en"_s);
    WyvraDataService::setActiveKeyboardLanguage(u"hi"_s);
    EXPECT_EQ(WyvraDataService::activeKeyboardLanguage(), u"hi"_s);
    EXPECT_EQ(standardDefaults().object(u"wyvra_kb_active_language"_s), QVariant(u"hi"_s));
    // The suite must stay without this key; the active language is not shared through it.
    EXPECT_EQ(suite().object(u"wyvra_kb_active_language"_s), QVariant());
}

// --- per-user settings ---------------------------------------------------------------------------

TEST_F(KeyboardSettingsTest, TheTouchOffsetAndPanelGlassBelongToTheSignedInUser)
{
    WyvraDataService::setCurrentUserId(u"42"_s);
    WyvraDataService::setTouchOffset({1.5, -2.25, 12});
    WyvraDataService::setKeyboardPanelGlass(true);
    // The offset is spread over three keys, each ending in `_u42`. The third member is stored as
    // an integer, the first two as doubles.
    EXPECT_EQ(suite().object(u"wyvra_touch_offset_x_u42"_s), QVariant(1.5));
    EXPECT_EQ(suite().object(u"wyvra_touch_offset_y_u42"_s), QVariant(-2.25));
    EXPECT_EQ(suite().object(u"wyvra_touch_offset_n_u42"_s), QVariant(qint64(12)));
    EXPECT_EQ(suite().object(u"wyvra_keyboard_panel_glass_u42"_s), QVariant(true));

    // User 7 has no such keys and reads zeros and `false`. Switching back to 42 finds the old
    // values, so a change of user alone erases nothing.
    WyvraDataService::setCurrentUserId(u"7"_s);
    EXPECT_EQ(WyvraDataService::touchOffset(), TouchOffset{});
    EXPECT_FALSE(WyvraDataService::keyboardPanelGlass());

    WyvraDataService::setCurrentUserId(u"42"_s);
    EXPECT_EQ(WyvraDataService::touchOffset(), (TouchOffset{1.5, -2.25, 12}));
    EXPECT_TRUE(WyvraDataService::keyboardPanelGlass());
}

TEST_F(KeyboardSettingsTest, ResettingTheTouchOffsetWritesZeros)
{
    // No user is signed in here, so the keys end in `_anon`.
    WyvraDataService::setTouchOffset({3, 4, 5});
    WyvraDataService::resetTouchOffset();
    EXPECT_EQ(WyvraDataService::touchOffset(), TouchOffset{});
    // The key still exists and holds 0; a reset overwrites the values and does not remove them.
    EXPECT_EQ(suite().object(u"wyvra_touch_offset_n_anon"_s), QVariant(qint64(0)));
}

TEST_F(KeyboardSettingsTest, OnlyASignOutTheUserChoseForgetsTheTouchOffsetAndPanelGlass)
{
    for (const bool keepPreferences : {false, true}) {
        SCOPED_TRACE(keepPreferences ? "revoked or expired" : "chosen");
        // Everything is written again on each pass, because the first pass, with `keepPreferences`
        // false, wipes it.
        WyvraDataService::setCurrentUserId(u"42"_s);
        WyvraDataService::setTouchOffset({1, 2, 3});
        WyvraDataService::setKeyboardPanelGlass(true);

        WyvraDataService::wipeUserData(keepPreferences);
        EXPECT_EQ(WyvraDataService::touchOffset(), (keepPreferences ? TouchOffset{1, 2, 3} : TouchOffset{}));
        EXPECT_EQ(WyvraDataService::keyboardPanelGlass(), keepPreferences);
    }
}

TEST_F(KeyboardSettingsTest, WithoutASuiteTheTouchOffsetIsZero)
{
    withoutSuite();
    // Both writes are dropped without an error, and the reads return zeros and `false`.
    WyvraDataService::setTouchOffset({1, 2, 3});
    WyvraDataService::setKeyboardPanelGlass(true);
    EXPECT_EQ(WyvraDataService::touchOffset(), TouchOffset{});
    EXPECT_FALSE(WyvraDataService::keyboardPanelGlass());
}

} // namespace
} // namespace wyvra
