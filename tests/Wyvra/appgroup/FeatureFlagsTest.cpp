/*
 * Checks the on/off settings kept in the app group suite, in two table-driven groups. Feature
 * flags have an enum value, a key and a default that may be on, and they ignore the server's kill
 * switches. The further switches have a getter and setter pair each, default to off, and some can
 * be forced off by an identifier in the server configuration without losing the stored choice.
 * Some writes also reach a flag cache, which the tests query separately from the suite. A new flag
 * or switch is covered by adding a row to its table.
 */
#include "Wyvra/appgroup/FeatureFlags.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/appgroup/KeyboardSettingsFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::FeatureFlag;

class FeatureFlagsTest : public testing::KeyboardSettingsFixture {};

// --- feature flags -------------------------------------------------------------------------------

struct FlagCase {
    FeatureFlag flag;
    QString key;
    // What the flag reads as when nothing is stored, and also when the stored value is not a bool.
    bool whenUnset;
};

// Rows must follow the order of allFeatureFlags, because the first test compares the two lists
// index by index. A flag added there needs its row at the same position here.
const std::vector<FlagCase> flagCases = {
    {FeatureFlag::autoCorrect, u"wyvra_feat_autocorrect"_s, false},
    {FeatureFlag::smartPaste, u"wyvra_feat_smart_paste"_s, true},
    {FeatureFlag::selectionActions, u"wyvra_feat_selection_actions"_s, true},
    {FeatureFlag::inlineMath, u"wyvra_feat_inline_math"_s, true},
    {FeatureFlag::smartDates, u"wyvra_feat_smart_dates"_s, true},
    {FeatureFlag::smartReply, u"wyvra_feat_smart_reply"_s, true},
    {FeatureFlag::translatePaste, u"wyvra_feat_translate_paste"_s, true},
    {FeatureFlag::haptics, u"wyvra_feat_haptics"_s, true},
    {FeatureFlag::voiceAssistant, u"wyvra_feat_voice_assistant"_s, false},
    {FeatureFlag::numberRow, u"wyvra_feat_number_row"_s, false},
    {FeatureFlag::emojiSkinTones, u"wyvra_feat_emoji_skin_tones"_s, false},
    {FeatureFlag::profileFill, u"wyvra_feat_profile_fill"_s, true},
    {FeatureFlag::imageAttach, u"wyvra_feat_image_attach"_s, true},
    {FeatureFlag::keyHints, u"wyvra_feat_key_hints"_s, true},
};

TEST_F(FeatureFlagsTest, EveryFlagHasItsKeyAndReadsItsDefaultOnAFreshInstallation)
{
    // This has to be an ASSERT: the loop indexes allFeatureFlags by positions in flagCases, so a
    // shorter list would be read past its end.
    ASSERT_EQ(WyvraDataService::allFeatureFlags.size(), flagCases.size());
    for (std::size_t i = 0; i < flagCases.size(); ++i) {
        const FlagCase& c = flagCases[i];
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(WyvraDataService::allFeatureFlags[i], c.flag); // iterated in the table's order
        EXPECT_EQ(WyvraDataService::rawValue(c.flag), c.key);
        EXPECT_EQ(WyvraDataService::featureFlag(c.key), c.flag);
        EXPECT_EQ(WyvraDataService::isFeatureEnabled(c.flag), c.whenUnset);
    }
}

TEST_F(FeatureFlagsTest, AWrittenValueIsStoredAsABoolUnderTheFlagsKey)
{
    for (const FlagCase& c : flagCases) {
        SCOPED_TRACE(c.key.toStdString());
        // The opposite of the default is written, so a write that got lost would show.
        // Auto-correct, off by default, is set to true, and haptics, on by default, is set to
        // false.
        WyvraDataService::setFeatureEnabled(c.flag, !c.whenUnset);
        EXPECT_EQ(WyvraDataService::isFeatureEnabled(c.flag), !c.whenUnset);
        EXPECT_EQ(suite().object(c.key), QVariant(!c.whenUnset));
        EXPECT_EQ(WyvraDataService::cachedFlag(c.key), !c.whenUnset);
    }
}

TEST_F(FeatureFlagsTest, AStoredValueThatIsNotABoolReadsAsTheDefault)
{
    // The platform's bool reading would take each of these as true or false; a flag does not.
    const std::vector<QVariant> notBools = {u"1"_s, u"true"_s, u"0"_s, qint64(1), qint64(0), 1.0};
    // The two flags have opposite defaults, so whichever way a value were misread, one of them
    // would change. Reading 1 as true would turn auto-correct on, and reading 0 as false would
    // turn smart paste off.
    for (const QVariant& stored : notBools) {
        SCOPED_TRACE(stored.toString().toStdString());
        suite().set(u"wyvra_feat_autocorrect"_s, stored);
        suite().set(u"wyvra_feat_smart_paste"_s, stored);
        EXPECT_FALSE(WyvraDataService::isFeatureEnabled(FeatureFlag::autoCorrect));
        EXPECT_TRUE(WyvraDataService::isFeatureEnabled(FeatureFlag::smartPaste));
    }
}

TEST_F(FeatureFlagsTest, WithoutASuiteFlagsReadTheirDefaultsAndWritesOnlyReachTheFlagCache)
{
    withoutSuite();
    EXPECT_TRUE(WyvraDataService::isFeatureEnabled(FeatureFlag::haptics));
    EXPECT_FALSE(WyvraDataService::isFeatureEnabled(FeatureFlag::numberRow));

    // With no suite to store it the write still succeeds quietly, and the new value can be seen in
    // the flag cache.
    WyvraDataService::setFeatureEnabled(FeatureFlag::numberRow, true);
    EXPECT_EQ(WyvraDataService::cachedFlag(u"wyvra_feat_number_row"_s), true);
}

TEST_F(FeatureFlagsTest, OnlyTheExactKeysNameAFlag)
{
    // Near misses for a key: the enumerator's own name, another case, a trailing space, the key of
    // a switch that is not a feature flag, and no text. The lookup neither trims nor folds case.
    for (const QString& text : {u"autoCorrect"_s, u"WYVRA_FEAT_AUTOCORRECT"_s, u"wyvra_feat_autocorrect "_s,
                                u"wyvra_feat_smart_suggestions"_s, u""_s}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(WyvraDataService::featureFlag(text), std::nullopt);
    }
}

TEST_F(FeatureFlagsTest, TitlesAndSubtitlesAreTheEnglishTexts)
{
    EXPECT_EQ(WyvraDataService::title(FeatureFlag::smartReply), u"AI Smart Reply"_s);
    EXPECT_EQ(WyvraDataService::subtitle(FeatureFlag::smartReply), u"Long-press ✦ to generate reply drafts from clipboard."_s);
    EXPECT_EQ(WyvraDataService::subtitle(FeatureFlag::translatePaste),
              u"Offer \"Translate & paste\" for foreign-language clipboard."_s);
    EXPECT_EQ(WyvraDataService::subtitle(FeatureFlag::numberRow), u"Show a dedicated 1–0 digit row above the letters."_s);
    // The texts above are spot checks. This loop catches a flag that was added without a title or
    // subtitle.
    for (const FeatureFlag flag : WyvraDataService::allFeatureFlags) {
        EXPECT_FALSE(WyvraDataService::title(flag).isEmpty());
        EXPECT_FALSE(WyvraDataService::subtitle(flag).isEmpty());
    }
}

// --- further switches ----------------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    // Plain function pointers let one loop drive every getter and setter pair, so the functions
    // listed must keep exactly these signatures.
    bool (*read)();
    void (*write)(bool);
    QString key;
    QString killSwitch; // empty: the server cannot force it off
    // Whether a write through the setter also leaves a value in the flag cache under the same key.
    bool throughFlagCache;
};

// The kill switch identifier cannot be derived from the key: writes_in_ai is turned off by
// sentence_translate, and hindi_transliteration by transliteration. Rows with {} in that place
// have no kill switch.
const std::vector<SwitchCase> switchCases = {
    {"smartSuggestions", &WyvraDataService::smartSuggestionsEnabled, &WyvraDataService::setSmartSuggestionsEnabled,
     u"wyvra_feat_smart_suggestions"_s, u"smart_suggestions"_s, true},
    {"hindiTransliteration", &WyvraDataService::hindiTransliterationEnabled,
     &WyvraDataService::setHindiTransliterationEnabled, u"wyvra_feat_hindi_transliteration"_s, u"transliteration"_s,
     true},
    {"writesInAI", &WyvraDataService::writesInAIEnabled, &WyvraDataService::setWritesInAIEnabled,
     u"wyvra_feat_writes_in_ai"_s, u"sentence_translate"_s, true},
    {"setsPrimaryLanguage", &WyvraDataService::setsPrimaryLanguage, &WyvraDataService::setSetsPrimaryLanguage,
     u"wyvra_kb_sets_primary_language"_s, {}, true},
    {"glideTyping", &WyvraDataService::glideTypingEnabled, &WyvraDataService::setGlideTypingEnabled,
     u"wyvra_feat_glide_typing"_s, u"glide"_s, false},
    {"glideRecording", &WyvraDataService::glideRecordingEnabled, &WyvraDataService::setGlideRecordingEnabled,
     u"wyvra_feat_glide_recording"_s, {}, false},
    {"touchOffsetLearning", &WyvraDataService::touchOffsetLearningEnabled,
     &WyvraDataService::setTouchOffsetLearningEnabled, u"wyvra_feat_touch_offset_learning"_s, {}, false},
    {"showHiddenLanguages", &WyvraDataService::showHiddenLanguages, &WyvraDataService::setShowHiddenLanguages,
     u"wyvra_kb_show_hidden_languages"_s, {}, false},
    {"languageCardDone", &WyvraDataService::languageCardDone, &WyvraDataService::setLanguageCardDone,
     u"wyvra_language_card_done"_s, {}, false},
};

// Holds the four identifiers used in switchCases and five more, so the tests that expect no effect
// run with the whole list active at once.
const QStringList everyKillSwitch = {u"glide"_s,           u"transliteration"_s, u"smart_suggestions"_s,
                                     u"keyboard_languages"_s, u"voice_v2"_s,       u"language_picker"_s,
                                     u"word_lists"_s,       u"ai_language_hint"_s, u"sentence_translate"_s};

TEST_F(FeatureFlagsTest, SwitchesAreOffUntilWrittenAndStoreABoolUnderTheirKey)
{
    for (const SwitchCase& c : switchCases) {
        SCOPED_TRACE(c.name);
        // Values written for earlier rows are still stored at this point, so two rows sharing one
        // key would fail here.
        EXPECT_FALSE(c.read());
        c.write(true);
        EXPECT_TRUE(c.read());
        EXPECT_EQ(suite().object(c.key), QVariant(true));
        // Only the switches read through the flag cache record their value in it.
        EXPECT_EQ(WyvraDataService::cachedFlag(c.key).has_value(), c.throughFlagCache);
    }
}

TEST_F(FeatureFlagsTest, AKillSwitchTurnsItsSwitchOffWhileTheStoredChoiceStays)
{
    for (const SwitchCase& c : switchCases) {
        if (c.killSwitch.isEmpty())
            continue;
        SCOPED_TRACE(c.name);
        // Switched on first, because an unset switch reads false anyway and the kill switch would
        // then prove nothing.
        c.write(true);

        // Each call replaces the previous list of killed identifiers, so the empty list further
        // down lifts the kill. The override applies when the switch is read and leaves the stored
        // value true throughout.
        serverConfig({c.killSwitch});
        EXPECT_FALSE(c.read());
        EXPECT_EQ(suite().object(c.key), QVariant(true));

        serverConfig({});
        EXPECT_TRUE(c.read()); // the user's choice is back without any write
    }
}

TEST_F(FeatureFlagsTest, AWriteWhileKilledStoresTheUsersChoice)
{
    // The reverse order of the test above: the kill is already active when the user switches on.
    // The setter must store true regardless, or the choice would be missing once the kill is
    // lifted.
    serverConfig({u"glide"_s});
    WyvraDataService::setGlideTypingEnabled(true);
    EXPECT_FALSE(WyvraDataService::glideTypingEnabled());
    EXPECT_EQ(suite().object(u"wyvra_feat_glide_typing"_s), QVariant(true));

    serverConfig({});
    EXPECT_TRUE(WyvraDataService::glideTypingEnabled());
}

TEST_F(FeatureFlagsTest, KillSwitchIdentifiersAreCaseSensitive)
{
    // Both are switched on so that a match ignoring case or trailing spaces would show up as a
    // switch reading off.
    WyvraDataService::setGlideTypingEnabled(true);
    WyvraDataService::setSmartSuggestionsEnabled(true);
    serverConfig({u"Glide"_s, u"GLIDE"_s, u"glide "_s, u"Smart_Suggestions"_s});
    EXPECT_TRUE(WyvraDataService::glideTypingEnabled());
    EXPECT_TRUE(WyvraDataService::smartSuggestionsEnabled());
}

TEST_F(FeatureFlagsTest, SwitchesWithoutAKillSwitchIgnoreTheServer)
{
    serverConfig(everyKillSwitch);
    for (const SwitchCase& c : switchCases) {
        if (!c.killSwitch.isEmpty())
            continue;
        SCOPED_TRACE(c.name);
        c.write(true);
        EXPECT_TRUE(c.read());
    }
}

TEST_F(FeatureFlagsTest, FeatureFlagsIgnoreKillSwitches)
{
    serverConfig(everyKillSwitch);
    // Nothing is written here, so each flag must read its default. The flags that default to on
    // are the ones that would reveal a kill switch taking effect.
    for (const FlagCase& c : flagCases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(WyvraDataService::isFeatureEnabled(c.flag), c.whenUnset);
    }
}

TEST_F(FeatureFlagsTest, WithoutASuiteSwitchesReadOff)
{
    withoutSuite();
    for (const SwitchCase& c : switchCases) {
        SCOPED_TRACE(c.name);
        // The write has nowhere to persist, and the read that follows must still give off,
        // including for the rows marked throughFlagCache.
        c.write(true);
        EXPECT_FALSE(c.read());
    }
}

} // namespace
} // namespace wyvra
