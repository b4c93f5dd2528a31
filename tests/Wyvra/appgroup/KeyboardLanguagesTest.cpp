/*
 * Checks how the list of keyboard languages is normalised, stored, filtered and cached. A list
 * passes through three forms: the raw codes in the suite, the normalised list with English in
 * front, and the visible list, which also depends on the server configuration and the show-hidden
 * switch. Some tests write through the setters; others write straight into the suite, as another
 * process would, to see which reads notice the change and which go on answering from memory. The
 * fixture forgets the caches around each test, so a cached list cannot leak into the next one.
 */
#include "Wyvra/appgroup/KeyboardLanguages.h"

#include "Wyvra/appgroup/FeatureFlags.h"
#include "tests/Wyvra/appgroup/KeyboardSettingsFixture.h"

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::AppConfigSnapshot;

const QString languagesKey = u"wyvra_kb_languages"_s;

class KeyboardLanguagesTest : public testing::KeyboardSettingsFixture {
protected:
    // Bypasses the setters, so the codes are stored exactly as given and the cached list is left
    // alone.
    void storeLanguages(const QStringList& codes) { suite().setStringArray(languagesKey, codes); }
};

// --- normalisation and the stored list -----------------------------------------------------------

TEST_F(KeyboardLanguagesTest, NormalisingPutsEnglishFirstAndKeepsEachKnownCodeOnce)
{
    struct Case {
        QStringList codes;
        QStringList normalized;
    };
    // In the second case `en` moves to the front, the repeated `hi` goes and the unknown `zz` is
    // dropped. The others keep the order given. Codes match exactly: `HI` and `hi-IN` are not
    // taken for `hi`, while `sr-Latn` and `sr` are two separate languages.
    const std::vector<Case> cases = {
        {{}, {u"en"_s}},
        {{u"hi"_s, u"en"_s, u"hi"_s, u"zz"_s}, {u"en"_s, u"hi"_s}},
        {{u"ta"_s, u"mr"_s, u"ta"_s}, {u"en"_s, u"ta"_s, u"mr"_s}},
        {{u"HI"_s, u"hi-IN"_s, u""_s}, {u"en"_s}},
        {{u"sr-Latn"_s, u"sr"_s}, {u"en"_s, u"sr-Latn"_s, u"sr"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.join(u',').toStdString());
        EXPECT_EQ(WyvraDataService::normalizeKeyboardLanguages(c.codes), c.normalized);
    }
}

TEST_F(KeyboardLanguagesTest, TheStoredListReadsNormalisedAndIsWrittenNormalised)
{
    const QStringList messy = {u"hi"_s, u"en"_s, u"hi"_s, u"zz"_s};
    storeLanguages(messy);
    EXPECT_EQ(WyvraDataService::keyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
    EXPECT_EQ(suite().stringArray(languagesKey), messy); // reading does not rewrite it

    WyvraDataService::setKeyboardLanguages(messy);
    // The setter normalises before it stores, so the duplicate `hi` and the unknown `zz` never
    // reach the suite.
    EXPECT_EQ(suite().stringArray(languagesKey), (QStringList{u"en"_s, u"hi"_s}));
}

TEST_F(KeyboardLanguagesTest, AMissingOrMistypedStoredListReadsAsEnglishAlone)
{
    // One element that is not a text spoils the whole list: `hi` beside the number 3 gives English
    // alone, not English and Hindi. A bare `hi` is not read as a list of one either.
    const std::vector<QVariant> stored = {QVariant(), u"hi"_s, QVariantList{u"hi"_s, qint64(3)}, true};
    for (const QVariant& value : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        suite().set(languagesKey, value);
        EXPECT_EQ(WyvraDataService::keyboardLanguages(), QStringList{u"en"_s});
        EXPECT_EQ(WyvraDataService::reloadKeyboardLanguages(), QStringList{u"en"_s});
    }
}

// --- the visible list ----------------------------------------------------------------------------

TEST_F(KeyboardLanguagesTest, FilterKeepsWhatTheRegistryReleasesAndTheServerDoesNotHide)
{
    struct Case {
        const char* name;
        QStringList codes;
        QStringList killSwitches;
        QMap<QString, QString> languageStatus;
        bool showHidden;
        QStringList visible;
    };
    // One code of each kind: `hi` is released, `ta` and `mr` are known but hidden, and `zz` is
    // unknown, so it stays out even while hidden languages are shown. `ta` stands before `hi` to
    // show that the order chosen survives the filter.
    const QStringList chosen = {u"ta"_s, u"hi"_s, u"zz"_s, u"mr"_s};
    // The server can only take away. The status `hidden` removes a language even while hidden ones
    // are shown, but `ga` or `beta` does not bring out one that the registry holds back. The kill
    // switch leaves English alone and is matched with its exact letter case.
    const std::vector<Case> cases = {
        {"released languages only", chosen, {}, {}, false, {u"en"_s, u"hi"_s}},
        {"hidden ones while shown", chosen, {}, {}, true, {u"en"_s, u"ta"_s, u"hi"_s, u"mr"_s}},
        {"kill switch", chosen, {u"keyboard_languages"_s}, {}, true, {u"en"_s}},
        {"kill switch among others", chosen, {u"glide"_s, u"keyboard_languages"_s}, {}, false, {u"en"_s}},
        {"kill switch in other letter case", chosen, {u"Keyboard_Languages"_s}, {}, false, {u"en"_s, u"hi"_s}},
        {"server hides a released language", chosen, {}, {{u"hi"_s, u"hidden"_s}}, false, {u"en"_s}},
        {"server hides even while shown", chosen, {}, {{u"ta"_s, u"hidden"_s}}, true, {u"en"_s, u"hi"_s, u"mr"_s}},
        {"server cannot reveal", chosen, {}, {{u"ta"_s, u"ga"_s}, {u"mr"_s, u"beta"_s}}, false, {u"en"_s, u"hi"_s}},
        {"server beta keeps a released language", chosen, {}, {{u"hi"_s, u"beta"_s}}, false, {u"en"_s, u"hi"_s}},
        {"English stays whatever the server says", {u"en"_s}, {}, {{u"en"_s, u"hidden"_s}}, false, {u"en"_s}},
        {"nothing chosen", {}, {}, {}, true, {u"en"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfigSnapshot config;
        config.killSwitches = c.killSwitches;
        config.languageStatus = c.languageStatus;
        EXPECT_EQ(WyvraDataService::filterKeyboardLanguages(c.codes, config, c.showHidden), c.visible);
    }
}

TEST_F(KeyboardLanguagesTest, TheVisibleListUsesTheStoredConfigurationAndShowHiddenSwitch)
{
    const QStringList codes = {u"hi"_s, u"bn"_s};
    EXPECT_EQ(WyvraDataService::visibleKeyboardLanguages(codes), (QStringList{u"en"_s, u"hi"_s}));

    // Written straight to the suite, with no cache reset, yet the next call already follows it.
    suite().setBool(u"wyvra_kb_show_hidden_languages"_s, true);
    EXPECT_EQ(WyvraDataService::visibleKeyboardLanguages(codes), (QStringList{u"en"_s, u"hi"_s, u"bn"_s}));

    // A configuration another process stored, loaded when nothing is in memory yet.
    suite().setData(u"wyvra_app_config"_s, R"({"killSwitches":[],"languageStatus":{"bn":"hidden"},"minVersion":{}})");
    // Needed because the JSON went into the suite without passing through `setAppConfig`; only a
    // read with empty caches loads it. The show-hidden switch is still on in the suite, so `bn`
    // disappears here through its server status alone.
    restartProcess();
    EXPECT_EQ(WyvraDataService::visibleKeyboardLanguages(codes), (QStringList{u"en"_s, u"hi"_s}));
}

// --- the languages cache -------------------------------------------------------------------------

TEST_F(KeyboardLanguagesTest, TheCacheIsFilledOnFirstReadAndKeptUntilReload)
{
    storeLanguages({u"hi"_s});
    // This first read fills the cache with English and Hindi, which the next direct write to the
    // suite then contradicts.
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));

    storeLanguages({}); // the keyboard extension changes the list
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
    // The reload both returns the new list and replaces the cached one, as the plain read after it
    // shows.
    EXPECT_EQ(WyvraDataService::reloadKeyboardLanguages(), QStringList{u"en"_s});
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});
}

TEST_F(KeyboardLanguagesTest, WritingTheListCachesItsVisibleForm)
{
    // Storage and cache differ on purpose: `ta` is known but hidden, so the suite keeps it as the
    // user's choice while the cached list leaves it out. `zz` is unknown and reaches neither.
    WyvraDataService::setEnabledKeyboardLanguages({u"ta"_s, u"hi"_s, u"zz"_s});
    EXPECT_EQ(suite().stringArray(languagesKey), (QStringList{u"en"_s, u"ta"_s, u"hi"_s}));
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
}

TEST_F(KeyboardLanguagesTest, WritingShowHiddenMakesTheNextReadComputeTheListAgain)
{
    WyvraDataService::setKeyboardLanguages({u"hi"_s, u"ta"_s});
    // Reading here makes sure a list is cached before the switch changes; otherwise the later
    // reads would be first reads and would prove nothing about dropping it.
    ASSERT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));

    WyvraDataService::setShowHiddenLanguages(true);
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s, u"ta"_s}));
    WyvraDataService::setShowHiddenLanguages(false);
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
}

TEST_F(KeyboardLanguagesTest, ANewConfigurationRecomputesTheCachedList)
{
    WyvraDataService::setKeyboardLanguages({u"hi"_s});
    ASSERT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));

    // No reload follows: storing a configuration must itself refresh the cached list, or the kill
    // switch would not show until a restart.
    serverConfig({u"keyboard_languages"_s});
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});

    // This configuration replaces the former one whole, so the kill switch is gone and Hindi is
    // now held back by its status instead.
    serverConfig({}, {{u"hi"_s, u"hidden"_s}});
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});

    // The server has no configuration any more: nothing is hidden by it.
    WyvraDataService::setAppConfig(std::nullopt);
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
    EXPECT_EQ(suite().stringArray(languagesKey), (QStringList{u"en"_s, u"hi"_s})); // the choice was kept
}

TEST_F(KeyboardLanguagesTest, TheRecomputationReadsTheListStoredNow)
{
    WyvraDataService::setKeyboardLanguages({u"hi"_s});
    suite().setBool(u"wyvra_kb_show_hidden_languages"_s, true);
    // Were the recomputation to start from the list this process wrote earlier, `hi` would still
    // be in the result below. Both the codes and the switch have to come from the suite.
    storeLanguages({u"en"_s, u"ml"_s}); // both changed by the keyboard extension

    serverConfig({});
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"ml"_s}));
}

TEST_F(KeyboardLanguagesTest, WithoutASuiteTheListIsEnglishUntilThisProcessWritesOne)
{
    withoutSuite();
    EXPECT_EQ(WyvraDataService::keyboardLanguages(), QStringList{u"en"_s});
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});

    WyvraDataService::setKeyboardLanguages({u"hi"_s});
    // The written list lives in memory only. The cached read returns it, while `keyboardLanguages`
    // goes to the missing suite and still finds English alone.
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), (QStringList{u"en"_s, u"hi"_s}));
    EXPECT_EQ(WyvraDataService::keyboardLanguages(), QStringList{u"en"_s});

    // The switch itself cannot be stored, but the call still drops the cached list. The next read
    // computes it again without a suite, and the Hindi written above is lost.
    WyvraDataService::setShowHiddenLanguages(true);
    EXPECT_FALSE(WyvraDataService::showHiddenLanguages());
    EXPECT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});
}

// --- Indian languages ----------------------------------------------------------------------------

TEST_F(KeyboardLanguagesTest, IndianLanguagesAreOfferedInIndiaWithOnlyEnglishVisible)
{
    // The precondition for the checks below: with English alone visible, the region decides by
    // itself. It is compared exactly, so `in` does not count as India, nor does an unknown region.
    ASSERT_EQ(WyvraDataService::enabledKeyboardLanguages(), QStringList{u"en"_s});
    EXPECT_TRUE(WyvraDataService::offersIndianLanguages(u"IN"_s));
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(u"US"_s));
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(u"in"_s));
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(std::nullopt));
}

TEST_F(KeyboardLanguagesTest, IndianLanguagesAreOfferedAnywhereWhenHindiIsVisible)
{
    // With Hindi visible the region no longer matters, not even when it is unknown.
    WyvraDataService::setKeyboardLanguages({u"hi"_s});
    EXPECT_TRUE(WyvraDataService::offersIndianLanguages(u"US"_s));
    EXPECT_TRUE(WyvraDataService::offersIndianLanguages(std::nullopt));

    // Chosen but not visible does not count.
    serverConfig({}, {{u"hi"_s, u"hidden"_s}});
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(u"US"_s));
}

TEST_F(KeyboardLanguagesTest, IndianLanguagesAreOfferedWhileHindiTransliterationIsOn)
{
    WyvraDataService::setHindiTransliterationEnabled(true);
    EXPECT_TRUE(WyvraDataService::offersIndianLanguages(u"US"_s));

    // The kill switch outweighs the user's setting. Hindi was never added to the list here, so
    // nothing else keeps the offer open.
    serverConfig({u"transliteration"_s});
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(u"US"_s));
}

TEST_F(KeyboardLanguagesTest, AHiddenIndicLanguageCountsOnlyWhileHiddenLanguagesAreShown)
{
    // `ta` is stored but hidden, so at first it does not count. The same stored choice counts once
    // the switch makes it visible, because the answer rests on the visible list.
    WyvraDataService::setKeyboardLanguages({u"ta"_s});
    EXPECT_FALSE(WyvraDataService::offersIndianLanguages(u"GB"_s));
    WyvraDataService::setShowHiddenLanguages(true);
    EXPECT_TRUE(WyvraDataService::offersIndianLanguages(u"GB"_s));
}

} // namespace
} // namespace wyvra
