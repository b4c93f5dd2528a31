/*
 * Exercises the library sync's drawing and text conversions, from stored sketches and notebooks to
 * snapshots with a size, fingerprint and raw hash, and from server text back into notebook pages.
 * A document entry and its ink sync state go into a snapshot, whose fingerprint the state later
 * holds to tell whether the drawing changed. The tests on the fixture also reach the stored
 * defaults, the installed database or the shared notices, so those that replace or fill something
 * shared put it back or clear it. The plain tests feed hand-built values to conversion functions
 * and check what comes back.
 */
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibrarySyncService.h"

#include "Wyvra/richtext/RtfCodec.h"
#include "Wyvra/sync/SyncRequests.h"
#include "Wyvra/sync/SyncTexts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeDrawing.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using LocalDrawing = LibrarySyncService::LocalDrawing;

class LibrarySyncDrawingsTest : public testing::AppGroupFixture {
protected:
    // Each call makes a new id, so two sketches of the same ink are different documents; the
    // checks below rely on hashes and fingerprints depending on the drawing and not on that id.
    static DocumentEntry sketch(std::optional<QString> ink, std::optional<double> height = std::nullopt)
    {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.type = u"sketch"_s;
        entry.sketchInk = std::move(ink);
        entry.sketchCanvasHeight = height;
        return entry;
    }
};

TEST_F(LibrarySyncDrawingsTest, ASketchSnapshotFitsItsWidthAndHeightAndIgnoresTheHeightInItsFingerprint)
{
    // The strokes end at x 310 and y 30. At two points a unit that is about 155 by 15, so the
    // 400-point canvas decides the width while the strokes decide the height.
    const QString ink = testing::fakeDrawingData(QRectF(10, 10, 300, 20));
    InkSyncState state;
    state.localScale = 2;
    const auto drawn = LibrarySyncService::makeLocalDrawing(sketch(ink), false, state, 400);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->document.w, 200); // the canvas, 400 points at two points a unit, is wider than the strokes
    EXPECT_EQ(drawn->document.h, 15.5); // (bottom 30 + 1) / 2
    EXPECT_TRUE(drawn->hasStrokes);
    EXPECT_FALSE(drawn->hasText);
    EXPECT_EQ(drawn->rawHash, LibrarySyncService::rawInkHash(sketch(ink), false));

    // The stored canvas height is now the larger one, 900 / 2 = 450 against 15.5 for the strokes.
    // The fingerprint must stay equal, or merely making the canvas taller would look like a
    // changed drawing.
    const auto taller = LibrarySyncService::makeLocalDrawing(sketch(ink, 900), false, state, 400);
    EXPECT_EQ(taller->document.h, 450);
    EXPECT_EQ(taller->fingerprint, drawn->fingerprint);

    // A reference width kept in the state is taken as it is: 1000, neither divided by the scale of
    // 2 nor replaced by 400 / 2 = 200.
    state.refWidth = 1000;
    EXPECT_EQ(LibrarySyncService::makeLocalDrawing(sketch(ink), false, state, 400)->document.w, 1000);

    // Starting from a new state also drops the reference width of 1000, leaving the scale as the
    // one value set.
    state = InkSyncState{};
    state.localScale = 4;
    const auto empty = LibrarySyncService::makeLocalDrawing(sketch(std::nullopt), false, state, 400);
    EXPECT_EQ(empty->document.h, 0.3); // 1 / 4, to the nearest tenth
    // 1 / 50 is 0.02, which would round to 0.0; the height never falls below a tenth, so an empty
    // drawing still has a size.
    state.localScale = 50;
    EXPECT_EQ(LibrarySyncService::makeLocalDrawing(sketch(std::nullopt), false, state, 400)->document.h, 0.1);
    // Ink that cannot be read gives no snapshot at all, while missing ink gives an empty one.
    // Callers must keep the two apart, or a damaged drawing would pass for a blank one.
    EXPECT_FALSE(LibrarySyncService::makeLocalDrawing(sketch(u"%%%"_s), false, state, 400));
}

TEST_F(LibrarySyncDrawingsTest, RawInkHashesNameTheKindAndTheStoredText)
{
    DocumentEntry entry = sketch(u"abc"_s);
    // Both fields hold the same text, so the hashes can differ only by the prefix, s for a sketch
    // and n for a notebook.
    entry.pages = u"abc"_s;
    EXPECT_EQ(LibrarySyncService::rawInkHash(entry, false), InkCodec::sha256Hex(u"s|abc"_s));
    EXPECT_EQ(LibrarySyncService::rawInkHash(entry, true), InkCodec::sha256Hex(u"n|abc"_s));
    // Missing ink still has a hash, made of the prefix alone, so it can be compared like the
    // others.
    EXPECT_EQ(LibrarySyncService::rawInkHash(sketch(std::nullopt), false), InkCodec::sha256Hex(u"s|"_s));
}

TEST_F(LibrarySyncDrawingsTest, TheLocalChangeTestTakesTheFirstRuleThatApplies)
{
    const DocumentEntry drawn = sketch(testing::fakeDrawingData(QRectF(10, 10, 50, 4)));
    const DocumentEntry blank = sketch(std::nullopt);
    InkSyncState state;
    // Passes false for a sketch and waits for the task, so that each rule reads as one line. The
    // answer has three values: true, false, or nullopt when the drawing cannot be read.
    auto changed = [](const DocumentEntry& entry, const InkSyncState& s) {
        return testing::await(LibrarySyncService::localInkChanged(entry, false, s));
    };
    EXPECT_EQ(changed(blank, state), false) << "never synced and empty";
    EXPECT_EQ(changed(drawn, state), true) << "never synced, with a stroke";

    InkSyncState clean;
    // The ink is unreadable on purpose. If the matching raw hash did not settle the question
    // first, the answer would be nullopt, as it is below with the state that holds no such hash.
    clean.cleanRawHash = LibrarySyncService::rawInkHash(sketch(u"%%%"_s), false);
    EXPECT_EQ(changed(sketch(u"%%%"_s), clean), false) << "known clean: not even read";
    EXPECT_EQ(changed(sketch(u"%%%"_s), state), std::nullopt);

    InkSyncState synced;
    synced.syncedRev = 3;
    // The test for changes is given no width, so the fingerprint is made at the sync's own canvas
    // width; one made at another width could differ although the strokes are the same.
    synced.syncedHash = LibrarySyncService::makeLocalDrawing(drawn, false, synced, LibrarySyncService::canvasWidth(false))->fingerprint;
    EXPECT_EQ(changed(drawn, synced), false);
    // Erasing everything after a sync is a change, since the blank drawing's fingerprint no longer
    // matches the one kept.
    EXPECT_EQ(changed(blank, synced), true);
    // The revision of 3 stays. That alone turns the answer for a blank sketch from false, as in
    // the first check, to true: an emptied drawing that was synced before still has to go up.
    synced.syncedHash.reset();
    EXPECT_EQ(changed(blank, synced), true) << "synced before, no fingerprint kept";
}

TEST_F(LibrarySyncDrawingsTest, AStoredCanvasWidthCountsOnlyAboveOne)
{
    standardDefaults().setDouble(u"wyvra_ink_canvas_width_sketch"_s, 812);
    // Exactly 1 is the boundary and does not count, so the notebook width must come from elsewhere
    // and be larger. The sketch and notebook widths are kept under separate keys.
    standardDefaults().setDouble(u"wyvra_ink_canvas_width_notebook"_s, 1);
    EXPECT_EQ(LibrarySyncService::canvasWidth(false), 812);
    EXPECT_GT(LibrarySyncService::canvasWidth(true), 1);
    EXPECT_NE(LibrarySyncService::canvasWidth(true), 1);
}

TEST_F(LibrarySyncDrawingsTest, ANotebookSnapshotKnowsItsStrokesAndText)
{
    NotePage page = NotePage::make(0, PaperStyle::grid);
    page.blocks->front().text = u"hello"_s;
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.type = u"notebook"_s;
    entry.pages = NotePage::encodePages({page});
    // With a default state the width passes through unchanged, 700 in and 700 out: there is no
    // reference width, and the scale does not alter it.
    const auto drawn = LibrarySyncService::makeLocalDrawing(entry, true, InkSyncState{}, 700);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->document.w, 700);
    EXPECT_FALSE(drawn->hasStrokes);
    EXPECT_TRUE(drawn->hasText);
    // The fingerprint depends on the document alone, so one computed elsewhere from an equal
    // document can be compared with it.
    EXPECT_EQ(drawn->fingerprint, InkCodec::fingerprint(drawn->document));
    // Page text that breaks off gives no snapshot, as unreadable sketch ink does.
    entry.pages = u"[{"_s;
    EXPECT_FALSE(LibrarySyncService::makeLocalDrawing(entry, true, InkSyncState{}, 700));
}

TEST(SyncTextConversions, ServerNotebookTextWinsOnlyWhenEditedLaterAndInOtherWords)
{
    LibrarySync::RemoteDocument document;
    // Differs from the local text only in its spaces and line breaks, which do not count as other
    // words, so the server's later time does not matter in the first check.
    document.body = u"one  two\n\nthree"_s;
    document.format = u"plain"_s;
    document.updatedAt = u"2024-05-01T10:00:01Z"_s;
    document.inkUpdatedAt = u"2024-05-01T10:00:00Z"_s;
    EXPECT_EQ(LibrarySync::serverNotebookText(document, u"one two three"_s), std::nullopt);
    EXPECT_EQ(LibrarySync::serverNotebookText(document, u"one two four"_s), document.body);
    // Equal times are not enough: the text must have been edited strictly after the ink, even when
    // its words differ.
    document.updatedAt = *document.inkUpdatedAt;
    EXPECT_EQ(LibrarySync::serverNotebookText(document, u"other"_s), std::nullopt);
    // Without an ink time there is nothing to be later than, so the server text does not win.
    document.updatedAt = u"2024-05-01T10:00:00.5Z"_s;
    document.inkUpdatedAt.reset();
    EXPECT_EQ(LibrarySync::serverNotebookText(document, u"other"_s), std::nullopt);
    // The text is now half a second newer than the ink. The fraction has to be read for the last
    // call to return anything; cut to whole seconds the two times would be equal.
    document.inkUpdatedAt = u"2024-05-01T10:00:00Z"_s;
    document.format = u"rich"_s;
    document.body = u"<p>one <b>two</b></p><p>three</p>"_s;
    EXPECT_EQ(LibrarySync::serverNotebookText(document, u"one two three"_s), std::nullopt);
    // A rich body comes back flattened to plain text. It is compared by words, since the spacing
    // that flattening leaves between paragraphs is not fixed here.
    const auto flattened = LibrarySync::serverNotebookText(document, u"one"_s);
    ASSERT_TRUE(flattened);
    EXPECT_TRUE(LibrarySync::sameWords(*flattened, u"one two three"_s));
}

TEST(SyncTextConversions, ReplacingTheTextKeepsTheInkBlocksInPlace)
{
    // Fills the one field that belongs to the block's type: an ink block gets an empty list of
    // strokes and other blocks get the old text.
    auto block = [](QString id, QString type) {
        InkBlock made;
        made.id = std::move(id);
        made.type = std::move(type);
        if (made.type == u"ink"_s)
            made.strokes = std::vector<InkStroke>{};
        else
            made.text = u"old"_s;
        return made;
    };
    InkDocument document;
    document.kind = u"notebook"_s;
    document.w = 10;
    // The ink block sits between two text blocks, which shows that both old texts go and one new
    // block takes the front, ahead of the ink.
    InkPage first{u"P1"_s, u"lined"_s, {block(u"a"_s, u"text"_s), block(u"b"_s, u"ink"_s), block(u"c"_s, u"text"_s)}};
    InkPage second{u"P2"_s, std::nullopt, {block(u"d"_s, u"text"_s), block(u"e"_s, u"ink"_s)}};
    document.pages = std::vector<InkPage>{first, second};
    const InkDocument replaced = LibrarySync::replacingNotebookText(document, u"new text"_s);
    EXPECT_EQ(replaced.notebookText(), u"new text"_s);
    const auto& pages = *replaced.pages;
    ASSERT_EQ(pages[0].blocks.size(), 2u);
    EXPECT_EQ(pages[0].blocks[0].id, u"P1/text"_s);
    EXPECT_EQ(pages[0].blocks[1].id, u"b"_s);
    // Later pages lose their text blocks and get no new one, so the whole text stands once, on the
    // first page, and reads back exactly as given.
    ASSERT_EQ(pages[1].blocks.size(), 1u);
    EXPECT_EQ(pages[1].blocks[0].id, u"e"_s);
    EXPECT_EQ(pages[0].paper, u"lined"_s);

    InkDocument longId = document;
    // The new block's id is the page id with /text added, cut to 64 characters: 60 and 5 make 65,
    // so the last letter goes.
    longId.pages->front().id = QString(60, u'x');
    EXPECT_EQ(LibrarySync::replacingNotebookText(longId, u"t"_s).pages->front().blocks[0].id, QString(60, u'x') + u"/tex"_s);

    InkDocument none = document;
    // A document without pages gets one to carry the text. Its id must read as a UUID, and its
    // paper stays unset.
    none.pages.reset();
    const InkDocument made = LibrarySync::replacingNotebookText(none, u"t"_s);
    ASSERT_EQ(made.pages->size(), 1u);
    EXPECT_EQ(made.pages->front().blocks.size(), 1u);
    EXPECT_TRUE(LibrarySync::uuidFromText(made.pages->front().id));
    EXPECT_FALSE(made.pages->front().paper);
}

TEST(SyncTextConversions, ANotebookEntryTakesTheTextAsItsOnlyTextBlock)
{
    DocumentEntry entry;
    entry.id = QUuid::createUuid();
    entry.type = u"notebook"_s;
    // The entry has no pages yet, so the page made for the text takes its paper from here.
    entry.paperStyle = u"dotted"_s;
    const DocumentEntry written = LibrarySyncService::notebookEntryWithText(entry, u"from the server"_s);
    const auto pages = std::get<QList<NotePage>>(NotePage::decodePages(written.pages));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].paperStyle, PaperStyle::dotted);
    ASSERT_EQ(pages[0].blocks->size(), 1);
    EXPECT_EQ(pages[0].blocks->front().text, u"from the server"_s);
    EXPECT_EQ(written.content, u"from the server"_s);
    EXPECT_EQ(written.paperStyle, u"dotted"_s);
    // The text is kept three ways, in the page's block, as plain content and as base64 RTF; all of
    // them have to change together or the readers of each would see different words.
    ASSERT_TRUE(written.contentRTF);
    EXPECT_EQ(RtfCodec::read(QByteArray::fromBase64(written.contentRTF->toLatin1()))->text(), u"from the server"_s);

    // An older page: its drawing stays as an ink block, its text is replaced.
    NotePage older;
    older.text = u"old words"_s;
    older.inkData = testing::fakeDrawingData(QRectF(0, 0, 40, 4));
    entry.pages = NotePage::encodePages({older});
    const DocumentEntry replaced = LibrarySyncService::notebookEntryWithText(entry, u"new"_s);
    const auto kept = std::get<QList<NotePage>>(NotePage::decodePages(replaced.pages));
    ASSERT_EQ(kept[0].blocks->size(), 2);
    EXPECT_EQ((*kept[0].blocks)[1].inkData, older.inkData);
    EXPECT_EQ(replaced.content, u"new"_s);
}

TEST(SyncTextConversions, APageRefreshStacksItsDrawingsBelowTheTextAbove)
{
    NoteBlock text = NoteBlock::make(NoteBlockKind::text);
    text.text = u"words"_s;
    NoteBlock first = NoteBlock::make(NoteBlockKind::ink);
    first.inkData = testing::fakeDrawingData(QRectF(0, 0, 40, 4));
    // This height sets where the next drawing starts. The second ink block sets none, and nothing
    // follows it.
    first.inkHeight = 300;
    NoteBlock second = NoteBlock::make(NoteBlockKind::ink);
    second.inkData = testing::fakeDrawingData(QRectF(0, 0, 40, 4));
    NotePage page;
    page.blocks = QList<NoteBlock>{text, first, second};
    const NotePage refreshed = LibrarySyncService::refreshedPage(page);
    EXPECT_EQ(refreshed.text, u"words"_s);
    const auto drawing = Drawing::fromBase64(refreshed.inkData);
    ASSERT_TRUE(drawing);
    ASSERT_EQ(drawing->strokeCount(), 2);
    // The text takes the first 44 points and the first ink block the next 300, so the drawings
    // begin at 44 and 344. The added 2 is half of the rect's height of 4.
    EXPECT_NEAR(drawing->strokes[0].points[0].location.y(), 44 + 2, 0.05);
    EXPECT_NEAR(drawing->strokes[1].points[0].location.y(), 344 + 2, 0.05);
    // The page's own text and drawing are derived from the blocks, which must come through
    // untouched; a page without blocks comes back as it was.
    EXPECT_EQ(refreshed.blocks, page.blocks);

    NotePage plain;
    plain.text = u"kept"_s;
    EXPECT_EQ(LibrarySyncService::refreshedPage(plain), plain);
}

TEST_F(LibrarySyncDrawingsTest, EditorsShowTheTooLargeNoticeElseTheNewerVersionOne)
{
    DocumentDatabase database;
    // The installed database is a local, so the previous one must be back before it is destroyed.
    // Use EXPECT rather than ASSERT in between: a failed ASSERT leaves the test at once and skips
    // the restore.
    DocumentDatabase* previous = DocumentDatabase::install(&database);
    LibrarySyncService sync;
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(sync.tooLargeNotice(id), std::nullopt) << "no record, no notice";
    EXPECT_EQ(sync.newerVersionNotice(id), std::nullopt);
    EXPECT_EQ(sync.tooLargeNotice(std::nullopt), std::nullopt);
    InkSyncState state;
    // One byte over 4 MB, counted as 4 x 1024 x 1024 = 4,194,304. It already counts as too large
    // although the rounded figure in the text reads 4.0.
    state.tooLargeBytes = 4'194'305;
    state.newerVersion = 2;
    database.setInkSyncState(state, id);
    EXPECT_EQ(sync.tooLargeNotice(id), u"This drawing is too large to sync (4.0 MB of 4 MB). It is saved on this device."_s);
    // 5.5 x 1,048,576, so the figure shown is exact.
    state.tooLargeBytes = 5'767'168;
    database.setInkSyncState(state, id);
    EXPECT_EQ(sync.tooLargeNotice(id), u"This drawing is too large to sync (5.5 MB of 4 MB). It is saved on this device."_s);
    // The state still holds a size that is too large, and this notice is returned all the same.
    // Neither call hides the other, so whoever shows them has to ask for the size notice first.
    EXPECT_EQ(sync.newerVersionNotice(id), u"This drawing was changed in a newer version of Wyvra. Update Wyvra to see it."_s);
    DocumentDatabase::install(previous);
}

TEST_F(LibrarySyncDrawingsTest, ANoticeIsShownOncePerKeyAndTheNewestKeysAreKept)
{
    InkSyncNotices& notices = InkSyncNotices::shared();
    // The notices object is shared by the whole process, so a message left by another test is
    // cleared first.
    notices.setMessage(std::nullopt);
    notices.show(u"first"_s, u"too-large|A"_s);
    EXPECT_EQ(notices.message(), u"first"_s);
    notices.setMessage(std::nullopt);
    // The key decides, not the text: a new message under a key already shown is dropped. The
    // conflict key below ends alike but is a different key, so it gets through.
    notices.show(u"again"_s, u"too-large|A"_s);
    EXPECT_EQ(notices.message(), std::nullopt);
    notices.show(u"conflict"_s, u"conflict|A"_s);
    EXPECT_EQ(notices.message(), u"conflict"_s);

    // The two keys above and these 201 make 203, more than the 200 that are kept. The list must
    // stay at its limit with the newest key last.
    for (int i = 0; i < 201; ++i)
        notices.show(u"n"_s, u"key|"_s + QString::number(i));
    const QStringList shown = *standardDefaults().stringArray(u"wyvra_ink_sync_notices_shown_v1"_s);
    EXPECT_EQ(shown.size(), 200);
    EXPECT_EQ(shown.back(), u"key|200"_s);
    notices.setMessage(std::nullopt);
}

} // namespace
} // namespace wyvra
