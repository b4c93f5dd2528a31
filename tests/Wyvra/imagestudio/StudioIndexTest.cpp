/*
 * Checks how the studio's index gets from disk into memory and back, above all when something goes
 * wrong on the way. Tests plant an index, a journal of pending entries or broken bytes, load a
 * store over them, and compare the published lists with what is on disk afterwards. A second store
 * over the same folder plays a later start of the program. The rule running through the failure
 * cases is that bytes which cannot be read or decoded are preserved and not replaced.
 */
#include "tests/Wyvra/imagestudio/StudioFixture.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;

// Plants files through the same encoder the store's records use, so a planted index differs from a
// stored one only in its content.
class StudioIndex : public testing::StudioFixture {
protected:
    void writeIndex(const ImageStudioIndex& index) { write(indexFile(), ImageStudioRecords::encode(index)); }
    void writeJournal(const ImageStudioIndex& index) { write(journalFile(), ImageStudioRecords::encode(index)); }
    // Names of the copies made of undecodable indexes. The part after "corrupt-" varies, hence the
    // wildcard.
    QStringList setAside() const
    {
        return QDir(containerPath()).entryList({u"wyvra_image_sessions_u42.json.corrupt-*"_s}, QDir::Files);
    }
};

// The user is looked up at each call: after the id is cleared the same functions name the anon
// files, so two users never share an index.
TEST_F(StudioIndex, FilesAreNamedAfterTheUserScope)
{
    EXPECT_EQ(ImageStudioStore::indexPath(), indexFile());
    EXPECT_EQ(ImageStudioStore::folderPath(), folder());
    WyvraDataService::setCurrentUserId(std::nullopt);
    EXPECT_TRUE(ImageStudioStore::indexPath()->endsWith(u"/wyvra_image_sessions_anon.json"_s));
    EXPECT_TRUE(ImageStudioStore::folderPath()->endsWith(u"/wyvra_generated_images_anon"_s));
}

TEST_F(StudioIndex, NothingOnDiskLoadsEmptyAndWritesNothing)
{
    await(store.ensureLoaded());
    EXPECT_TRUE(store.indexReady());
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(indexFile()));
    EXPECT_FALSE(QFileInfo::exists(journalFile()));
}

// Both tasks are started before either is awaited, so the second call arrives while the first load
// is under way and has to join it. A second load would show as a second changed signal.
TEST_F(StudioIndex, TwoCallersShareOneLoad)
{
    writeIndex({{session(1)}, {}, {}});
    QSignalSpy changes(&store, &ImageStudioStore::changed);
    QCoro::Task<void> first = store.ensureLoaded();
    QCoro::Task<void> second = store.ensureLoaded();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(changes.count(), 1) << "one load applied";
    EXPECT_FALSE(store.isLoading());
}

// No ensureLoaded() comes first. If the new session were written without waiting for the index,
// the stored session and its image would be lost; the counts of two sessions and one image rule
// that out.
TEST_F(StudioIndex, ASessionMadeBeforeTheLoadEndsJoinsTheIndex)
{
    writeIndex({{session(1, 500)}, {image(1, 1)}, {}});
    const ImageSession made = await(store.createSession());
    ASSERT_EQ(store.sessions().size(), 2);
    EXPECT_EQ(store.sessions().first().id, made.id) << "newest first";
    const auto stored = storedIndex();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sessions.size(), 2);
    EXPECT_EQ(stored->images.size(), 1);
}

TEST_F(StudioIndex, AnIndexThatDoesNotDecodeIsKeptAsideNotOverwritten)
{
    write(indexFile(), "{not json");
    await(store.ensureLoaded());
    EXPECT_TRUE(store.indexReady());
    EXPECT_FALSE(store.persistBlocked());
    EXPECT_TRUE(store.protectUnclaimedFiles());
    EXPECT_FALSE(QFileInfo::exists(indexFile()));
    const QStringList copies = setAside();
    ASSERT_EQ(copies.size(), 1);
    // Takes the text after the marker, so a name ending in .corrupt-1700000000 gives 1700000000.
    // Five seconds of slack allow for a slow run.
    const QString seconds = copies.first().section(u".corrupt-"_s, 1);
    EXPECT_NEAR(seconds.toLongLong(), QDateTime::currentSecsSinceEpoch(), 5);
    EXPECT_EQ(read(QDir(containerPath()).filePath(copies.first())), "{not json");

    await(store.createSession());
    ASSERT_TRUE(storedIndex()) << "the next persist writes a fresh index";

    // A later start still sees the set-aside copy and keeps unclaimed files.
    ImageStudioStore later;
    // The flag is not remembered in memory alone: the index is valid by now, so this store can
    // know of the earlier trouble only from what lies on disk.
    await(later.ensureLoaded());
    EXPECT_TRUE(later.protectUnclaimedFiles());
    EXPECT_EQ(later.sessions().size(), 1);
}

// Both loads normally fall within the same second, so a name made of the seconds alone would
// clash. A new store is used for the second load because the first one has already loaded.
TEST_F(StudioIndex, SetAsideCopiesOfOneSecondNeverOverwriteEachOther)
{
    write(indexFile(), "bad one");
    await(store.ensureLoaded());
    write(indexFile(), "bad two");
    ImageStudioStore again;
    await(again.ensureLoaded());
    EXPECT_EQ(setAside().size(), 2);
}

// A directory at the index path makes the read fail, which is a different case from content that
// does not decode: the file may be good and only out of reach, so it is not set aside, and changes
// go to the journal instead.
TEST_F(StudioIndex, AnUnreadableIndexIsLeftAndPersistsGoToTheJournal)
{
    QDir().mkpath(indexFile()); // exists, cannot be read as a file
    writeJournal({{session(3)}, {image(3, 3)}, {}});
    await(store.ensureLoaded());
    EXPECT_FALSE(store.indexReady());
    EXPECT_EQ(store.images().size(), 1) << "the journal's entries are shown";
    await(store.createSession());
    const auto journal = storedJournal();
    ASSERT_TRUE(journal);
    // The planted session 3 and the new one: the journal is written with its earlier entries
    // merged in, not replaced by the latest change.
    EXPECT_EQ(journal->sessions.size(), 2);
    EXPECT_EQ(journal->images.size(), 1);
    EXPECT_TRUE(QFileInfo(indexFile()).isDir());
}

// The store has not loaded and holds nothing, so writing its state would wipe entries that are
// still waiting to be replayed. Both an absent journal and an existing one must stay as they are.
TEST_F(StudioIndex, PersistWithNothingWhileNotLoadedLeavesTheJournalAlone)
{
    await(store.persist());
    EXPECT_FALSE(QFileInfo::exists(journalFile()));
    write(journalFile(), "kept as it is");
    await(store.persist());
    EXPECT_EQ(read(journalFile()), "kept as it is");
}

// What a load finds after the program was killed somewhere in a write: the journal's entries
// come back into the index, which is rewritten, and the journal goes.
struct ReplayCase {
    const char* name;
    bool indexHasJournalEntries; // killed after the index write, before the journal's removal
    bool leftoverTemporary;      // killed between the temporary file's write and its rename
};

// Each case leaves the files as a kill at one point would, and all three must end in the same
// state: sessions 1 and 2, two images, and no journal.
TEST_F(StudioIndex, TheJournalIsReplayedAfterAKill)
{
    const ReplayCase cases[] = {
        {"killed before the index was written", false, false},
        {"killed between write and rename", false, true},
        {"killed before the journal was removed", true, false},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(indexFile());
        QFile::remove(journalFile());
        ImageStudioIndex old{{session(1, 100)}, {image(1, 1, 100)}, {}};
        const ImageStudioIndex pending{{session(2, 200)}, {image(2, 2, 200)}, {}};
        // Here the index already holds what the journal holds. Replaying must match entries by id,
        // or the result would be three sessions and not two.
        if (c.indexHasJournalEntries) {
            old.sessions += pending.sessions;
            old.images += pending.images;
        }
        writeIndex(old);
        writeJournal(pending);
        // Only the first 20 bytes are written, as a half-finished temporary file would have. The
        // load must take no notice of it.
        if (c.leftoverTemporary)
            write(indexFile() + u".XXabcd"_s, ImageStudioRecords::encode(pending).left(20));

        ImageStudioStore fresh;
        await(fresh.ensureLoaded());
        ASSERT_EQ(fresh.sessions().size(), 2);
        // Session 1 was updated at 100 and session 2 at 200, and the index lists the older one
        // first or alone, so the order must come from sorting after the merge.
        EXPECT_EQ(fresh.sessions().first().id, id(2)) << "re-sorted, newest first";
        EXPECT_EQ(fresh.images().size(), 2);
        EXPECT_FALSE(QFileInfo::exists(journalFile()));
        const auto stored = storedIndex();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->sessions, fresh.sessions());
        EXPECT_EQ(stored->images.size(), 2);
        // Cleared here because the start of the loop removes only the index and the journal.
        QFile::remove(indexFile() + u".XXabcd"_s);
    }
}

// Neither file can take a write: the index is a directory and the journal's content is unknown.
// The new session then lives in memory only, which is preferred to destroying the journal's bytes.
TEST_F(StudioIndex, AJournalThatDoesNotDecodeIsKeptAndNeverWritten)
{
    QDir().mkpath(indexFile());
    write(journalFile(), "[broken");
    await(store.ensureLoaded());
    EXPECT_TRUE(store.protectUnclaimedFiles() || !store.indexReady());
    await(store.createSession());
    EXPECT_EQ(read(journalFile()), "[broken");

    // With the directory gone the index is simply absent, so a later store becomes ready, yet the
    // broken journal is still kept and still guards unclaimed files.
    QDir(indexFile()).removeRecursively();
    ImageStudioStore later;
    await(later.ensureLoaded());
    EXPECT_TRUE(later.indexReady());
    EXPECT_TRUE(later.protectUnclaimedFiles());
    EXPECT_EQ(read(journalFile()), "[broken");
}

// Both creations are under way at once. If their writes could finish out of order, the snapshot
// with one session might land last and drop the other.
TEST_F(StudioIndex, TwoPersistsEndWithTheSecondSnapshot)
{
    await(store.ensureLoaded());
    QCoro::Task<ImageSession> first = store.createSession();
    QCoro::Task<ImageSession> second = store.createSession();
    await(std::move(first));
    await(std::move(second));
    ASSERT_TRUE(storedIndex());
    EXPECT_EQ(storedIndex()->sessions.size(), 2);
}

TEST_F(StudioIndex, AResetDuringTheLoadDropsItsOutcome)
{
    writeIndex({{session(1)}, {image(1, 1)}, {}});
    QCoro::Task<void> loading = store.ensureLoaded();
    store.reset();
    EXPECT_FALSE(store.isLoading());
    // The count goes up with the reset, which allows a load begun before it to be told from one
    // begun after.
    EXPECT_EQ(store.generation(), 1);
    // The old load still runs to its end, but its result must not fill the store again, since
    // after a reset the data may belong to another user.
    await(std::move(loading));
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(store.indexReady());
    await(store.ensureLoaded());
    EXPECT_EQ(store.sessions().size(), 1) << "the next call loads afresh";
}

TEST_F(StudioIndex, ResetClearsTheUsersStateAndLeavesWritesInFlight)
{
    // A broken index turns protectUnclaimedFiles() on first, so the check after the reset shows
    // the flag being cleared and not merely never set.
    write(indexFile(), "bad");
    await(store.ensureLoaded());
    await(store.createSession());
    store.reset();
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(store.indexReady());
    EXPECT_FALSE(store.protectUnclaimedFiles());
    EXPECT_FALSE(store.persistBlocked());
    EXPECT_EQ(store.lastRestoredAt(), std::nullopt);
    EXPECT_EQ(store.writesInFlight(), 0);
}

TEST_F(StudioIndex, LookupsFollowThePublishedLists)
{
    writeIndex({{session(1), session(2)}, {image(1, 1, 300), image(2, 1, 100), image(3, 1, 300), image(4, 2, 50)}, {}});
    await(store.ensureLoaded());
    // Times are 300, 100 and 300, so the order is image 2, then 1, then 3: oldest first, with
    // equal times keeping their listed order. The cover is the last of these, image 3.
    const QList<GeneratedImage> inOne = store.imagesInSession(id(1));
    ASSERT_EQ(inOne.size(), 3);
    EXPECT_EQ(inOne[0].id, id(2));
    EXPECT_EQ(inOne[1].id, id(1));
    EXPECT_EQ(store.coverImage(id(1))->id, id(3)) << "the later of two equal times";
    EXPECT_EQ(store.imageCountInSession(id(9)), 0);
    EXPECT_FALSE(store.coverImage(id(9)));
    EXPECT_FALSE(store.sessionWithId(id(9)));
    EXPECT_EQ(store.sessionWithId(id(2))->id, id(2));
}

TEST_F(StudioIndex, TitlesAreCleaned)
{
    EXPECT_EQ(ImageStudioStore::cleanTitle(QString(80, u'a')), QString(80, u'a'));
    // The limit is 80 characters before the ellipsis, so a cut title is 81 long, while one of
    // exactly 80 is left alone.
    EXPECT_EQ(ImageStudioStore::cleanTitle(QString(81, u'a')), QString(80, u'a') + u"…"_s);
    EXPECT_EQ(ImageStudioStore::cleanTitle(QString(100, u'b')), QString(80, u'b') + u"…"_s);
    EXPECT_EQ(ImageStudioStore::cleanTitle(u"  cats \n"_s), u"cats"_s);
    EXPECT_EQ(ImageStudioStore::cleanTitle(u" \n\t "_s), QString());
    // The family emoji is one visible character made of 8 UTF-16 units. The 80 characters kept are
    // the emoji and 79 letters, 87 units, and the ellipsis makes 88. Counting units instead would
    // cut too early.
    EXPECT_EQ(ImageStudioStore::cleanTitle(QString(81, u'a').replace(0, 1, u"👨‍👩‍👧"_s)).size(), 80 + 7 + 1);
}

} // namespace
} // namespace wyvra
