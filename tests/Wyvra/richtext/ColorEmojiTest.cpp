#include "Wyvra/richtext/ColorEmoji.h"
#include "Wyvra/richtext/MarkdownLayout.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/TableGrid.h"
#include "Wyvra/ui/TextStyle.h"
#include "tests/Wyvra/richtext/CellAlone.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace MP = MarkdownParsing;

// Texts whose emoji the test machine's fonts draw in colour: alone, among words, in sequences of
// joined people, a skin tone and a flag.
const QString emojiTexts[] = {
    u"\U0001F389"_s,
    u"\U0001F389\U0001F680\u2728"_s,
    u"Here is what comes next \U0001F525\U0001F4A1 and why it matters \U0001F914\U0001F4AF, with **bold \u2728** too."_s,
    u"\U0001F6A8 mind this, \U0001F44B\U0001F3FD family \U0001F468\u200D\U0001F469\u200D\U0001F467 flag \U0001F1F8\U0001F1EA end"_s,
};

std::unique_ptr<QTextDocument> styledDocument(const QString& markdown)
{
    const RichFont font = MarkdownText::bodyFont();
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(ui::systemFont(font.pointSize, QFont::Weight(font.weight)));
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    MarkdownText::styledText(markdown, font).writeTo(*document, false);
    return document;
}

QImage paintedDocument(QTextDocument& document, qreal width)
{
    document.setTextWidth(width);
    QImage image(int(width), int(std::ceil(document.size().height())), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    document.documentLayout()->draw(&painter, context);
    return image;
}

QImage paintedLayout(MarkdownLayout& layout, qreal width)
{
    const qreal height = layout.heightForWidth(width);
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
    return image;
}

// As tall, and alike but for glyph edges a fraction of a pixel away: text after an emoji may stand
// a subpixel off where it stood.
::testing::AssertionResult alike(const QImage& ours, const QImage& theirs)
{
    if (ours.size() != theirs.size())
        return ::testing::AssertionFailure() << ours.height() << " high, not " << theirs.height();
    int far = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            far += std::abs(qGray(ours.pixel(x, y)) - qGray(theirs.pixel(x, y))) > 128;
    if (far * 200 > ours.width() * ours.height())
        return ::testing::AssertionFailure() << far << " pixels far from their colour";
    return ::testing::AssertionSuccess();
}

// Colour emoji drawn from their pictures look as their glyphs did, in a document and in a short
// text laid out without one, at widths that wrap them; the text reads as written.
TEST(ColorEmoji, EmojiPaintAsTheirGlyphsDidAndTheTextReadsAsWritten)
{
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    for (const QString& text : emojiTexts) {
        SCOPED_TRACE(text.toStdString());
        const QString written = MarkdownText::styledText(text, style.font).text();
        for (const qreal width : {90.0, 200.0, 600.0}) {
            SCOPED_TRACE(width);
            const auto glyphs = styledDocument(text);
            const QImage expected = paintedDocument(*glyphs, width);

            const auto objects = styledDocument(text);
            ColorEmoji::shared().replaceIn(*objects);
            EXPECT_LT(objects->characterCount(), glyphs->characterCount());
            EXPECT_TRUE(alike(paintedDocument(*objects, width), expected));
            EXPECT_EQ(ColorEmoji::plainText(*objects, 0, objects->characterCount() - 1), written);

            MarkdownLayout layout;
            layout.setMarkdown(text, style);
            EXPECT_TRUE(alike(paintedLayout(layout, width), expected));
            EXPECT_EQ(layout.selectedText(layout.all()), written);
        }
    }
}

// A table whose cells hold emoji beside words: leading, centred and trailing columns, a cell that
// wraps, a bold header.
MP::MDTable emojiTable()
{
    MP::MDTable table;
    table.header = {u"Task \U0001F4CB"_s, u"Done"_s, u"Note"_s};
    table.alignments = {MP::MDAlignment::leading, MP::MDAlignment::center, MP::MDAlignment::trailing};
    table.rows = {
        {u"\U0001F680 launch the plan"_s, u"\u2705"_s, u"fast \U0001F525\U0001F4A1"_s},
        {u"pin it \U0001F4CC and wave \U0001F44B\U0001F3FD to the team, then *rest* \U0001F634"_s, u"\u274C"_s, u"[see](https://example.com) \U0001F440"_s},
        {u"plain words"_s, u""_s, u"\U0001F389"_s},
    };
    return table;
}

// The grid's cells laid out one by one as Qt lays out text, with the emoji's glyphs, where the
// grid puts them.
QImage paintedCellsWithGlyphs(const MP::MDTable& table, const TableGrid& grid, const TableGrid::Style& style)
{
    QImage image(int(grid.columnWidth() * grid.columns()), int(grid.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    const Qt::Alignment alignments[] = {Qt::AlignLeading, Qt::AlignHCenter, Qt::AlignTrailing};
    for (int row = 0; row < grid.rows(); ++row) {
        const QStringList& cells = row == 0 ? table.header : table.rows[row - 1];
        for (int c = 0; c < grid.columns(); ++c) {
            const CellAlone cell(c < cells.size() ? cells[c] : QString(), row == 0, style, grid.columnWidth(), alignments[c]);
            cell.layout->draw(&painter, QPointF(c * grid.columnWidth() + style.paddingH, grid.rowTops()[size_t(row)] + style.paddingV));
        }
    }
    return image;
}

// A table's cells draw their emoji from the pictures too: they look as their glyphs did, at widths
// that wrap them, and are rasterised once across widths and tables; a copy reads them as written.
TEST(ColorEmoji, EmojiInTableCellsPaintAsTheirGlyphsDid)
{
    const MP::MDTable table = emojiTable();
    TableGrid::Style style;
    style.font = MarkdownText::bodyFont();
    style.font.pointSize = 19; // emoji of a size no other test paints
    int first = -1;
    for (const qreal width : {70.0, 130.0, 260.0}) {
        SCOPED_TRACE(width);
        TableGrid grid(table, style);
        grid.layout(width);
        QImage ours(int(width * grid.columns()), int(grid.height()), QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::white);
        const int before = ColorEmoji::shared().rasterised();
        {
            QPainter painter(&ours);
            grid.paintText(painter, QPointF(0, 0), QRectF(ours.rect()), Qt::black);
        }
        if (first < 0) {
            EXPECT_GE(ColorEmoji::shared().rasterised() - before, 8); // each emoji in its cell's font
            first = ColorEmoji::shared().rasterised();
        }
        EXPECT_EQ(ColorEmoji::shared().rasterised(), first);
        EXPECT_TRUE(alike(ours, paintedCellsWithGlyphs(table, grid, style)));
    }

    const MarkdownLayout::Style look{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    MarkdownLayout layout;
    layout.setMarkdown(u"| A | B |\n|---|---|\n| \U0001F680 go | \U0001F44B\U0001F3FD hi |\n"_s, look);
    layout.heightForWidth(300);
    EXPECT_TRUE(layout.selectedText(layout.all()).contains(u"\U0001F680 go"_s));
    EXPECT_TRUE(layout.selectedText(layout.all()).contains(u"\U0001F44B\U0001F3FD hi"_s));
}

// A selection that begins or ends anywhere copies whole clusters as written, and the two sides of
// any place make the whole text; in a document (a long paragraph) and in a short text alike.
TEST(ColorEmoji, APartOfTheTextCopiesItsEmojiAsWritten)
{
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    const QString sentence = u"Great work \U0001F389\U0001F44B\U0001F3FD on the plan, next \U0001F468\u200D\U0001F469\u200D\U0001F467 here. "_s;
    for (const QString& text : {sentence, sentence.repeated(12)}) {
        MarkdownLayout layout;
        layout.setMarkdown(text, style);
        layout.heightForWidth(300);
        const MarkdownLayout::Selection all = layout.all();
        const QString whole = layout.selectedText(all);
        ASSERT_EQ(whole, text.trimmed());
        QStringList heads;
        for (int at = 0; at <= all.to.offset; ++at) {
            const QString head = layout.selectedText({{0, 0}, {0, at}});
            const QString tail = layout.selectedText({{0, at}, all.to});
            EXPECT_EQ(head + tail, whole) << at;
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
            graphemes.setPosition(int(head.size()));
            EXPECT_TRUE(whole.startsWith(head) && graphemes.isAtBoundary()) << at;
            heads << head;
        }
        EXPECT_TRUE(heads.contains(u"Great work \U0001F389\U0001F44B\U0001F3FD"_s));
    }
}

// An emoji's picture is rasterised once for its font and pixel ratio: laying the same text out at
// other widths, painting it again and showing it in another layout rasterises nothing more.
TEST(ColorEmoji, AnEmojiIsRasterisedOnceAcrossWidths)
{
    // Emoji of a size no other test (nor an earlier run of this one) paints.
    static int run = 0;
    RichFont font = MarkdownText::bodyFont();
    font.pointSize = 23 + run++;
    const MarkdownLayout::Style large{font, Qt::black, Qt::gray, false};
    const QString text = u"Lots of \U0001F389 and \U0001F680 here, \U0001F389\U0001F389 again \U0001F680 and a long tail of words "
                         u"that wraps \U0001F389 over lines.\n\n- \U0001F680 an item\n\n> \U0001F389 a quote"_s;
    MarkdownLayout layout;
    layout.setMarkdown(text, large);
    const int before = ColorEmoji::shared().rasterised();
    paintedLayout(layout, 400);
    const int first = ColorEmoji::shared().rasterised();
    EXPECT_GE(first - before, 2); // the two emoji in the text's fonts
    EXPECT_LE(first - before, 6);
    for (const qreal width : {120.0, 260.0, 400.0, 700.0})
        paintedLayout(layout, width);
    MarkdownLayout again;
    again.setMarkdown(text, large);
    paintedLayout(again, 333);
    EXPECT_EQ(ColorEmoji::shared().rasterised(), first);
}

} // namespace
} // namespace wyvra
