/*
 * Checks how notebook pages are written to an InkDocument and read back from one. Small helpers
 * build pages, NotePage::encodePages serialises them, InkCodec::encodeNotebook turns the result
 * into a document, and InkCodec::importPages reads it again. Sizes are divided by the scale on
 * writing and multiplied by it on reading, so both calls need the same scale. The reading tests
 * also fill a document by hand, to reach input that the writer does not produce here.
 */
#include "Wyvra/documents/NotebookInk.h"

#include "tests/support/FakeDrawing.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// QUuid prints lower-case digits, while ids in the document are in capitals. The names hashed by
// stableUUID below are built from this capital form too, so a change of case would change those
// ids as well.
QString upper(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

NoteBlock textBlock(QString text)
{
    NoteBlock block = NoteBlock::make(NoteBlockKind::text);
    block.text = std::move(text);
    return block;
}

// The data is stored exactly as given, so a test can pass text that is no drawing at all. An unset
// value stands for a block in which nothing has been drawn.
NoteBlock inkBlock(std::optional<QString> data)
{
    NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
    block.inkData = std::move(data);
    return block;
}

// Setting blocks makes this a page of the block form, unlike the older form, which keeps its text
// and ink on the page itself.
NotePage pageOf(QList<NoteBlock> blocks, PaperStyle paper = PaperStyle::lined)
{
    NotePage page;
    page.paperStyle = paper;
    page.blocks = std::move(blocks);
    return page;
}

// Fitting is switched off, so w becomes the document's width as it stands and the view width of
// 800 has no influence.
InkDocument encoded(const QList<NotePage>& pages, double scale = 1, double w = 800)
{
    auto document = InkCodec::encodeNotebook(NotePage::encodePages(pages), w, false, scale, 800);
    EXPECT_TRUE(document);
    return document.value_or(InkDocument{});
}

// Page and block ids share one set of used ids, walked in document order. The second page meets
// the first page's id and gets "-2", then its block meets the same id and gets "-3".
TEST(NotebookInkWriting, RepeatedIdsGetACounterAndReadBackTheSameEverywhere)
{
    NotePage first = pageOf({textBlock(u"a"_s)});
    NotePage second = pageOf({textBlock(u"b"_s)});
    second.id = first.id;
    second.blocks->front().id = first.id; // a block repeating a page's id
    const InkDocument document = encoded({first, second});
    const auto& pages = *document.pages;
    EXPECT_EQ(pages[0].id, upper(first.id));
    EXPECT_EQ(pages[1].id, upper(first.id) + u"-2"_s);
    EXPECT_EQ(pages[1].blocks[0].id, upper(first.id) + u"-3"_s);
    EXPECT_EQ(pages[0].paper, u"lined"_s);

    const auto imported = InkCodec::importPages(document, 1);
    ASSERT_TRUE(imported);
    // An id that is a valid UUID comes back unchanged. One with a counter is not a UUID, so it is
    // hashed into a name-based one (version 5, SHA-1), which gives the same result on each import.
    EXPECT_EQ((*imported)[0].id, first.id);
    EXPECT_EQ((*imported)[1].id, InkCodec::stableUUID(upper(first.id) + u"-2"_s));
    EXPECT_EQ((*imported)[1].id.version(), QUuid::Sha1);
}

// Such a page has no blocks of its own, so its text and ink are written as two blocks, text first.
// Their ids are hashed from the page id plus a suffix; random ones would make two encodings of the
// same page differ.
TEST(NotebookInkWriting, AnOlderPageWritesBlocksWithFixedIds)
{
    NotePage older;
    older.text = u"typed"_s;
    older.textRTF = u"e1xydGYxfQ=="_s; // rich text is not carried: the plain text is
    older.inkData = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    const InkDocument once = encoded({older});
    const InkDocument again = encoded({older});
    EXPECT_EQ(InkCodec::encode(once), InkCodec::encode(again));
    const auto& blocks = once.pages->front().blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].id, upper(InkCodec::stableUUID(upper(older.id) + u"/text"_s)));
    EXPECT_EQ(blocks[0].text, u"typed"_s);
    EXPECT_EQ(blocks[1].id, upper(InkCodec::stableUUID(upper(older.id) + u"/ink"_s)));
    EXPECT_EQ(blocks[1].strokes->size(), 1u);
}

TEST(NotebookInkWriting, BlockHeightsFollowTheDrawingAtTheScale)
{
    // A drawing whose bounds end at 300 points: 328 points, 164 units at scale 2.
    const NotePage page = pageOf({inkBlock(std::nullopt), inkBlock(testing::fakeDrawingData(QRectF(20, 250, 200, 50))),
                                  textBlock(u"words"_s)});
    const InkDocument document = encoded({page}, 2);
    const auto& blocks = document.pages->front().blocks;
    // An ink block without a drawing gets a default height of 140 points, which is 70 units at
    // scale 2.
    EXPECT_EQ(blocks[0].h, 70);
    EXPECT_TRUE(blocks[0].strokes && blocks[0].strokes->empty());
    EXPECT_EQ(blocks[1].h, 164);
    EXPECT_FALSE(blocks[2].h);
    EXPECT_FALSE(blocks[2].strokes);
    // An empty ink block writes an empty stroke list, but a text block leaves the key out, so the
    // text occurs once in the whole document.
    EXPECT_EQ(InkCodec::encode(document).count("\"strokes\":[]"), 1);

    const auto imported = InkCodec::importPages(document, 2);
    ASSERT_TRUE(imported);
    const auto& read = imported->front().blocks;
    // Reading multiplies by the scale again: 70 * 2 = 140 and 164 * 2 = 328. An empty stroke list
    // comes back as no drawing, not as an encoded empty one.
    EXPECT_EQ(read[0].inkHeight, 140);
    EXPECT_FALSE(read[0].inkBase64);
    EXPECT_GE(read[1].inkHeight, 328);
    ASSERT_TRUE(read[1].inkBase64);
    EXPECT_EQ(Drawing::fromBase64(read[1].inkBase64)->strokeCount(), 1);
    EXPECT_EQ(read[2].kind, NoteBlockKind::text);
    EXPECT_EQ(read[2].text, u"words"_s);
    EXPECT_EQ(read[2].inkHeight, 0);
    EXPECT_EQ(imported->front().paper, PaperStyle::lined);
}

// When fitting, the larger of the stroke extent and the view width divided by the scale wins. At
// scale 1 the strokes need 1496 against 800; at scale 2 the view gives 4000 / 2 = 2000, well above
// the strokes' half of about 748.
TEST(NotebookInkWriting, TheWidthIsGivenOrFittedToTheStrokesAndTheView)
{
    const auto pages = NotePage::encodePages({pageOf({inkBlock(testing::fakeDrawingData(QRectF(0, 0, 1500, 10)))})});
    EXPECT_EQ(InkCodec::encodeNotebook(pages, 640, false, 1, 800)->w, 640);
    EXPECT_EQ(InkCodec::encodeNotebook(pages, 640, true, 1, 800)->w, 1496); // the stroke ends at 1495
    EXPECT_EQ(InkCodec::encodeNotebook(pages, 640, true, 2, 4000)->w, 2000);
}

TEST(NotebookInkWriting, UnreadablePagesOrDrawingsGiveNoDocument)
{
    // Any unreadable part refuses the whole notebook: a page id that is a number, ink that is not
    // base64, and ink that is well-formed base64 but holds no drawing.
    EXPECT_FALSE(InkCodec::encodeNotebook(u"[{\"id\":1}]"_s, 800, false, 1, 800));
    EXPECT_FALSE(InkCodec::encodeNotebook(NotePage::encodePages({pageOf({inkBlock(u"%%%"_s)})}), 800, false, 1, 800));
    EXPECT_FALSE(InkCodec::encodeNotebook(NotePage::encodePages({pageOf({inkBlock(u"bm90IGluaw=="_s)})}), 800, false, 1, 800));
    // Having no pages at all is not an error. The document then holds a present but empty page
    // list, and its keys are written in alphabetical order.
    const auto empty = InkCodec::encodeNotebook(std::nullopt, 800, false, 1, 800);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pages->empty());
    EXPECT_EQ(InkCodec::encode(*empty), R"({"format":"wyvra-ink","kind":"notebook","pages":[],"v":1,"w":800})");
}

TEST(NotebookInkReading, UnknownBlocksAndPapersAreTolerated)
{
    InkDocument document;
    document.kind = u"notebook"_s;
    document.w = 100;
    InkPage page;
    page.id = u"page one"_s;
    page.paper = u"squared"_s;
    InkBlock other;
    other.id = u"x"_s;
    other.type = u"image"_s;
    InkBlock text;
    text.id = u"t"_s;
    text.type = u"text"_s;
    page.blocks = {other, text};
    document.pages = std::vector<InkPage>{page};
    const auto imported = InkCodec::importPages(document, 1);
    ASSERT_TRUE(imported);
    // An unknown paper name falls back to clean, the image block is dropped, and a text block
    // without text reads as empty.
    EXPECT_EQ(imported->front().paper, PaperStyle::clean);
    EXPECT_EQ(imported->front().id, InkCodec::stableUUID(u"page one"_s));
    ASSERT_EQ(imported->front().blocks.size(), 1);
    EXPECT_EQ(imported->front().blocks[0].text, QString());

    InkBlock broken;
    broken.id = u"b"_s;
    broken.type = u"ink"_s;
    // Two x values against one y cannot be paired into points. Unlike an unknown block type, this
    // fails the whole import instead of dropping the block.
    InkStroke stroke;
    stroke.x = {1, 2};
    stroke.y = {1};
    broken.strokes = std::vector<InkStroke>{stroke};
    document.pages->front().blocks.push_back(broken);
    EXPECT_FALSE(InkCodec::importPages(document, 1));
}

// The ids here are all different, so none gets a counter and each must come back exactly. The
// second page holds an empty text, which has to survive as a block.
TEST(NotebookInkReading, ANotebookRoundTripsThroughInk)
{
    const QList<NotePage> pages{pageOf({textBlock(u"first"_s), inkBlock(testing::fakeDrawingData(QRectF(5, 5, 60, 8)))},
                                       PaperStyle::grid),
                                pageOf({textBlock(QString())}, PaperStyle::dotted)};
    const InkDocument document = encoded(pages);
    const auto imported = InkCodec::importPages(document, 1);
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->size(), 2);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        EXPECT_EQ((*imported)[p].id, pages[p].id);
        EXPECT_EQ((*imported)[p].paper, pages[p].paperStyle);
        for (qsizetype b = 0; b < pages[p].blocks->size(); ++b) {
            const NoteBlock& original = (*pages[p].blocks)[b];
            const InkCodec::ImportedBlock& read = (*imported)[p].blocks[b];
            EXPECT_EQ(read.id, original.id);
            EXPECT_EQ(read.kind, original.kind);
            // Drawings are compared after decoding, so the test asks for equal strokes and does
            // not depend on the base64 text being identical.
            if (original.kind == NoteBlockKind::ink)
                EXPECT_EQ(Drawing::fromBase64(read.inkBase64), Drawing::fromBase64(original.inkData));
            else
                EXPECT_EQ(read.text, original.text);
        }
    }
}

} // namespace
} // namespace wyvra
