#include "Wyvra/appgroup/KeyboardLanguagePicker.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Script = KeyboardScript;
using Status = KeyboardLanguageStatus;

TEST(KeyboardLanguageRegistryTest, LooksLanguagesUpByTheirExactCode)
{
    struct Case {
        QString code;
        std::optional<KeyboardLanguage> language;
    };
    const std::vector<Case> cases = {
        {u"en"_s, KeyboardLanguage{u"en"_s, Script::latin, Status::ga, u"English"_s}},
        {u"hi"_s, KeyboardLanguage{u"hi"_s, Script::devanagari, Status::ga, u"Hindi"_s}},
        {u"ta"_s, KeyboardLanguage{u"ta"_s, Script::tamil, Status::hidden, u"Tamil"_s}},
        {u"sr"_s, KeyboardLanguage{u"sr"_s, Script::cyrillic, Status::hidden, u"Serbian"_s}},
        {u"sr-Latn"_s, KeyboardLanguage{u"sr-Latn"_s, Script::latin, Status::hidden, u"Serbian (Latin)"_s}},
        {u"fil"_s, KeyboardLanguage{u"fil"_s, Script::latin, Status::hidden, u"Filipino"_s}},
        {u"si"_s, KeyboardLanguage{u"si"_s, Script::sinhala, Status::hidden, u"Sinhala"_s}},
        {u"sr-latn"_s, std::nullopt},
        {u"EN"_s, std::nullopt},
        {u"en-US"_s, std::nullopt},
        {u" en"_s, std::nullopt},
        {u"tl"_s, std::nullopt}, // another code for Filipino; mapping such codes is the picker's business
        {u"zz"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(KeyboardLanguageRegistry::language(c.code), c.language);
    }
}

TEST(KeyboardLanguageRegistryTest, EveryLanguageHasItsOwnEnglishName)
{
    // The whole table, in its order: these names go into prompts as they stand, whatever the
    // system's locale data calls the language ("Bangla", "Norwegian Bokmal").
    const std::vector<std::pair<QString, QString>> names = {
        {u"en"_s, u"English"_s}, {u"hi"_s, u"Hindi"_s}, {u"ru"_s, u"Russian"_s}, {u"uk"_s, u"Ukrainian"_s},
        {u"de"_s, u"German"_s}, {u"fr"_s, u"French"_s}, {u"es"_s, u"Spanish"_s}, {u"tr"_s, u"Turkish"_s},
        {u"sv"_s, u"Swedish"_s}, {u"el"_s, u"Greek"_s}, {u"he"_s, u"Hebrew"_s}, {u"it"_s, u"Italian"_s},
        {u"pt"_s, u"Portuguese"_s}, {u"nl"_s, u"Dutch"_s}, {u"id"_s, u"Indonesian"_s}, {u"ms"_s, u"Malay"_s},
        {u"fil"_s, u"Filipino"_s}, {u"sw"_s, u"Swahili"_s}, {u"ar"_s, u"Arabic"_s}, {u"fa"_s, u"Persian"_s},
        {u"ur"_s, u"Urdu"_s}, {u"be"_s, u"Belarusian"_s}, {u"kk"_s, u"Kazakh"_s}, {u"ky"_s, u"Kyrgyz"_s},
        {u"bg"_s, u"Bulgarian"_s}, {u"sr"_s, u"Serbian"_s}, {u"mk"_s, u"Macedonian"_s}, {u"mn"_s, u"Mongolian"_s},
        {u"ka"_s, u"Georgian"_s}, {u"da"_s, u"Danish"_s}, {u"nb"_s, u"Norwegian Bokmål"_s}, {u"fi"_s, u"Finnish"_s},
        {u"et"_s, u"Estonian"_s}, {u"cs"_s, u"Czech"_s}, {u"hu"_s, u"Hungarian"_s}, {u"hr"_s, u"Croatian"_s},
        {u"bs"_s, u"Bosnian"_s}, {u"sk"_s, u"Slovak"_s}, {u"sl"_s, u"Slovenian"_s}, {u"pl"_s, u"Polish"_s},
        {u"ro"_s, u"Romanian"_s}, {u"lv"_s, u"Latvian"_s}, {u"lt"_s, u"Lithuanian"_s}, {u"is"_s, u"Icelandic"_s},
        {u"az"_s, u"Azerbaijani"_s}, {u"uz"_s, u"Uzbek"_s}, {u"sr-Latn"_s, u"Serbian (Latin)"_s},
        {u"sq"_s, u"Albanian"_s}, {u"ca"_s, u"Catalan"_s}, {u"gl"_s, u"Galician"_s}, {u"eu"_s, u"Basque"_s},
        {u"cy"_s, u"Welsh"_s}, {u"ga"_s, u"Irish"_s}, {u"af"_s, u"Afrikaans"_s}, {u"zu"_s, u"Zulu"_s},
        {u"xh"_s, u"Xhosa"_s}, {u"mt"_s, u"Maltese"_s}, {u"mr"_s, u"Marathi"_s}, {u"ne"_s, u"Nepali"_s},
        {u"mai"_s, u"Maithili"_s}, {u"doi"_s, u"Dogri"_s}, {u"brx"_s, u"Bodo"_s}, {u"sa"_s, u"Sanskrit"_s},
        {u"kok"_s, u"Konkani"_s}, {u"bn"_s, u"Bengali"_s}, {u"as"_s, u"Assamese"_s}, {u"pa"_s, u"Punjabi"_s},
        {u"gu"_s, u"Gujarati"_s}, {u"or"_s, u"Odia"_s}, {u"ta"_s, u"Tamil"_s}, {u"te"_s, u"Telugu"_s},
        {u"kn"_s, u"Kannada"_s}, {u"ml"_s, u"Malayalam"_s}, {u"ko"_s, u"Korean"_s}, {u"vi"_s, u"Vietnamese"_s},
        {u"th"_s, u"Thai"_s}, {u"lo"_s, u"Lao"_s}, {u"km"_s, u"Khmer"_s}, {u"si"_s, u"Sinhala"_s},
    };
    ASSERT_EQ(names.size(), 79u);
    for (const auto& [code, name] : names) {
        SCOPED_TRACE(code.toStdString());
        const auto language = KeyboardLanguageRegistry::language(code);
        ASSERT_TRUE(language);
        EXPECT_EQ(language->englishName, name);
    }
}

TEST(KeyboardLanguageRegistryTest, OnlyEnglishAndHindiAreReleased)
{
    const QStringList released = {u"en"_s, u"hi"_s};
    for (const QString& code : {u"en"_s, u"hi"_s, u"mr"_s, u"bn"_s, u"de"_s, u"ko"_s, u"ar"_s}) {
        SCOPED_TRACE(code.toStdString());
        const auto language = KeyboardLanguageRegistry::language(code);
        ASSERT_TRUE(language);
        EXPECT_EQ(language->status == Status::ga, released.contains(code));
        EXPECT_NE(language->status, Status::beta);
    }
}

TEST(KeyboardLanguagePickerTest, FindsALanguageWrittenInAnIndicScript)
{
    struct Case {
        QStringList codes;
        bool indic;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{u"en"_s}, false},
        {{u"en"_s, u"hi"_s}, true},
        // One language of each of the nine Indic scripts.
        {{u"mr"_s}, true},
        {{u"as"_s}, true},
        {{u"pa"_s}, true},
        {{u"gu"_s}, true},
        {{u"or"_s}, true},
        {{u"ta"_s}, true},
        {{u"te"_s}, true},
        {{u"kn"_s}, true},
        {{u"ml"_s}, true},
        // Spoken in India or nearby, but not in one of those scripts.
        {{u"ur"_s, u"si"_s, u"en"_s}, false},
        // Unknown codes are passed over, not taken as a reason to stop.
        {{u"zz"_s, u"HI"_s, u"ml"_s}, true},
        {{u"zz"_s, u"HI"_s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.join(u',').toStdString());
        EXPECT_EQ(KeyboardLanguagePicker::hasIndicLanguage(c.codes), c.indic);
    }
}

} // namespace
} // namespace wyvra
