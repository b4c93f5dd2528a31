/*
 * Checks how the keyboard's comfort settings are read from the shared suite and written back to
 * it. The tests either plant raw values through the fixture's suite() or save a KeyboardComfort,
 * then compare what the read functions return. keyboardComfort() answers from a copy held in the
 * process, so a value changed behind its back shows up only through reloadKeyboardComfort().
 * Heights are snapped to an option on reading and on writing, and a value of the wrong type reads
 * as the field's default.
 */
#include "Wyvra/appgroup/KeyboardComfort.h"

#include "tests/Wyvra/appgroup/KeyboardSettingsFixture.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::KeyboardComfort;
using WyvraDataService::OneHandedMode;

const QString heightKey = u"wyvra_kb_height_percent"_s;

class KeyboardComfortTest : public testing::KeyboardSettingsFixture {};

TEST_F(KeyboardComfortTest, HeightsSnapToTheNearestOptionAndTiesGoToTheSmallerOne)
{
    // 88 is three away from 85 and two from 90, so it gives 90; 95 is five away from both 90 and
    // 100, so the smaller wins. The lowest qint64 must still give 85, although subtracting it from
    // an option would overflow.
    const std::vector<std::pair<qint64, int>> cases = {
        {std::numeric_limits<qint64>::min(), 85}, {0, 85},     {87, 85},   {88, 90},   {95, 90},
        {96, 100},                                 {100, 100}, {105, 100}, {115, 110}, {122, 120},
        {123, 125},                                {200, 125}, {std::numeric_limits<qint64>::max(), 125},
    };
    for (const auto& [percent, snapped] : cases) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(KeyboardComfort::snapHeight(percent), snapped);
    }
    // An option has to map to itself, because a saved height is snapped when written and again
    // when read.
    for (const int option : KeyboardComfort::heightOptions)
        EXPECT_EQ(KeyboardComfort::snapHeight(option), option);
}

TEST_F(KeyboardComfortTest, AFreshInstallationReadsTheDefaults)
{
    const KeyboardComfort comfort = WyvraDataService::keyboardComfort();
    EXPECT_EQ(comfort, KeyboardComfort::defaults());
    EXPECT_EQ(comfort.heightPercent, 100);
    EXPECT_EQ(comfort.oneHanded, OneHandedMode::off);
}

TEST_F(KeyboardComfortTest, StoredValuesAreReadWithTheirTypesChecked)
{
    struct Case {
        const char* name;
        QString key;
        QVariant stored;
        KeyboardComfort expected;
    };
    // Starts from the defaults and changes one field, so each expected value also checks that a
    // stored key leaves the other fields alone.
    const auto with = [](auto change) {
        KeyboardComfort comfort;
        change(comfort);
        return comfort;
    };
    // Values are not converted between types: the text "90" and the real 90.0 both read as the
    // default 100. An integer of the right type is accepted however odd and then snapped, so 93
    // gives 90 and -4000 gives 85.
    const std::vector<Case> cases = {
        {"bool", u"wyvra_kb_large_keys"_s, true, with([](auto& c) { c.largeKeys = true; })},
        {"bool as text", u"wyvra_kb_high_contrast"_s, u"true"_s, KeyboardComfort::defaults()},
        {"bool as number", u"wyvra_kb_space_cursor"_s, qint64(1), KeyboardComfort::defaults()},
        {"shortcuts", u"wyvra_kb_shortcuts_expand_on_space"_s, true,
         with([](auto& c) { c.expandShortcutsOnSpace = true; })},
        {"height option", heightKey, qint64(110), with([](auto& c) { c.heightPercent = 110; })},
        {"height between options", heightKey, qint64(93), with([](auto& c) { c.heightPercent = 90; })},
        {"height far out", heightKey, qint64(-4000), with([](auto& c) { c.heightPercent = 85; })},
        {"height as text", heightKey, u"90"_s, KeyboardComfort::defaults()},
        {"height as real", heightKey, 90.0, KeyboardComfort::defaults()},
        {"one-handed", u"wyvra_kb_one_handed"_s, u"left"_s, with([](auto& c) { c.oneHanded = OneHandedMode::left; })},
        {"one-handed in capitals", u"wyvra_kb_one_handed"_s, u"Left"_s, KeyboardComfort::defaults()},
        {"one-handed unknown", u"wyvra_kb_one_handed"_s, u"both"_s, KeyboardComfort::defaults()},
        {"one-handed as number", u"wyvra_kb_one_handed"_s, qint64(1), KeyboardComfort::defaults()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        suite().set(c.key, c.stored);
        // A reload is needed in each round, since the process still holds the copy from the round
        // before. Removing the key afterwards keeps the cases independent.
        EXPECT_EQ(WyvraDataService::reloadKeyboardComfort(), c.expected);
        suite().remove(c.key);
    }
}

TEST_F(KeyboardComfortTest, AWriteStoresOnlyTheFieldsThatChanged)
{
    suite().setString(heightKey, u"100"_s); // not an integer: reads as 100
    KeyboardComfort comfort = WyvraDataService::keyboardComfort();
    comfort.largeKeys = true;
    WyvraDataService::setKeyboardComfort(comfort);

    EXPECT_EQ(suite().object(u"wyvra_kb_large_keys"_s), QVariant(true));
    // The text is still there, which shows the height was not written: it read as 100 and was
    // saved as 100, so it counted as unchanged. A write would have replaced it with an integer.
    EXPECT_EQ(suite().object(heightKey), QVariant(u"100"_s));
    for (const QString& key : {u"wyvra_kb_space_cursor"_s, u"wyvra_kb_high_contrast"_s, u"wyvra_kb_one_handed"_s,
                               u"wyvra_kb_shortcuts_expand_on_space"_s}) {
        SCOPED_TRACE(key.toStdString());
        // An invalid QVariant means the key is absent; a default must not be stored as if it had
        // been chosen.
        EXPECT_EQ(suite().object(key), QVariant());
    }
}

TEST_F(KeyboardComfortTest, AWriteSnapsTheHeightAndStoresTheModesRawValue)
{
    KeyboardComfort comfort;
    // 117 is three away from 120 and seven from 110, so it is stored as 120. The process's own
    // copy must show the snapped value too, not the one passed in.
    comfort.heightPercent = 117;
    comfort.oneHanded = OneHandedMode::right;
    comfort.spaceCursor = true;
    WyvraDataService::setKeyboardComfort(comfort);

    EXPECT_EQ(suite().object(heightKey), QVariant(qint64(120)));
    EXPECT_EQ(suite().object(u"wyvra_kb_one_handed"_s), QVariant(u"right"_s));
    EXPECT_EQ(suite().object(u"wyvra_kb_space_cursor"_s), QVariant(true));
    EXPECT_EQ(WyvraDataService::keyboardComfort().heightPercent, 120);

    restartProcess();
    KeyboardComfort expected = comfort;
    expected.heightPercent = 120;
    EXPECT_EQ(WyvraDataService::keyboardComfort(), expected);
}

TEST_F(KeyboardComfortTest, AnotherProcessesWriteShowsOnlyAfterAReload)
{
    // This first read also fills the process's copy, which is why the direct write below goes
    // unnoticed until the reload.
    ASSERT_FALSE(WyvraDataService::keyboardComfort().highContrast);
    suite().setBool(u"wyvra_kb_high_contrast"_s, true);
    EXPECT_FALSE(WyvraDataService::keyboardComfort().highContrast);
    EXPECT_TRUE(WyvraDataService::reloadKeyboardComfort().highContrast);
    EXPECT_TRUE(WyvraDataService::keyboardComfort().highContrast);
}

TEST_F(KeyboardComfortTest, WithoutASuiteThisProcessStillSeesItsOwnWrites)
{
    withoutSuite();
    KeyboardComfort comfort;
    comfort.heightPercent = 80;
    comfort.largeKeys = true;
    WyvraDataService::setKeyboardComfort(comfort);

    // The height of 80 lies below the smallest option and is held as 85 even with no suite to
    // store it. The reload then finds nothing to read and falls back to the defaults, dropping the
    // unsaved changes.
    comfort.heightPercent = 85;
    EXPECT_EQ(WyvraDataService::keyboardComfort(), comfort);
    EXPECT_EQ(WyvraDataService::reloadKeyboardComfort(), KeyboardComfort::defaults());
}

TEST_F(KeyboardComfortTest, OneHandedModesAreNamedByTheirExactRawValue)
{
    for (const OneHandedMode mode : WyvraDataService::allOneHandedModes)
        EXPECT_EQ(WyvraDataService::oneHandedMode(WyvraDataService::rawValue(mode)), mode);
    EXPECT_EQ(WyvraDataService::rawValue(OneHandedMode::left), u"left"_s);
    // Matching is case-sensitive, and an empty name gives no mode rather than off.
    EXPECT_EQ(WyvraDataService::oneHandedMode(u"RIGHT"), std::nullopt);
    EXPECT_EQ(WyvraDataService::oneHandedMode(u""), std::nullopt);
}

} // namespace
} // namespace wyvra
