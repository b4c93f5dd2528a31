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
        {u"sr-Latn"_s, KeyboardLanguage{u"sr-Latn"_s, Script::latin, Status::hidden, u"Serbian"_s}},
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
