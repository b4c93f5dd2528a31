#include "Wyvra/voice/VoiceCorrection.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(VoiceCorrection, PhraseListsAreLongestFirst)
{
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
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north\u3002 no wait south"_s.split(u' ')),
              u"go north\u3002 no wait south"_s.split(u' '));
    EXPECT_EQ(VoiceCorrection::applySelfCorrections(u"go north or rather south"_s.split(u' ')),
              u"go south"_s.split(u' '));
}

} // namespace
} // namespace wyvra
