/*
 * Checks the clean-up of dictated transcripts: a scratch command drops the sentence it closes, and
 * a correction marker replaces the word before it with what follows. Tables run whole transcripts
 * through clean(), which can also undo an edit that removes too much. The two edits are then
 * compared on random word lists with the slow versions in the rescanning namespace. Those read the
 * phrase lists of the code under test, so a test of their own covers the lists.
 */
#include "Wyvra/voice/VoiceCorrection.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The edits as first written: take the leftmost command (or marker), remove, and look at the
// words again from the start. Slow, and plainly right; the one-pass edits must agree with it.
namespace rescanning {

// Reduces a spoken word to the form used in the phrase lists: lower case, without punctuation at
// either end. "That!" becomes "that", while "that's" keeps its inner apostrophe and does not
// match. A word of punctuation alone becomes empty.
QString key(const QString& word)
{
    static const QString trimmed = u".,!?;:'\"\u201D\u2019"_s;
    QString lower = word.toLower();
    while (!lower.isEmpty() && trimmed.contains(lower.front()))
        lower.remove(0, 1);
    while (!lower.isEmpty() && trimmed.contains(lower.back()))
        lower.chop(1);
    return lower;
}

// Compares whole words from position i on. The phrases are already in lower case without
// punctuation, so just the spoken words pass through key().
bool matchesAt(const QStringList& words, qsizetype i, const VoiceCorrection::Phrase& phrase)
{
    if (i + phrase.size() > words.size())
        return false;
    for (qsizetype k = 0; k < phrase.size(); ++k)
        if (key(words.at(i + k)) != phrase.at(k))
            return false;
    return true;
}

// Looks at the raw last character, so a full stop followed by a closing quote does not end a
// sentence here.
bool endsSentence(const QString& word) { return word.endsWith(u'.') || word.endsWith(u'!') || word.endsWith(u'?'); }

// Each removal shortens the list by at least the command itself, so the outer loop comes to an
// end.
QStringList dropScratched(QStringList words)
{
    for (;;) {
        bool removed = false;
        for (qsizetype i = 0; i < words.size() && !removed; ++i) {
            for (const auto& phrase : VoiceCorrection::scratchCommands()) {
                const qsizetype last = i + phrase.size() - 1;
                // A command counts when it closes a sentence or the whole text; otherwise it is
                // dictation. The match is tested first, so last lies inside the list when its word
                // is read.
                if (!matchesAt(words, i, phrase) || !(last == words.size() - 1 || endsSentence(words.at(last))))
                    continue;
                qsizetype start = i;
                while (start > 0 && !endsSentence(words.at(start - 1)))
                    --start;
                words.remove(start, i + phrase.size() - start);
                removed = true;
                break;
            }
        }
        if (!removed)
            return words;
    }
}

QStringList corrected(QStringList words)
{
    for (;;) {
        bool removed = false;
        // Starts at 1 because a marker needs a word before it to replace.
        for (qsizetype i = 1; i < words.size() && !removed; ++i) {
            for (const auto& phrase : VoiceCorrection::correctionMarkers()) {
                // A marker at the very end has nothing to put in place of the word before it, so
                // it stays.
                if (!matchesAt(words, i, phrase) || i + phrase.size() >= words.size())
                    continue;
                const QString before = words.at(i - 1);
                // After a sentence end, or with a capital, the marker words open a new sentence
                // and are not a correction.
                if (before.endsWith(u'.') || before.endsWith(u'!') || before.endsWith(u'?') || before.endsWith(QChar(0x3002))
                    || words.at(i).front().isUpper())
                    continue;
                // Takes the word before the marker too: "sales no wait finance" loses three words
                // and leaves "finance".
                words.remove(i - 1, phrase.size() + 1);
                removed = true;
                break;
            }
        }
        // Starting again matters because a removal can join the pieces of another marker: "tea no
        // x no wait wait y" becomes "tea no wait y" and then "y".
        if (!removed)
            return words;
    }
}

} // namespace rescanning

TEST(VoiceCorrection, PhraseListsAreLongestFirst)
{
    // The first phrase that matches at a position wins, so a longer phrase has to stand before a
    // shorter one that begins the same way.
    ASSERT_EQ(VoiceCorrection::scratchCommands().size(), 5);
    EXPECT_EQ(VoiceCorrection::scratchCommands().front(), (QStringList{u"scratch"_s, u"that"_s}));
    const auto& markers = VoiceCorrection::correctionMarkers();
    ASSERT_EQ(markers.size(), 8);
    EXPECT_EQ(markers.at(0), (QStringList{u"oh"_s, u"sorry"_s, u"i"_s, u"mean"_s}));
    EXPECT_EQ(markers.at(4), (QStringList{u"oh"_s, u"wait"_s}));
    EXPECT_EQ(markers.at(7), (QStringList{u"or"_s, u"rather"_s}));
}

TEST(VoiceCorrection, CleansTranscripts)
{
    // The table shows where clean() steps back. A correction that would leave 4 of 7 words is
    // undone, one that leaves 7 of 10 stands, and a text of five words may shrink to one. A
    // scratch command may remove more: "Buy milk. scratch that" loses half its words. A text that
    // would end up empty is returned as it came.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {u"  \n "_s, u"  \n "_s},
        {u"I want tea. no coffee scratch that. I want water"_s, u"I want tea. I want water"_s},
        {u"Scratch that"_s, u"Scratch that"_s},
        {u"  Hello there  "_s, u"Hello there"_s},
        {u"send the report to sales no wait finance by Friday"_s, u"send the report to finance by Friday"_s},
        {u"send it to sales no wait finance"_s, u"send it to sales no wait finance"_s},
        {u"Call sales. No wait, call finance"_s, u"Call sales. No wait, call finance"_s},
        {u"no wait send it"_s, u"no wait send it"_s},
        {u"send it no wait"_s, u"send it no wait"_s},
        {u"tea sorry I meant, coffee"_s, u"coffee"_s},
        {u"coffee, oh sorry I meant tea"_s, u"coffee, oh sorry I meant tea"_s},
        {u"that's fine scratch that's"_s, u"that's fine scratch that's"_s},
        {u"Buy milk. Buy bread. delete that!"_s, u"Buy milk. Buy bread."_s}, // the command is its own sentence
        {u"Buy milk. scratch that"_s, u"Buy milk."_s},
        {u"one two three four five six seven eight nine ten sorry I mean eleven"_s,
         u"one two three four five six seven eight nine eleven"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceCorrection::clean(c.input), c.expected) << c.input.toStdString();
}

// A scratch phrase in the middle of a sentence is dictation: it removes nothing and leaves the
// over-removal guard on.
TEST(VoiceCorrection, ScratchPhrasesInsideSentencesAreDictation)
{
    // The last row has eight words and the correction would leave three. If "forget that" counted
    // as a command there, the guard would be off and the text would be cut.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {u"Don't forget that the meeting is at 5."_s, u"Don't forget that the meeting is at 5."_s},
        {u"Please delete that file."_s, u"Please delete that file."_s},
        {u"Ignore that noise. The rest is fine"_s, u"Ignore that noise. The rest is fine"_s},
        // The guard still reverts a correction that removes too much beside a dictated phrase.
        {u"forget that coffee, oh sorry I meant tea"_s, u"forget that coffee, oh sorry I meant tea"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceCorrection::clean(c.input), c.expected) << c.input.toStdString();

    // The same rule for the helper: the phrase has to be followed by nothing or end with a
    // sentence mark.
    EXPECT_FALSE(VoiceCorrection::containsScratchCommand(u"Don't forget that the meeting"_s.split(u' ')));
    EXPECT_TRUE(VoiceCorrection::containsScratchCommand(u"the meeting forget that."_s.split(u' ')));
    EXPECT_TRUE(VoiceCorrection::containsScratchCommand(u"the meeting forget that"_s.split(u' ')));
}

TEST(VoiceCorrection, SelfCorrectionsSkipSentenceEndsAndCapitals)
{
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north. no wait south"_s.split(u' ')),
              u"go north. no wait south"_s.split(u' '));
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north No wait south"_s.split(u' ')),
              u"go north No wait south"_s.split(u' '));
    // U+3002, the ideographic full stop, ends a sentence for corrections as well.
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north\u3002 no wait south"_s.split(u' ')),
              u"go north\u3002 no wait south"_s.split(u' '));
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north or rather south"_s.split(u' ')),
              u"go south"_s.split(u' '));
}

TEST(VoiceCorrection, OnePassEditsAgreeWithRescanningFromTheStart)
{
    // Commands, markers and their pieces, with sentence ends, capitals and quotes, in random
    // order: every overlap and every edit that makes a new one.
    const QStringList vocabulary = {u"scratch"_s, u"that"_s, u"that."_s, u"That!"_s, u"delete"_s, u"forget"_s, u"no"_s,
                                    u"No"_s, u"wait"_s, u"wait,"_s, u"oh"_s, u"sorry"_s, u"i"_s, u"I"_s, u"mean"_s,
                                    u"meant"_s, u"or"_s, u"rather"_s, u"tea"_s, u"coffee."_s, u"\"wait\""_s, u"x?"_s};
    // The fixed seed repeats the same lists on each run, so a failure can be reproduced.
    QRandomGenerator random(73);
    for (int run = 0; run < 20000; ++run) {
        QStringList words;
        // The upper bound is exclusive: a list has 1 to 13 words.
        const int count = int(random.bounded(1, 14));
        for (int i = 0; i < count; ++i)
            words.append(vocabulary.at(random.bounded(int(vocabulary.size()))));
        // Both edits get the untouched list, so a mismatch points to one of them; the assertion
        // stops at the first and prints its words.
        ASSERT_EQ(VoiceCorrection::dropScratchedSentences(words), rescanning::dropScratched(words)) << words.join(u' ').toStdString();
        ASSERT_EQ(VoiceCorrection::applySelfCorrections(words), rescanning::corrected(words)) << words.join(u' ').toStdString();
    }
}

} // namespace
} // namespace wyvra
