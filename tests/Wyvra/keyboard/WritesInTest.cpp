/*
 * Checks the rules for turning typed Latin text into another script: which sound engine serves a
 * language, where a sentence starts and ends, whether text looks English, which model replies are
 * accepted, and how stops are changed to native ones. The tests use no fixture and set up no
 * shared state; inputs go in as arguments and results are compared directly. Functions that may
 * refuse an input return an optional, so "no answer" is checked apart from an empty string.
 */
#include "Wyvra/keyboard/WritesIn.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WritesIn::SoundEngine;
using Pair = std::optional<std::pair<QString, QString>>;

// Hindi has an engine with the second argument false, while Russian needs it true and loses its
// engine again when the map marks it "hidden". English, "kk" and "zz" get none even with it true.
TEST(WritesInTest, SoundEngineFollowsStatusServerAndKillSwitch)
{
    const QHash<QString, QString> none;
    const QHash<QString, QString> hidesRussian = {{u"ru"_s, u"hidden"_s}};
    EXPECT_EQ(WritesIn::soundEngine(u"hi"_s, false, none, false), SoundEngine::indic);
    EXPECT_EQ(WritesIn::soundEngine(u"ru"_s, false, none, false), std::nullopt);
    EXPECT_EQ(WritesIn::soundEngine(u"ru"_s, true, none, false), SoundEngine::cyrillic);
    EXPECT_EQ(WritesIn::soundEngine(u"ru"_s, true, hidesRussian, false), std::nullopt);
    EXPECT_EQ(WritesIn::soundEngine(u"en"_s, true, none, false), std::nullopt);
    EXPECT_EQ(WritesIn::soundEngine(u"kk"_s, true, none, false), std::nullopt);
    EXPECT_EQ(WritesIn::soundEngine(u"zz"_s, true, none, false), std::nullopt);
    // The last argument overrides everything else, so even Hindi, which needs no permission above,
    // gets no engine.
    for (const QString& code : {u"hi"_s, u"ru"_s, u"ta"_s})
        EXPECT_EQ(WritesIn::soundEngine(code, true, none, true), std::nullopt);
    // This overload reads an engine's name, not a language code, and the name must match in case.
    EXPECT_EQ(WritesIn::soundEngine(u"indic"), SoundEngine::indic);
    EXPECT_FALSE(WritesIn::soundEngine(u"Indic"));
    EXPECT_TRUE(WritesIn::isLatinScript(u"fr"_s));
    EXPECT_FALSE(WritesIn::isLatinScript(u"hi"_s));
    EXPECT_FALSE(WritesIn::isLatinScript(u"ja"_s));
    // These two counts pin the built-in sets; a change to either set has to be made here as well.
    EXPECT_EQ(WritesIn::sentenceEnders().size(), 14);
    EXPECT_EQ(WritesIn::englishMarkers().size(), 24);
}

TEST(WritesInTest, Sentences)
{
    // The closing run "?!" is split off whole, then the sentence reaches back to the stop after
    // "there" and loses its leading space.
    EXPECT_EQ(WritesIn::finishedSentence(u"Hi there. How are you?!"_s, 40), (Pair{{u"How are you"_s, u"?!"_s}}));
    // "How are you" has 11 characters against a limit of 5; a sentence over the limit is refused,
    // not shortened.
    EXPECT_EQ(WritesIn::finishedSentence(u"Hi there. How are you?!"_s, 5), Pair{});
    EXPECT_EQ(WritesIn::finishedSentence(u"Wait..."_s, 40), (Pair{{u"Wait"_s, u"..."_s}}));
    EXPECT_EQ(WritesIn::finishedSentence(u"\t kya haal hai।"_s, 40), (Pair{{u"kya haal hai"_s, u"।"_s}}));
    EXPECT_EQ(WritesIn::finishedSentence(u"no ender"_s, 40), Pair{});
    // Enders with no words before them are not a sentence.
    EXPECT_EQ(WritesIn::finishedSentence(u"?!."_s, 40), Pair{});
    EXPECT_EQ(WritesIn::finishedSentence(u""_s, 40), Pair{});
    EXPECT_EQ(WritesIn::currentSentence(u"Done. and now"_s), u"and now"_s);
    EXPECT_EQ(WritesIn::currentSentence(u"Done.\n\n  next"_s), u"next"_s);
    // Nothing has been typed since the last ender, so the current sentence is empty; without any
    // ender it is the whole text.
    EXPECT_EQ(WritesIn::currentSentence(u"Done."_s), u""_s);
    EXPECT_EQ(WritesIn::currentSentence(u"no ender"_s), u"no ender"_s);
}

TEST(WritesInTest, LatinWordsAndEnglish)
{
    // Commas and apostrophes are dropped from a token, but other signs reject it as a whole: an
    // address, a tag or a web prefix in any case gives no word. "naïve" is refused too, not cut
    // down to its plain letters.
    const std::vector<std::pair<QString, std::optional<QString>>> tokens = {
        {u"Hello,"_s, u"Hello"_s}, {u"don't"_s, u"dont"_s},    {u"a"_s, std::nullopt},   {u"42"_s, std::nullopt},
        {u"me@x.in"_s, std::nullopt}, {u"#tag"_s, std::nullopt}, {u"HTTPS:x"_s, std::nullopt}, {u"WWW.x"_s, std::nullopt},
        {u"a/b"_s, std::nullopt}, {u"naïve"_s, std::nullopt},  {u"नमस्ते"_s, std::nullopt},
    };
    for (const auto& [token, word] : tokens)
        EXPECT_EQ(WritesIn::latinWord(token), word) << token.toStdString();
    EXPECT_EQ(WritesIn::latinWords(u"kya  haal\nhai, a नमस्ते"_s), (QStringList{u"kya"_s, u"haal"_s, u"hai"_s}));
    EXPECT_FALSE(WritesIn::hasLatinWords(u"नमस्ते 1"_s));

    // Two conditions must hold: at least two marker words, and four times their number no smaller
    // than the number of words. Single letters count as words here, although latinWords() drops
    // them, which is how the next two lines reach 9 and 8.
    EXPECT_TRUE(WritesIn::looksEnglish(u"thank you"_s));
    EXPECT_FALSE(WritesIn::looksEnglish(u"thank you a b c d e f g"_s)); // 2 × 4 < 9
    EXPECT_TRUE(WritesIn::looksEnglish(u"thank you a b c d e f"_s)); // 2 × 4 ≥ 8
    EXPECT_FALSE(WritesIn::looksEnglish(u"hello"_s));
    EXPECT_TRUE(WritesIn::looksEnglish(u"You're sure"_s));
    // One marker among two words would pass the share, as 1 × 4 ≥ 2, so this fails on the minimum
    // of two markers.
    EXPECT_FALSE(WritesIn::looksEnglish(u"you\u2019re"_s)); // the typographic apostrophe splits: one marker
    EXPECT_FALSE(WritesIn::looksEnglish(u""_s));
}

TEST(WritesInTest, TranslationTargets)
{
    EXPECT_EQ(WritesIn::translatePrompt(u"kya haal hai"_s, u"hi"_s), u"translate to Hindi: kya haal hai"_s);
    EXPECT_EQ(WritesIn::targetName(u"ja"_s), u"Japanese"_s);
    EXPECT_EQ(WritesIn::targetName(u"yue"_s), u"Cantonese"_s);
    // An unknown code comes back unchanged, so a prompt still has something to name.
    EXPECT_EQ(WritesIn::targetName(u"qqq"_s), u"qqq"_s);
    // The language's own name comes first with the English one in brackets, and the brackets are
    // left out when the two are the same.
    EXPECT_EQ(WritesIn::targetLabel(*TranslateLanguages::entry(u"en"_s)), u"English"_s);
    EXPECT_EQ(WritesIn::targetLabel(*TranslateLanguages::entry(u"de"_s)), u"Deutsch (German)"_s);
    const auto targets = WritesIn::translateTargets();
    EXPECT_EQ(targets.size(), 80);
    // The order of the list is part of the contract, not only its size.
    EXPECT_EQ(targets.constFirst().code, u"hi"_s);
}

TEST(WritesInTest, AcceptsOnlyPlausibleConversions)
{
    // These 12 characters set the length allowed for a reply: the "too long" row has 3 × 12 + 41 =
    // 77 letters and is refused, although all of them are Devanagari.
    const QString input = u"kya haal hai"_s;
    struct Case {
        const char* why;
        QString reply;
        bool allowLatin;
        std::optional<QString> expected;
    };
    // Outer white space is trimmed before the checks, so a final line feed passes while one inside
    // the reply does not. Straight quotes are peeled once, then curly ones once. Curly inside
    // straight therefore loses both pairs, but straight inside curly keeps the inner pair, because
    // the straight step has already passed.
    const std::vector<Case> cases = {
        {"script reply", u"  क्या हाल है\n"_s, false, u"क्या हाल है"_s},
        {"equal to input", u"kya haal hai"_s, false, std::nullopt},
        {"new line break", u"क्या\nहाल है"_s, false, std::nullopt},
        {"too long", QString(3 * 12 + 41, QChar(0x0915)), false, std::nullopt},
        {"mostly Latin", u"kya haal है"_s, false, std::nullopt},
        {"half Latin", u"kya हाल"_s, false, u"kya हाल"_s},
        {"Latin allowed", u"How are you"_s, true, u"How are you"_s},
        {"no letters", u"123 !!"_s, false, std::nullopt},
        {"curly inside straight", u"\"\u201Cक्या हाल है\u201D\""_s, false, u"क्या हाल है"_s},
        {"straight inside curly", u"\u201C\"क्या हाल है\"\u201D"_s, false, u"\"क्या हाल है\""_s},
        {"quotes only", u"\"\""_s, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WritesIn::acceptedReply(c.reply, input, c.allowLatin), c.expected) << c.why;
}

TEST(WritesInTest, NativePunctuationChangesOnlySentenceStops)
{
    struct Case {
        QString code;
        QString text;
        QString expected;
    };
    // A full stop stays when it belongs to a number, an address, a run of dots or a lone letter:
    // in "e.g. U.S. ki baat." only the last one changes. Which marks change depends on the
    // language: Hindi swaps the full stop alone, Arabic, Persian and Urdu the question mark, and
    // Japanese all three, even with no space after them. Languages without native stops, and
    // unknown codes, get their text back as it was.
    const std::vector<Case> cases = {
        {u"hi"_s, u"Main theek hoon. Tum?! Haan."_s, u"Main theek hoon। Tum?! Haan।"_s},
        {u"hi"_s, u"Price 3.5 rupees."_s, u"Price 3.5 rupees।"_s},
        {u"hi"_s, u"Visit wyvra.example.com or mail me@x.in today."_s, u"Visit wyvra.example.com or mail me@x.in today।"_s},
        {u"hi"_s, u"e.g. U.S. ki baat."_s, u"e.g. U.S. ki baat।"_s},
        {u"hi"_s, u"ruko... phir"_s, u"ruko... phir"_s},
        {u"bn"_s, u"ঠিক আছে."_s, u"ঠিক আছে।"_s},
        {u"pa"_s, u"ok.\nnext."_s, u"ok।\nnext।"_s},
        {u"ar"_s, u"كيف حالك? 3.5"_s, u"كيف حالك؟ 3.5"_s},
        {u"fa"_s, u"چطوری?"_s, u"چطوری؟"_s},
        {u"ur"_s, u"kya?"_s, u"kya؟"_s},
        {u"km"_s, u"សួស្តី. 1.5?"_s, u"សួស្តី។ 1.5?"_s},
        {u"ja"_s, u"元気です.大丈夫?はい!"_s, u"元気です。大丈夫？はい！"_s},
        {u"zh"_s, u"版本 2.0 很好."_s, u"版本 2.0 很好。"_s},
        {u"en"_s, u"Fine. Sure?"_s, u"Fine. Sure?"_s},
        {u"xx"_s, u"Fine."_s, u"Fine."_s},
        {u"ta"_s, u"Fine."_s, u"Fine."_s},
        {u"hi"_s, u""_s, u""_s},
        // A final consonant after a vowel sign, virama or nukta ends its word, not a lone letter.
        {u"hi"_s, u"ठीक."_s, u"ठीक।"_s},
        {u"hi"_s, u"मेरे पास तीन. हाँ"_s, u"मेरे पास तीन। हाँ"_s},
        {u"hi"_s, u"बहुत काम."_s, u"बहुत काम।"_s},
        {u"hi"_s, u"मेरा दोस्त."_s, u"मेरा दोस्त।"_s},
        {u"hi"_s, u"पढ़."_s, u"पढ़।"_s},
        {u"bn"_s, u"ভাল."_s, u"ভাল।"_s},
        {u"pa"_s, u"ਸਤ ਸ੍ਰੀ ਅਕਾਲ."_s, u"ਸਤ ਸ੍ਰੀ ਅਕਾਲ।"_s},
        // A letter standing alone still keeps its stop, in any script.
        {u"hi"_s, u"क. ख. ग"_s, u"क. ख. ग"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WritesIn::nativePunctuation(c.text, c.code), c.expected) << c.code.toStdString() << ": " << c.text.toStdString();
}

TEST(WritesInTest, TailPhraseKeyAndTrack)
{
    EXPECT_EQ(WritesIn::tail(u"abc >> hello"_s, u">>"_s, 10), (Pair{{u"abc "_s, u" hello"_s}}));
    // The first part may be only the end of what stood before the marker: 16 of the 20 characters
    // come back here, so its length does not give the marker's position.
    EXPECT_EQ(WritesIn::tail(u"0123456789abcdefghij>>x"_s, u">>"_s, 10), (Pair{{u"456789abcdefghij"_s, u"x"_s}}));
    // The split is at the last marker; earlier ones stay in the first part, and an empty second
    // part is still a result.
    EXPECT_EQ(WritesIn::tail(u"a>>b>>"_s, u">>"_s, 10), (Pair{{u"a>>b"_s, u""_s}}));
    EXPECT_EQ(WritesIn::tail(u"a>>too long"_s, u">>"_s, 3), Pair{});
    // The text after the marker is well under 30 characters, so it is the emoji that gets it
    // refused.
    EXPECT_EQ(WritesIn::tail(u"a>>smile 😀"_s, u">>"_s, 30), Pair{});
    EXPECT_EQ(WritesIn::tail(u"a>>x"_s, u"<<"_s, 30), Pair{});

    EXPECT_EQ(WritesIn::phraseKey(u"How   are you??"_s), u"how are you"_s);
    EXPECT_EQ(WritesIn::phraseKey(u"Don't"_s), WritesIn::phraseKey(u"dont"_s));
    // Both kinds of apostrophe vanish without leaving a gap, unlike in looksEnglish(), where the
    // typographic one splits the word. Digits stay.
    EXPECT_EQ(WritesIn::phraseKey(u"Don\u2019t stop, 2 times!"_s), u"dont stop 2 times"_s);
    EXPECT_EQ(WritesIn::phraseKey(u"?!..."_s), u""_s);
    EXPECT_EQ(WritesIn::phraseKey(u"क्या हाल है?"_s), u"क्या हाल है"_s);

    const WritesIn::Track track{u"kya"_s, u"S"_s, true};
    // The new text starts with the stored "S", so that part is swapped back for "kya" and " haal"
    // is added to it. Text that does not start with "S" replaces the first field and clears the
    // second, while the flag is kept in both cases.
    EXPECT_EQ(track.advanced(u"S haal"_s), (WritesIn::Track{u"kya haal"_s, u"S"_s, true}));
    EXPECT_EQ(track.advanced(u"other"_s), (WritesIn::Track{u"other"_s, std::nullopt, true}));
    EXPECT_EQ(WritesIn::Track().advanced(u"x"_s), (WritesIn::Track{u"x"_s, std::nullopt, false}));
}

} // namespace
} // namespace wyvra
