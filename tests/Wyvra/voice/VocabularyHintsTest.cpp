/*
 * Checks the word list that the speech recognizer is offered: the profile name, note headings and
 * document titles of the user, then the built-in terms. A test feeds notes through the fixture's
 * callback and the other data through the data service, then reads the merged list with
 * contextualStrings(). The note source and the cache outlive a single test, so the fixture resets
 * both before and after. A manual clock moves the age of the cached list.
 */
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/voice/VocabularyHints.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace ds = WyvraDataService;

class VocabularyHintsTest : public testing::AppGroupFixture {
protected:
    VocabularyHintsTest()
    {
        VocabularyHints::clearCache();
        // The source can run on whichever thread asks for the hints, as the threaded test does, so
        // the notes are copied out under the lock.
        VocabularyHints::setNoteSource([this] {
            std::lock_guard guard(m_notesLock);
            return m_notes;
        });
    }
    ~VocabularyHintsTest() override
    {
        // The callback captures this, so it has to go before the mutex and the notes are
        // destroyed.
        VocabularyHints::setNoteSource({});
        VocabularyHints::clearCache();
    }

    void setNotes(QStringList notes)
    {
        std::lock_guard guard(m_notesLock);
        m_notes = std::move(notes);
    }
    static void setDocumentTitles(const QStringList& titles)
    {
        QList<ds::DocumentSummary> summaries;
        const QDateTime newest = QDateTime::currentDateTimeUtc();
        // The size is read before the append, so the titles are dated 0, 1, 2 ... seconds before
        // newest.
        for (const QString& title : titles) // newest first, as the file keeps them
            summaries.append({QUuid::createUuid(), title, u"body"_s, u"note"_s, newest.addSecs(-summaries.size())});
        // A failed assertion leaves just this helper; the calling test runs on without the titles.
        ASSERT_TRUE(ds::saveDocumentSummaries(summaries));
    }
    // Two of the 67 built-in terms do not make it into the hints, which leaves 65 in their
    // original order.
    static QStringList builtInsWithoutDroppedOnes()
    {
        QStringList terms = VocabularyHints::builtInTerms();
        terms.removeAll(u"CV"_s);
        terms.removeAll(u"node js"_s);
        return terms;
    }

    testing::ScopedManualClock clock;

private:
    std::mutex m_notesLock;
    QStringList m_notes;
};

TEST_F(VocabularyHintsTest, WithoutUserDataGivesTheBuiltInTermsThatFit)
{
    EXPECT_EQ(VocabularyHints::builtInTerms().size(), 67);
    EXPECT_EQ(VocabularyHints::contextualStrings(), builtInsWithoutDroppedOnes());
    EXPECT_EQ(builtInsWithoutDroppedOnes().size(), 65);
}

TEST_F(VocabularyHintsTest, OffersNoteHeadingsThatStartTheNote)
{
    // Two of the six notes count. The others have no "# ", have a space before it, or carry a
    // heading of just two letters, so the list is 2 + 65 = 67 long.
    setNotes({u"# Groceries\nmilk\neggs"_s, u"Groceries plain"_s, u" # Spaced"_s, u"# ab"_s, u"# Trip plans"_s,
              u"#Tight"_s});
    const QStringList hints = VocabularyHints::contextualStrings();
    EXPECT_EQ(hints.mid(0, 2), (QStringList{u"Groceries"_s, u"Trip plans"_s}));
    EXPECT_EQ(hints.size(), 67);
}

TEST_F(VocabularyHintsTest, ProfileNameTakesTheBuiltInsPlaceInItsOwnCase)
{
    // Duplicates are found without regard to case and the user's spelling comes first, so "DOCKER"
    // stays and "Docker" is dropped.
    ds::setProfileName(u"DOCKER"_s);
    const QStringList hints = VocabularyHints::contextualStrings();
    EXPECT_EQ(hints.front(), u"DOCKER"_s);
    EXPECT_FALSE(hints.contains(u"Docker"_s));
}

TEST_F(VocabularyHintsTest, LooksAtFortyNotesAndDocumentsOfTheRightLength)
{
    QStringList notes;
    for (int i = 0; i < 41; ++i)
        notes.append(u"# Note heading %1"_s.arg(i));
    setNotes(notes);
    QStringList titles;
    for (int i = 0; i < 41; ++i)
        titles.append(u"Document %1"_s.arg(i));
    // A title of 61 characters is too long, yet it uses up one of the forty places: titles 1 to 39
    // are offered and "Document 40" is still not reached.
    titles[0] = QString(61, u'x');
    setDocumentTitles(titles);

    const QStringList hints = VocabularyHints::contextualStrings();
    EXPECT_FALSE(hints.contains(u"Note heading 40"_s));
    EXPECT_FALSE(hints.contains(u"Document 40"_s));
    EXPECT_FALSE(hints.contains(QString(61, u'x')));
    // 40 headings and 39 titles: 79 of the user's, then the first 21 built-ins that are kept.
    ASSERT_EQ(hints.size(), 100);
    EXPECT_EQ(hints.mid(79), builtInsWithoutDroppedOnes().mid(0, 21));
}

TEST_F(VocabularyHintsTest, KeepsTheListForFiveMinutes)
{
    const QStringList first = VocabularyHints::contextualStrings();
    setNotes({u"# Fresh note"_s});
    // At 299 seconds the new note is still hidden; the 300th second makes the list stale and it is
    // built again.
    clock->advance(299);
    EXPECT_EQ(VocabularyHints::contextualStrings(), first);
    clock->advance(1);
    EXPECT_EQ(VocabularyHints::contextualStrings().front(), u"Fresh note"_s);
}

// One user's names and headings never reach the next user's recognizer.
TEST_F(VocabularyHintsTest, AnotherUserNeverGetsTheCachedList)
{
    ds::setCurrentUserId(u"alice"_s);
    ds::setProfileName(u"Alice Smith"_s);
    ASSERT_EQ(VocabularyHints::contextualStrings().front(), u"Alice Smith"_s);

    ds::setCurrentUserId(u"bob"_s);
    EXPECT_FALSE(VocabularyHints::contextualStrings().contains(u"Alice Smith"_s));

    ds::setCurrentUserId(u"alice"_s);
    EXPECT_EQ(VocabularyHints::contextualStrings().front(), u"Alice Smith"_s);
    // Alice's list was cached by the call above, so without this the old name could still be
    // served within the five minutes.
    VocabularyHints::clearCache();
    ds::setProfileName(u"Alice Jones"_s);
    EXPECT_EQ(VocabularyHints::contextualStrings().front(), u"Alice Jones"_s);
}

TEST_F(VocabularyHintsTest, CallsFromSeveralThreadsAgree)
{
    setNotes({u"# Shared heading"_s});
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<QStringList> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                results[t] = VocabularyHints::contextualStrings();
                // Clearing on every tenth round makes rebuilds on one thread overlap with reads on
                // the others.
                if (i % 10 == 0)
                    VocabularyHints::clearCache();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result.front(), u"Shared heading"_s);
}

} // namespace
} // namespace wyvra
