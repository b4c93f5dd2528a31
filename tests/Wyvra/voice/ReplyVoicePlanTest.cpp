/*
 * Checks how the language of a reply is chosen from its script, the recognition locale, the user's
 * candidate languages and a language identifier, and how a wake word is split from the request
 * after it. The identifier is a replaceable function shared by the program, so the
 * ReplyLanguageTest fixture swaps in a counting stub and puts the former one back. That lets its
 * tests prove when the identifier is left alone as well as what it is asked. The CLD2 test calls
 * the real identifier instead.
 */
#include "Wyvra/voice/ReplyVoicePlan.h"

#include "tests/support/ProgramModulesMissing.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using ReplyVoicePlan::Hypothesis;

TEST(ReplyVoicePlanTest, DominantScript)
{
    // A single letter is too little to decide on, while two are enough: "a" gives nothing, "ab"
    // gives Latn. Digits and punctuation don't count as letters. Kanji alone stay Hani, but kana
    // beside them claim them.
    const struct {
        QString text;
        std::optional<QString> script;
    } cases[] = {
        {u"a"_s, std::nullopt},
        {u"ab"_s, u"Latn"_s},
        {u"12 34!"_s, std::nullopt},
        {u"漢字語かな"_s, u"Kana"_s}, // three kanji and two kana count 5 for kana
        {u"漢字"_s, u"Hani"_s},
        {u"नमस्ते dost"_s, u"Deva"_s},
        {u"Привет"_s, u"Cyrl"_s},
        {u"ສະບາຍດີ"_s, u"Laoo"_s},
        {u"안녕"_s, u"Hang"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyVoicePlan::dominantScript(c.text), c.script) << c.text.toStdString();
}

TEST(ReplyVoicePlanTest, TagsAndScripts)
{
    // Hyphen and underscore both separate, and empty pieces are dropped, so a doubled or lone
    // separator yields no blank part.
    EXPECT_EQ(ReplyVoicePlan::tagParts(u"en--US"_s), (QStringList{u"en"_s, u"US"_s}));
    EXPECT_TRUE(ReplyVoicePlan::tagParts(u"-"_s).isEmpty());
    EXPECT_EQ(ReplyVoicePlan::baseLanguage(u"en_US"_s), u"en"_s);
    EXPECT_EQ(ReplyVoicePlan::baseLanguage(u"zh-Hant-TW"_s), u"zh"_s);
    EXPECT_EQ(ReplyVoicePlan::baseLanguage(QString()), QString());
    EXPECT_EQ(ReplyVoicePlan::script(u"en-GB"_s), u"Latn"_s);
    EXPECT_EQ(ReplyVoicePlan::script(u"ja"_s), u"Kana"_s);
    EXPECT_EQ(ReplyVoicePlan::script(u"mr"_s), u"Deva"_s);
    EXPECT_EQ(ReplyVoicePlan::script(u"fr-FR"_s), u"Latn"_s);
    // A language without a known script gives no answer rather than a default of Latn.
    EXPECT_EQ(ReplyVoicePlan::script(u"xx"_s), std::nullopt);
}

class ReplyLanguageTest : public ::testing::Test {
protected:
    ReplyLanguageTest()
    {
        m_previous = ReplyVoicePlan::identifier();
        // The stub captures this fixture, so it must not outlive it; the destructor restores the
        // previous identifier.
        ReplyVoicePlan::identifier() = [this](const QString& text, const QStringList& languages) {
            ++identifications;
            asked = languages;
            // Without a scripted answer the stub behaves like an identifier that can't tell.
            return answer ? answer(text, languages) : std::nullopt;
        };
    }
    ~ReplyLanguageTest() override { ReplyVoicePlan::identifier() = m_previous; }

    int identifications = 0;
    QStringList asked;
    std::function<std::optional<Hypothesis>(const QString&, const QStringList&)> answer;

private:
    ReplyVoicePlan::Identifier m_previous;
};

TEST_F(ReplyLanguageTest, TextInAnotherScriptTakesACandidateOrTheScriptsLanguage)
{
    const QString devanagari = u"आज मौसम अच्छा है"_s;
    // Hindi text takes Marathi when that is the candidate written in Devanagari, and falls back to
    // hi when none is. Tamil text under a ta-IN locale gives nothing, as the locale already fits
    // the script. A candidate such as zh-Hans is returned as its base language, zh. Text without
    // letters gives nothing.
    const struct {
        QString text;
        QString locale;
        QStringList candidates;
        std::optional<QString> expected;
    } cases[] = {
        {devanagari, u"en-US"_s, {u"en-US"_s, u"en-IN"_s, u"mr"_s}, u"mr"_s},
        {devanagari, u"en-US"_s, {u"en-US"_s}, u"hi"_s},
        {u"இன்று நல்ல நாள்"_s, u"ta-IN"_s, {u"en"_s}, std::nullopt},
        {u"今天天气很好"_s, u"en-US"_s, {u"en"_s, u"zh-Hans"_s}, u"zh"_s},
        {u"今天天气很好"_s, u"en-US"_s, {u"en"_s}, u"zh"_s},
        {u"?!"_s, u"en-US"_s, {u"fr"_s}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyVoicePlan::replyLanguage(c.text, c.locale, c.candidates), c.expected) << c.text.toStdString();
    // The script alone settled these rows, so the identifier must not have been consulted.
    EXPECT_EQ(identifications, 0);
}

TEST_F(ReplyLanguageTest, LatinTextAsksTheIdentifierAmongTheUsersLatinLanguages)
{
    // Only English: the identifier is not asked.
    EXPECT_EQ(ReplyVoicePlan::replyLanguage(u"Hello there"_s, u"en-US"_s, {u"en-US"_s, u"en-GB"_s}), std::nullopt);
    EXPECT_EQ(identifications, 0);

    // The answer needs enough confidence: French at 0.9 is taken, at 0.79 refused. An identified
    // English gives no override even under a French locale.
    const struct {
        double probability;
        QString language;
        QString locale;
        std::optional<QString> expected;
    } cases[] = {
        {0.9, u"fr"_s, u"en-US"_s, u"fr"_s},
        {0.79, u"fr"_s, u"en-US"_s, std::nullopt},
        {0.9, u"fr"_s, u"fr-FR"_s, std::nullopt}, // the recognition locale's own voice fits
        {0.9, u"en"_s, u"fr-FR"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        answer = [&](const QString&, const QStringList&) { return Hypothesis{c.language, c.probability}; };
        EXPECT_EQ(ReplyVoicePlan::replyLanguage(u"Bonjour à tous"_s, c.locale, {u"en-US"_s, u"fr-FR"_s, u"hi"_s, u"ru"_s}),
                  c.expected);
        // Of the four candidates, hi and ru fall out by script, and the other two are reduced from
        // en-US and fr-FR to their base languages.
        EXPECT_EQ(asked, (QStringList{u"en"_s, u"fr"_s})); // Latin candidates only, English added
    }
}

TEST(ReplyVoicePlanCld2Test, CldAnswersAmongTheAllowedLanguages)
{
    const QString french = u"Bonjour à tous, je voudrais réserver une table pour ce soir avec mes amis."_s;
    const auto hypothesis = ReplyVoicePlan::identifyWithCld2(french, {u"en"_s, u"fr"_s});
    ASSERT_TRUE(hypothesis);
    EXPECT_EQ(hypothesis->language, u"fr"_s);
    EXPECT_GE(hypothesis->probability, 0.8);
    // The same text through the whole choice, where the identifier's answer has to clear the
    // confidence bar to replace the en-US locale.
    EXPECT_EQ(ReplyVoicePlan::replyLanguage(french, u"en-US"_s, {u"en-US"_s, u"fr-FR"_s}), u"fr"_s);

    // CLD2 comes with read-aloud's module: without it nothing is identified.
    testing::ProgramModulesMissing missing;
    // The same call as above with the same arguments, so only the missing module can explain the
    // empty result.
    EXPECT_FALSE(ReplyVoicePlan::identifyWithCld2(french, {u"en"_s, u"fr"_s}));
}

TEST(VoiceWakeWordTest, Commands)
{
    // Three outcomes are kept apart: nullopt when the wake word was not said, an empty request
    // when it was said alone, and otherwise the words after it. The wake word must end at a word
    // boundary, so "wyvrathing" is refused. Punctuation after it, the Devanagari danda included,
    // is stripped, and extra adds the user's further spellings.
    const struct {
        QString text;
        QStringList extra;
        std::optional<QString> request;
    } cases[] = {
        {u"Hey, wyvra, open my notes"_s, {}, u"open my notes"_s},
        {u"wyvra"_s, {}, QString()},
        {u"wyvrathing open"_s, {}, std::nullopt},
        {u"hey"_s, {}, std::nullopt},
        {u"okay wyvra, go"_s, {}, u"go"_s},
        {u"Hi Wyvra। खोलो"_s, {}, u"खोलो"_s},
        {u"hello wyvra"_s, {}, std::nullopt}, // "hello" is no lead-in
        {u"व्यव्रा नोट्स खोलो"_s, {u"व्यव्रा"_s}, u"नोट्स खोलो"_s},
        {u"Viv ra: call mum"_s, {}, u"call mum"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceWakeWord::command(c.text, c.extra), c.request) << c.text.toStdString();
}

} // namespace
} // namespace wyvra
