/*
 * Drives the export of library items to PDF and PNG: file names, paper size, print colours, page
 * layout, pruning of old exports, the item menu, and the share and save dialogs. Most results are
 * read back from what was produced, through poppler's tools for PDFs and QImage for pictures.
 * Fixture tests run under one pinned font because layout depends on it. Menu results arrive later
 * through the installed presenter, so those tests put a recorder in its place and wait on the
 * event loop.
 */
#include "Wyvra/documents/LibraryExport.h"

#include "Wyvra/richtext/RtfCodec.h"
#include "platform/time/Clock.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/ManualClock.h"
#include "tests/support/PdfTools.h"
#include "tests/support/Requirement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Export = LibraryExport;
using testing::FakeDrawing;

// Qt's PDF writer gives a page box in whole points: A4 is 595 by 842 there.
const QSizeF pdfA4(Export::a4.toSize());

// Page counts hold everywhere only with one font: DejaVu Sans, which the set-up installs.
class PinnedFont {
public:
    // The initialiser saves the current font before the body replaces it; the destructor puts it
    // back, so tests that run later are not laid out in this one.
    PinnedFont() : m_previous(QGuiApplication::font()) { QGuiApplication::setFont(QFont(u"DejaVu Sans"_s)); }
    ~PinnedFont() { QGuiApplication::setFont(m_previous); }

private:
    QFont m_previous;
};

// Takes the place of the installed presenter while it lives and notes each call as one string,
// such as "save:Memo.pdf". The presenter it displaced is put back on destruction, so nested
// recorders have to go in the reverse order of their creation.
class Recorder final : public Export::Presenter {
public:
    Recorder() { m_previous = Presenter::install(this); }
    ~Recorder() override { Presenter::install(m_previous); }
    // Only the file name is kept, since each export lies in a folder of its own whose path a test
    // cannot write down beforehand.
    void presentFile(const QString& file, bool share) override { shown << (share ? u"share:"_s : u"save:"_s) + QFileInfo(file).fileName(); }
    void presentFailure(const QString& message) override { shown << u"failure:"_s + message; }
    QStringList shown;

private:
    Presenter* m_previous = nullptr;
};

// As a member, the font is set after the base fixture is constructed and restored before that is
// destroyed, so it covers the whole test body.
class LibraryExportTest : public testing::AppGroupFixture {
protected:
    PinnedFont font;
};

// A file that cannot be opened reads as no bytes, so a missing file shows up as a failed
// comparison in the caller.
QByteArray contents(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Numbering starts at 1, and the word "of" after the number lets a search tell paragraph 1 from 10
// or 160.
AttributedText paragraphs(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += u"Paragraph %1 of a long document that goes on for a while so that lines wrap.\n"_s.arg(i + 1);
    return AttributedText(text);
}

// Separators, line breaks and direction marks turn into spaces, runs of them shrink to one, and
// dots and spaces at the ends go. The limit is 80 characters without the extension, and the ends
// are trimmed again after the cut: 78 y's followed by " ...zz" are cut to 78 y's and " .", which
// leaves the 78 y's.
TEST(LibraryExportNames, FileNamesAreSafe)
{
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        {u"../My:Doc?"_s, u"My Doc.pdf"_s},
        {u""_s, u"Untitled.pdf"_s},
        {u" .. / : "_s, u"Untitled.pdf"_s},
        {u"Plan\nfor\t\tQ3"_s, u"Plan for Q3.pdf"_s},
        {u"a\u202Eb\u200Fc"_s, u"a b c.pdf"_s},
        {QString(100, u'x'), QString(80, u'x') + u".pdf"_s},
        {QString(78, u'y') + u" ...zz"_s, QString(78, u'y') + u".pdf"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Export::fileName(c.title, u"pdf"_s), c.expected) << c.title.toStdString();
}

// A4 is also the answer for a null region, so a system that reports no region still gets a page
// size.
TEST(LibraryExportPages, LetterOnlyInItsRegions)
{
    for (const QString& region : {u"US"_s, u"PH"_s, u"CA"_s, u"VE"_s})
        EXPECT_EQ(Export::pageSizeFor(region), Export::letter) << region.toStdString();
    for (const QString& region : {u"DE"_s, u"GB"_s, u"IN"_s, QString()})
        EXPECT_EQ(Export::pageSizeFor(region), Export::a4) << region.toStdString();
}

TEST(LibraryExportColours, TextReadsOnWhitePaper)
{
    // Sends a single character through printable and reads back the attributes it ends up with.
    auto colourOf = [](const TextAttributes& attributes) {
        const AttributedText out = Export::printable(AttributedText(u"x"_s, attributes));
        return out.attributesAt(0);
    };
    // The second colour of the foreground pair is white throughout, yet mid grey and red are
    // expected back unchanged. That shows the first colour of the pair is the one that decides
    // what gets printed.
    auto with = [](std::optional<QColor> foreground, std::optional<QColor> background = {}) {
        TextAttributes a;
        if (foreground)
            a.foreground = RichColor{*foreground, QColor(255, 255, 255)};
        if (background)
            a.background = RichColor::fixed(*background);
        return a;
    };
    const QColor black(0, 0, 0);
    // Colours close to white become black as text and vanish as highlights, since neither would
    // show on white paper. The boundary lies somewhere between grey 128, which is kept, and (240,
    // 242, 240), which is not; the cases do not fix it more closely.
    const struct {
        const char* name;
        TextAttributes in;
        QColor foreground;
        std::optional<QColor> background;
    } cases[] = {
        {"white text", with(QColor(255, 255, 255)), black, {}},
        {"near white", with(QColor(240, 242, 240)), black, {}},
        {"no colour", with(std::nullopt), black, {}},
        {"black", with(black), black, {}},
        {"mid grey", with(QColor(128, 128, 128)), QColor(128, 128, 128), {}},
        {"red", with(QColor(220, 38, 38)), QColor(220, 38, 38), {}},
        {"near-white highlight", with(black, QColor(245, 245, 250)), black, std::nullopt},
        {"yellow highlight", with(black, QColor(255, 214, 10)), black, QColor(255, 214, 10)},
    };
    for (const auto& c : cases) {
        const TextAttributes out = colourOf(c.in);
        ASSERT_TRUE(out.foreground) << c.name;
        EXPECT_EQ(out.foreground->light, c.foreground) << c.name;
        EXPECT_EQ(out.background ? std::optional<QColor>(out.background->light) : std::nullopt, c.background) << c.name;
    }
    // White link text is not turned black like other white text: it gets an underline and a colour
    // with more blue than red, and keeps its address. The exact shade is left open.
    TextAttributes link = with(QColor(255, 255, 255));
    link.link = u"https://wyvra.app"_s;
    const TextAttributes out = colourOf(link);
    EXPECT_EQ(out.underline, 1);
    EXPECT_EQ(out.link, u"https://wyvra.app"_s);
    EXPECT_NE(out.foreground->light, black);
    EXPECT_GT(out.foreground->light.blueF(), out.foreground->light.redF());
}

TEST_F(LibraryExportTest, ExportsOlderThanAnHourArePruned)
{
    testing::ScopedManualClock clock;
    const auto first = Export::writeExport("one", u"a.pdf"_s);
    ASSERT_TRUE(first);
    const QString firstFolder = QFileInfo(*first).absolutePath();
    // The folder gets its times from the file system, not from the manual clock, so the clock is
    // later set relative to them. Not every file system records a birth time; the modification
    // time serves there.
    QFileInfo info(firstFolder);
    const QDateTime made = info.birthTime().isValid() ? info.birthTime() : info.lastModified();

    // The cast holds only while the scoped clock above has its manual clock installed.
    auto* manual = static_cast<testing::ManualClock*>(platform::Clock::installed().get());
    manual->set(made.addSecs(3599));
    const auto second = Export::writeExport("two", u"a.pdf"_s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(QFileInfo::exists(*first)) << "kept at 3599 s";
    EXPECT_NE(QFileInfo(*second).absolutePath(), firstFolder) << "each export has a folder of its own";

    // Pruning has no call of its own here: writing an export is what sets it off. At 3599 seconds
    // the first folder survived the second write, and at 3601 this third write removes it, so the
    // limit lies at about an hour.
    manual->set(made.addSecs(3601));
    ASSERT_TRUE(Export::writeExport("three", u"a.pdf"_s));
    EXPECT_FALSE(QFileInfo::exists(firstFolder)) << "gone at 3601 s";
    // Masking with the two read bits and expecting nothing left means that neither the group nor
    // others may list the exports folder.
    EXPECT_EQ(QFileInfo(Export::exportsFolder()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// A link in the exports folder (put there by hand or by another program) is removed as an entry of
// its own: pruning never reaches through it into the folder or the file it names.
TEST_F(LibraryExportTest, PruningRemovesAStaleLinkButNothingItPointsTo)
{
    // The folder has a nested one inside, so that a recursive removal following the link would be
    // noticed at either depth.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(QDir(outside.path()).mkpath(u"folder/inner"_s));
    const QStringList outsideFiles{u"folder/kept.txt"_s, u"folder/inner/deep.txt"_s, u"file.txt"_s};
    for (const QString& name : outsideFiles) {
        QFile file(outside.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's");
    }
    // An export written first makes sure the exports folder exists before links are placed in it.
    ASSERT_TRUE(Export::writeExport("one", u"a.pdf"_s));
    const QString folderLink = Export::exportsFolder() + u"/to-folder"_s;
    const QString fileLink = Export::exportsFolder() + u"/to-file"_s;
    ASSERT_TRUE(QFile::link(outside.filePath(u"folder"_s), folderLink));
    ASSERT_TRUE(QFile::link(outside.filePath(u"file.txt"_s), fileLink));

    // Two hours on, everything there (the links and what they point to included) is stale.
    testing::ScopedManualClock clock(QDateTime::currentDateTimeUtc().addSecs(7200));
    ASSERT_TRUE(Export::writeExport("two", u"a.pdf"_s));
    // The question is put to the link itself. QFileInfo's exists() follows links, so it could not
    // tell a removed link from one whose target is gone.
    EXPECT_FALSE(QFileInfo(folderLink).isSymLink());
    EXPECT_FALSE(QFileInfo(fileLink).isSymLink());
    for (const QString& name : outsideFiles)
        EXPECT_TRUE(QFileInfo::exists(outside.filePath(name))) << name.toStdString();
}

TEST_F(LibraryExportTest, DocumentPdfCarriesTitleCreatorPageSizeAndNumbers)
{
    WYVRA_REQUIRE(testing::hasPdfTools(), "poppler-utils (pdfinfo, pdftotext) are not installed");
    // The spaces around the title must be gone from the PDF's metadata, and 160 paragraphs are
    // enough to fill at least three pages.
    const QByteArray pdf = Export::documentPDF(u"  Quarterly plan  "_s, paragraphs(160), Export::letter);
    const auto info = testing::pdfInfo(pdf);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(u"Title"_s), u"Quarterly plan"_s);
    EXPECT_EQ(info->value(u"Creator"_s), u"Wyvra"_s);
    const int pages = info->value(u"Pages"_s).toInt();
    ASSERT_GE(pages, 3);
    for (const QSizeF size : testing::pdfPageSizes(*info))
        EXPECT_EQ(size, Export::letter);

    const auto texts = testing::pdfPageTexts(pdf);
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), pages);
    // The title is printed once as a heading on the first page and is not repeated as a running
    // header on the second.
    EXPECT_EQ(texts->at(0).count(u"Quarterly plan"_s), 1);
    EXPECT_FALSE(texts->at(1).contains(u"Quarterly plan"_s));
    // The number is expected as the last line of text on each page, counted from 1, while the list
    // of page texts counts from 0.
    for (int page = 0; page < pages; ++page) {
        const QStringList lines = texts->at(page).trimmed().split(u'\n');
        EXPECT_EQ(lines.last().trimmed(), QString::number(page + 1)) << "page " << page + 1;
    }
    // No paragraph is lost or cut between pages.
    const QString all = texts->join(u'\n');
    EXPECT_TRUE(all.contains(u"Paragraph 1 of"_s));
    EXPECT_TRUE(all.contains(u"Paragraph 160 of"_s));
}

TEST_F(LibraryExportTest, ShortAndBlankDocumentsAreOneUnnumberedPage)
{
    WYVRA_REQUIRE(testing::hasPdfTools(), "poppler-utils (pdfinfo, pdftotext) are not installed");
    for (const auto& [title, body] : {std::pair{u"   "_s, AttributedText()}, std::pair{u"Memo"_s, AttributedText(u"One line."_s)}}) {
        const QByteArray pdf = Export::documentPDF(title, body, Export::a4);
        const auto info = testing::pdfInfo(pdf);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->value(u"Pages"_s), u"1"_s);
        EXPECT_EQ(testing::pdfPageSizes(*info).value(0), pdfA4);
        // If the text cannot be extracted, "?" takes its place. A blank result would otherwise
        // look just like the blank page expected in the first case.
        const QString text = testing::pdfPageTexts(pdf).value_or(QStringList{u"?"_s}).value(0).trimmed();
        // Neither the title nor the body contains a 1, so any found here would have to be the page
        // number.
        EXPECT_FALSE(text.contains(u'1')) << "no page number: " << text.toStdString();
        if (title.trimmed().isEmpty())
            EXPECT_EQ(text, QString());
        else
            EXPECT_TRUE(text.startsWith(u"Memo"_s) && text.endsWith(u"One line."_s)) << text.toStdString();
    }
}

TEST_F(LibraryExportTest, NotebookPagesAreOrderedKeptAndSized)
{
    WYVRA_REQUIRE(testing::hasPdfTools(), "poppler-utils (pdfinfo, pdftotext) are not installed");
    // Relies on a newly made page already having a first block to write into; first() on an empty
    // list is not allowed.
    auto page = [](qint64 order, const QString& text) {
        NotePage made = NotePage::make(order, PaperStyle::lined);
        made.blocks->first().text = text;
        return made;
    };
    // The pages are handed over out of order, as 3, 1, 2, 2, to show that the order value decides
    // and not the position in the list. Of the two pages numbered 2, the one holding only spaces
    // is dropped and the other stays.
    const QByteArray ordered = Export::notebookPDF(u"Notes"_s, {page(3, u"Third"_s), page(1, u"First"_s), page(2, u"  "_s), page(2, u"Second"_s)}, Export::letter);
    const auto texts = testing::pdfPageTexts(ordered);
    ASSERT_TRUE(texts);
    ASSERT_EQ(texts->size(), 3) << "the blank page is left out";
    EXPECT_EQ(texts->at(0).trimmed(), u"First"_s);
    EXPECT_EQ(texts->at(1).trimmed(), u"Second"_s);
    EXPECT_EQ(texts->at(2).trimmed(), u"Third"_s);

    // When all pages are blank they are not all dropped: one remains, so the PDF still has a page.
    const auto blank = testing::pdfInfo(Export::notebookPDF(u"Blank"_s, {page(5, QString()), page(4, u" "_s)}, Export::a4));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->value(u"Pages"_s), u"1"_s);
    EXPECT_EQ(blank->value(u"Title"_s), u"Blank"_s);

    NotePage wide = NotePage::make(0, PaperStyle::grid);
    NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    // The ink reaches x = 100 + 700 = 800, beyond the 612 points of a letter page. The page widens
    // to 800 + 12 = 812, and its height grows in proportion: 792 * 812 / 612 is about 1050.8,
    // rounded to 1051.
    ink.inkData = testing::fakeDrawingData(QRectF(100, 10, 700, 40));
    wide.blocks = QList<NoteBlock>{ink};
    const auto widened = testing::pdfInfo(Export::notebookPDF(u"Wide"_s, {wide}, Export::letter));
    ASSERT_TRUE(widened);
    EXPECT_EQ(testing::pdfPageSizes(*widened).value(0), QSizeF(812, 1051));

    NotePage tall = NotePage::make(0, PaperStyle::clean);
    NoteBlock tallInk = NoteBlock::make(NoteBlockKind::ink);
    // The ink ends at y = 1972 and 28 points are added below it, which makes 2000. Unlike a page
    // that is too wide, one that is too tall is stretched in height alone and keeps the A4 width.
    tallInk.inkData = testing::fakeDrawingData(QRectF(10, 0, 100, 1972));
    tall.blocks = QList<NoteBlock>{tallInk};
    const auto stretched = testing::pdfInfo(Export::notebookPDF(u"Tall"_s, {tall}, Export::a4));
    ASSERT_TRUE(stretched);
    EXPECT_EQ(testing::pdfPageSizes(*stretched).value(0), QSizeF(pdfA4.width(), 2000));
}

TEST_F(LibraryExportTest, NotebookImageStacksItsPagesWithGapsBetween)
{
    auto page = [](qint64 order, const QString& text) {
        NotePage made = NotePage::make(order, PaperStyle::clean);
        made.blocks->first().text = text;
        return made;
    };
    NotePage drawn = NotePage::make(2, PaperStyle::clean);
    NoteBlock ink = NoteBlock::make(NoteBlockKind::ink);
    ink.inkData = testing::fakeDrawingData(QRectF(100, 40, 300, 40));
    drawn.blocks = QList<NoteBlock>{ink};
    // Two pages with content and a blank one left out: two letter pages and one gap, two pixels a point.
    const QImage picture = Export::notebookImage({page(0, u"First"_s), page(1, u" "_s), drawn}, Export::letter);
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(612, 2 * 792 + Export::notebookPageGap));
    EXPECT_EQ(picture.devicePixelRatio(), 2);
    // Pixel positions count device pixels, two to a point. The first page ends at row 2 * 792 =
    // 1584, so row 1594 is 5 points into the gap.
    EXPECT_EQ(picture.pixelColor(5, 2 * 792 + 10), QColor(0xE5, 0xE5, 0xEA)) << "the gap";
    EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::white));
    // The drawing spans x from 100 to 400 and y from 40 to 80 on its page, so its middle is at
    // (250, 60). The page starts below the first page and the gap, and the sum is doubled to get
    // pixels.
    const int inkY = int(2 * (792 + Export::notebookPageGap + 60));
    EXPECT_EQ(picture.pixelColor(2 * 250, inkY), QColor(0, 0, 255)) << "the second page's drawing";

    // Fifty pages fit 16,384 pixels on the longer side.
    QList<NotePage> many;
    // At two pixels a point, fifty letter pages would need more than 50 * 1584 = 79,200 rows, so
    // the scale has to drop. The lower bound checks that the picture uses nearly all of the
    // permitted height, with a few rows left for rounding.
    for (int i = 0; i < 50; ++i)
        many.append(page(i, u"Page"_s));
    const QImage tall = Export::notebookImage(many, Export::letter);
    EXPECT_LE(tall.height(), 16384);
    EXPECT_GE(tall.height(), 16380);

    DocumentEntry notebook;
    notebook.type = u"notebook"_s;
    notebook.title = u"Trip"_s;
    notebook.pages = NotePage::encodePages({page(0, u"Lisbon"_s)});
    const auto png = Export::exportEntry(notebook, true);
    ASSERT_TRUE(png.succeeded());
    EXPECT_TRUE(png.file.endsWith(u"Trip.png"_s));
    EXPECT_FALSE(QImage(png.file).isNull());
    // Page data that cannot be decoded is reported as a failure; it is not exported as an empty
    // notebook.
    notebook.pages = u"not pages"_s;
    EXPECT_EQ(Export::exportEntry(notebook, true).failure, Export::Failure::unreadable);
}

TEST_F(LibraryExportTest, NotebookBlocksTakeTheirHeights)
{
    // Makes ink 20 points high whose lower edge lies at the given y, because that edge is what the
    // block's height follows from.
    auto inkReaching = [](double bottom) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
        block.inkData = testing::fakeDrawingData(QRectF(0, bottom - 20, 50, 20));
        return block;
    };
    NoteBlock unreadableInk = NoteBlock::make(NoteBlockKind::ink);
    unreadableInk.inkData = u"!!"_s;
    NotePage page = NotePage::make(0, PaperStyle::clean);
    page.blocks = QList<NoteBlock>{NoteBlock::make(NoteBlockKind::text), inkReaching(50), inkReaching(300), unreadableInk};
    // The cache is keyed by block id and filled only with ink that decodes, so the layout meets
    // the unreadable block as one without a drawing.
    Export::DrawingCache cache;
    for (const NoteBlock& block : *page.blocks)
        if (block.kind == NoteBlockKind::ink)
            if (auto drawing = Drawing::fromBase64(block.inkData))
                cache.insert(block.id, std::make_shared<const Drawing>(*drawing));
    const Export::Laid laid = Export::layPage(page, cache, 588);
    QList<double> heights;
    for (const auto& block : laid.blocks)
        heights << block.height;
    // An empty text block takes 44. Ink takes its lower edge plus 28, but at least 140: 50 + 28 =
    // 78 is raised to 140, and 300 + 28 gives 328. Unreadable ink still holds the minimum of 140.
    // The content height is the plain sum, 44 + 140 + 328 + 140 = 652, so nothing is added between
    // blocks.
    EXPECT_EQ(heights, (QList<double>{44, 140, 328, 140}));
    EXPECT_EQ(laid.contentHeight, 652);
}

TEST_F(LibraryExportTest, SketchImagesAimAtFourThousandPixels)
{
    // A margin of 24 on each side turns 500 by 300 into 548 by 348. Reaching 4096 pixels would
    // take a scale of about 7.5, but the scale stops at 3, which gives 1644 by 1044.
    const QImage small = Export::renderDrawing(FakeDrawing(3, QRectF(10, 10, 500, 300)));
    EXPECT_EQ(small.size(), QSize(1644, 1044));
    EXPECT_EQ(small.deviceIndependentSize(), QSizeF(548, 348));
    EXPECT_EQ(small.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(small.pixelColor(small.width() / 2, small.height() / 2), QColor(0, 0, 255));

    // Here the longer side with its margins is 10048, so the scale falls below 1 to keep that side
    // at 4096 pixels.
    const QImage wide = Export::renderDrawing(FakeDrawing(1, QRectF(0, 0, 10000, 100)));
    EXPECT_EQ(wide.devicePixelRatio(), 4096.0 / 10048.0);
    // With 0 as its first argument the drawing counts as empty, although its rectangle has a size.
    // The image is then null and the PDF has no value, so callers have to check for both.
    EXPECT_TRUE(Export::renderDrawing(FakeDrawing(0, QRectF(0, 0, 10, 10))).isNull());
    EXPECT_FALSE(Export::drawingPDF(FakeDrawing(0, QRectF(0, 0, 10, 10)), u"x"_s).has_value());
}

TEST_F(LibraryExportTest, StoredItemsExportByTheirType)
{
    DocumentEntry notebook;
    notebook.type = u"notebook"_s;
    notebook.title = u"Old notebook"_s;
    // A notebook without stored pages is exported from its content as a single page.
    notebook.content = u"Single page text"_s;
    notebook.paperStyle = u"dotted"_s;
    const auto single = Export::exportEntry(notebook, false);
    ASSERT_TRUE(single.succeeded());
    EXPECT_EQ(QFileInfo(single.file).fileName(), u"Old notebook.pdf"_s);
    // Only the check of the text needs poppler; the rest of the test runs without it.
    if (testing::hasPdfTools()) {
        EXPECT_EQ(testing::pdfPageTexts(contents(single.file)).value_or(QStringList()).value(0).trimmed(), u"Single page text"_s);
    }

    // The order is text where a number belongs. The content set above is still there, but it must
    // not quietly stand in for pages that exist and cannot be read.
    notebook.pages = u"[{\"order\": \"first\"}]"_s;
    EXPECT_EQ(Export::exportEntry(notebook, false).failure, Export::Failure::unreadable);

    DocumentEntry sketch;
    sketch.type = u"sketch"_s;
    sketch.title = u"Doodle"_s;
    // Absent ink, a drawing with nothing in it and ink that does not decode all end in the same
    // failure, for PNG and PDF alike. A sketch, unlike a notebook, does not report unreadable data
    // separately.
    for (const std::optional<QString>& ink : {std::optional<QString>(), std::optional<QString>(testing::emptyDrawingData()), std::optional<QString>(u"%%%"_s)}) {
        sketch.sketchInk = ink;
        EXPECT_EQ(Export::exportEntry(sketch, true).failure, Export::Failure::nothingToExport);
        EXPECT_EQ(Export::exportEntry(sketch, false).failure, Export::Failure::nothingToExport);
    }
    sketch.sketchInk = testing::fakeDrawingData(QRectF(0, 0, 100, 50));
    const auto png = Export::exportEntry(sketch, true);
    ASSERT_TRUE(png.succeeded());
    // With margins the sketch is 148 by 98, and at the top scale of 3 that makes 444 by 294.
    EXPECT_EQ(QImage(png.file).size(), QSize(444, 294));
    EXPECT_TRUE(Export::exportEntry(sketch, false).file.endsWith(u"Doodle.pdf"_s));

    // The rich text here is not valid base64, yet the export still yields a file. Asking for an
    // image makes no difference for a document.
    DocumentEntry document;
    document.title = u"Letter"_s;
    document.content = u"Plain words"_s;
    document.contentRTF = u"not base64!"_s;
    EXPECT_TRUE(Export::exportEntry(document, true).file.endsWith(u"Letter.pdf"_s)) << "documents are PDF only";
}

// The titles are compared as a list, so their order in the menu is fixed too.
TEST_F(LibraryExportTest, MenuOffersPdfAndForSketchesAndNotebooksSharingAndPng)
{
    for (const QString& type : {u"sketch"_s, u"notebook"_s}) {
        QMenu menu;
        DocumentEntry item;
        item.type = type;
        Export::addMenuItems(menu, item);
        QStringList titles;
        for (QAction* action : menu.actions())
            titles << action->text();
        EXPECT_EQ(titles, (QStringList{u"Share as Image"_s, u"Export as PNG"_s, u"Export as PDF"_s})) << type.toStdString();
    }
    for (const QString& type : {u"note"_s, u"essay"_s, u"summary"_s, u"code"_s, u"custom"_s})
        EXPECT_EQ(Export::menuActions(type), QList<Export::MenuAction>{Export::MenuAction::pdf}) << type.toStdString();
}

TEST_F(LibraryExportTest, MenuResultsArePresentedAMomentLater)
{
    Recorder recorder;
    DocumentEntry empty;
    empty.type = u"sketch"_s;
    QElapsedTimer waited;
    waited.start();
    Export::runMenuAction(empty, Export::MenuAction::png); // nothing to render: the delay alone
    // One pass over the pending events must not deliver the result, which shows that it is neither
    // sent directly nor merely queued.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.shown.isEmpty()) << "not at once";
    ASSERT_TRUE(testing::waitUntil([&] { return recorder.shown.size() == 1; }));
    // The timer was started before the action, so a slow machine can only lengthen the measured
    // time and the lower bound still holds.
    EXPECT_GE(waited.elapsed(), 340);

    DocumentEntry document;
    document.title = u"Memo"_s;
    DocumentEntry sketch;
    sketch.type = u"sketch"_s;
    sketch.sketchInk = testing::fakeDrawingData(QRectF(0, 0, 10, 10));
    // Both actions start without waiting for each other, and the expected list requires their
    // results in the order they were started. The failure from the first part is still at its head
    // because the recorder is not cleared.
    Export::runMenuAction(document, Export::MenuAction::pdf);
    Export::runMenuAction(sketch, Export::MenuAction::share);
    ASSERT_TRUE(testing::waitUntil([&] { return recorder.shown.size() == 3; }));
    EXPECT_EQ(recorder.shown, (QStringList{u"failure:There's nothing to export yet."_s, u"save:Memo.pdf"_s,
                                           u"share:Untitled.png"_s}));
}


TEST_F(LibraryExportTest, TheShareSheetOfAnExportFitsItsNameAndButtons)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The sheet needs a window to attach to, so one is shown and made active before the export is
    // presented.
    QApplication::setActiveWindow(&window);
    const auto file = Export::writeExport("the export", u"Memo.pdf"_s);
    ASSERT_TRUE(file);
    // No recorder is installed here: the presenter's own code runs and opens the real sheet.
    Export::Presenter().presentFile(*file, true);
    QWidget* content = nullptr;
    // Which top-level window will hold the sheet is not known, and it may appear only after some
    // events, so all of them are searched by object name until a visible one turns up.
    ASSERT_TRUE(testing::waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = top->findChild<QWidget*>(u"exportShareSheet"_s); found && found->isVisible())
                content = found;
        return content != nullptr;
    }));
    // Not a sheet's usual 380 high with the name and the folder at its top.
    EXPECT_LE(content->window()->height(), content->sizeHint().height() + 40) << content->window()->height();
    // Closes the window around the sheet, so that it is not left open for the tests that follow.
    content->window()->close();
}

// The save dialog asked before replacing the file there; that file goes only once the export's copy
// is whole, so a copy that fails (a full disk, the export pruned meanwhile) leaves it as it was.
TEST_F(LibraryExportTest, SavingOverAFileReplacesItOnlyWithAWholeCopy)
{
    Recorder recorder;
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    QTemporaryDir folder;
    const QString target = folder.path() + u"/Memo.pdf"_s;
    const struct {
        const char* name;
        bool exportThere;
        QByteArray expected;
        QStringList shown;
    } cases[] = {
        {"the export is there", true, "the export", {}},
        {"the export is gone", false, "the user's own file", {u"failure:"_s + Export::message(Export::Failure::writeFailed)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder outlives the rounds, so messages of the previous one have to go.
        recorder.shown.clear();
        QFile own(target);
        // The target is written anew each round, because a successful save replaces it.
        ASSERT_TRUE(own.open(QIODevice::WriteOnly | QIODevice::Truncate));
        own.write("the user's own file");
        own.close();
        const auto file = Export::writeExport("the export", u"Memo.pdf"_s);
        ASSERT_TRUE(file);
        // Removing the export after it was made leaves the later copy without a source, which
        // forces the failure.
        if (!c.exportThere)
            QFile::remove(*file);

        // The qualified call bypasses the recorder's override and opens the real save dialog,
        // while a failure that follows still ends up in the recorder.
        recorder.Export::Presenter::presentFile(*file, false);
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        // Sending the signal by hand stands for the user choosing the target and agreeing to
        // replace it. The checks follow without waiting, so the copy has to be finished when the
        // signal returns.
        Q_EMIT dialog->fileSelected(target);

        EXPECT_EQ(contents(target), c.expected);
        EXPECT_EQ(recorder.shown, c.shown);
        // Hidden files are listed as well, so a temporary or partial copy left beside the target
        // would be noticed after success and failure alike.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Memo.pdf"_s});
        // Without this the next round's findChild could return the old dialog in place of the new
        // one.
        delete dialog;
    }
}

} // namespace
} // namespace wyvra
