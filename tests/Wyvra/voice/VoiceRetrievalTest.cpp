/*
 * Checks how a spoken question finds a stored note or document. The question is cut into words,
 * the words are scored against titles and contents, and the best scoring entry is returned, notes
 * being preferred on a tie. The fixture signs in a user and stores notes and document summaries
 * for the search to read.
 */
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/voice/VoiceRetrieval.h"
#include "tests/support/AppGroupFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class VoiceRetrievalTest : public testing::AppGroupFixture {
protected:
    VoiceRetrievalTest() { WyvraDataService::setCurrentUserId(u"42"_s); }

    void notes(const QStringList& texts)
    {
        QList<NotesService::Note> list;
        for (const QString& text : texts)
            list.append({QUuid::createUuid(), text, QDateTime::currentDateTimeUtc()});
        NotesService::shared().saveLocal(list);
    }
    void documents(const QList<std::pair<QString, QString>>& titled)
    {
        QList<WyvraDataService::DocumentSummary> list;
        for (const auto& [title, content] : titled)
            list.append({QUuid::createUuid(), title, content, u"note"_s, QDateTime::currentDateTimeUtc()});
        ASSERT_TRUE(WyvraDataService::saveDocumentSummaries(list));
    }
};

TEST_F(VoiceRetrievalTest, TheWordsOfAQuestion)
{
    EXPECT_EQ(VoiceRetrieval::tokens(u"Bring up the grocery list, please!"_s), (QStringList{u"grocery"_s, u"list"_s}));
    EXPECT_TRUE(VoiceRetrieval::tokens(u"find my notes"_s).isEmpty());
    EXPECT_TRUE(VoiceRetrieval::tokens(u"a b c"_s).isEmpty());
    // Repeated words are kept, and each one scores again, as the 2 for "list list" in the next
    // test shows.
    EXPECT_EQ(VoiceRetrieval::tokens(u"list list"_s), (QStringList{u"list"_s, u"list"_s}));
    // Vowel signs and other marks must not split a Devanagari word.
    EXPECT_EQ(VoiceRetrieval::tokens(u"दूध और ब्रेड"_s).size(), 3);
}

TEST_F(VoiceRetrievalTest, Scores)
{
    const QStringList words{u"grocery"_s, u"list"_s};
    // Each word found in the title gives 2 and the whole phrase in the title 3, so 2 + 2 + 3 = 7.
    // A word found in the content adds 1, which makes the 8 below.
    EXPECT_EQ(VoiceRetrieval::score(words, u"Grocery list"_s, QString()), 7);
    EXPECT_EQ(VoiceRetrieval::score(words, u"Grocery list"_s, u"the list for saturday"_s), 8);
    // Matching is by substring: "cat" is found inside "Category", for 2 + 3.
    EXPECT_EQ(VoiceRetrieval::score({u"cat"_s}, u"Category list"_s, QString()), 5); // the word and the phrase
    EXPECT_EQ(VoiceRetrieval::score({u"list"_s, u"list"_s}, QString(), u"a list"_s), 2);
    EXPECT_EQ(VoiceRetrieval::score(words, u"Plans"_s, u"nothing here"_s), 0);
}

TEST_F(VoiceRetrievalTest, TheBestOfNotesThenDocuments)
{
    // With nothing stored the result is empty, so callers must test it before use.
    EXPECT_FALSE(VoiceRetrieval::bestMatch(u"grocery list"_s)); // nothing stored

    notes({u"# Grocery list\nmilk, bread"_s, u"call the plumber about the sink"_s});
    auto match = VoiceRetrieval::bestMatch(u"bring up the grocery list"_s);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, u"Grocery list"_s);
    EXPECT_EQ(match->content, u"milk, bread"_s);
    EXPECT_EQ(match->score, 7);

    // A note without a title line is "Note" and scores from its text.
    match = VoiceRetrieval::bestMatch(u"plumber"_s);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, u"Note"_s);
    EXPECT_EQ(match->content, u"call the plumber about the sink"_s);

    // Equal scores: the note wins; a higher-scoring document wins over it.
    documents({{u"Sink"_s, u"plumber numbers"_s}, {u"Plumber"_s, u"the plumber comes on monday"_s}});
    // The document "Plumber" scores 2 + 3 for its title and 1 for its content, against 1 for the
    // note.
    match = VoiceRetrieval::bestMatch(u"plumber"_s);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, u"Plumber"_s);
    match = VoiceRetrieval::bestMatch(u"sink"_s);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, u"Sink"_s); // 5 beats the note's 1
    // Saving replaces the stored list. If the earlier "Sink" document were still there, its 5
    // would win over both entries.
    notes({u"sink sink"_s});
    documents({{u"Other"_s, u"sink"_s}});
    match = VoiceRetrieval::bestMatch(u"sink"_s);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title, u"Note"_s); // 1 and 1: the note, first
}

} // namespace
} // namespace wyvra
