#include "Wyvra/richtext/CodeBlockView.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownLayout.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/StyledTextView.h"
#include "Wyvra/richtext/TableGrid.h"
#include "Wyvra/ui/TextStyle.h"
#include "tests/Wyvra/richtext/CellAlone.h"
#include "tests/support/BusyPool.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace MP = MarkdownParsing;

const TextAttributes& attributesOf(const AttributedText& text, const QString& needle)
{
    return text.attributesAt(int(text.text().indexOf(needle)));
}

TEST(MarkdownInline, MarkersBecomeAttributesAndDisappear)
{
    const RichFont base = MarkdownText::bodyFont();
    const AttributedText text = MP::inlineStyled(
        u"Run `make **all**` with ***both*** **bold** *star* __under__ _it_ snake_case_name ~~gone~~ **open"_s, base);
    EXPECT_EQ(text.text(), u"Run make all with both bold star under it snake_case_name gone **open"_s);

    const RichFont code = *attributesOf(text, u"make"_s).font;
    EXPECT_TRUE(code.monospace);
    EXPECT_NEAR(code.pointSize, 0.94 * base.pointSize, 1e-9);
    EXPECT_EQ(attributesOf(text, u"make"_s).background, MP::secondaryFill());
    EXPECT_TRUE(attributesOf(text, u"all"_s).font->monospace); // bold inside code keeps its face
    EXPECT_TRUE(attributesOf(text, u"all"_s).font->bold);
    EXPECT_TRUE(attributesOf(text, u"both"_s).font->bold && attributesOf(text, u"both"_s).font->italic);
    for (const QString& bold : {u"bold"_s, u"star"_s, u"under"_s})
        EXPECT_TRUE(attributesOf(text, bold).font->bold && !attributesOf(text, bold).font->italic) << bold.toStdString();
    EXPECT_TRUE(attributesOf(text, u"it "_s).font->italic);
    EXPECT_EQ(attributesOf(text, u"gone"_s).strike, 1);
    EXPECT_EQ(attributesOf(text, u"open"_s).font, base);
}

TEST(MarkdownInline, LinksOnlyForAllowedSchemes)
{
    struct Case {
        QString markdown;
        QString shown;
        std::optional<QString> link;
    };
    const Case cases[] = {
        {u"[site](https://example.com)"_s, u"site"_s, u"https://example.com"_s},
        {u"[mail](mailto:a@b.c)"_s, u"mail"_s, u"mailto:a@b.c"_s},
        {u"[call](tel:+123)"_s, u"call"_s, u"tel:+123"_s},
        {u"[site](ftp://example.com)"_s, u"site"_s, std::nullopt},
        {u"[site](javascript:alert(1))"_s, u"site)"_s, std::nullopt},
        {u"[site](page)"_s, u"site"_s, std::nullopt},
        {u"[x](not a url)"_s, u"[x](not a url)"_s, std::nullopt},
        {u"[**b**](https://e.x)"_s, u"b"_s, u"https://e.x"_s},
    };
    for (const Case& c : cases) {
        const AttributedText text = MP::inlineStyled(c.markdown, MarkdownText::bodyFont());
        EXPECT_EQ(text.text(), c.shown) << c.markdown.toStdString();
        EXPECT_EQ(text.attributesAt(0).link, c.link) << c.markdown.toStdString();
    }
    EXPECT_FALSE(openAllowedLink(u"file:///etc/passwd"_s));
    EXPECT_FALSE(openAllowedLink(u"javascript:alert(1)"_s));
}

// Thousands of spans of every kind: each is styled, the text between them keeps its own look, and
// the runs alternate exactly.
TEST(MarkdownInline, ThousandsOfSpansEachGetTheirStyle)
{
    const RichFont base = MarkdownText::bodyFont();
    const QStringList spans{u"`c%1`"_s, u"[l%1](https://e.x/%1)"_s, u"**b%1**"_s, u"_i%1_"_s, u"~~s%1~~"_s};
    QString markdown;
    QString shown;
    for (int i = 0; i < 3000; ++i) {
        markdown += spans[i % spans.size()].arg(i) + u" w "_s;
        shown += QString(QChar(u"clbis"[i % 5])) + QString::number(i) + u" w "_s;
    }
    const AttributedText text = MP::inlineStyled(markdown, base);
    ASSERT_EQ(text.text(), shown);
    ASSERT_EQ(text.runs().size(), 6000); // a span, then the plain text after it
    for (int i = 0; i < 3000; ++i) {
        const TextAttributes& span = text.runs()[2 * i].attributes;
        switch (i % 5) {
        case 0: EXPECT_TRUE(span.font->monospace); break;
        case 1: EXPECT_EQ(span.link, u"https://e.x/%1"_s.arg(i)); break;
        case 2: EXPECT_TRUE(span.font->bold); break;
        case 3: EXPECT_TRUE(span.font->italic); break;
        case 4: EXPECT_EQ(span.strike, 1); break;
        }
        ASSERT_EQ(text.runs()[2 * i + 1].attributes.font, base) << i;
    }
}

// The transcript paints a table's cells: a link in a cell is found where it is drawn.
TEST(MarkdownLayout, TablesArePaintedCellsWithTheirLinks)
{
    MarkdownLayout layout;
    MarkdownLayout::Style style;
    style.text = Qt::black;
    style.secondary = Qt::gray;
    layout.setMarkdown(u"| Name | Where |\n|---|---|\n| home | [site](https://example.com) |\n"_s, style);
    const qreal height = layout.heightForWidth(400);
    EXPECT_GT(height, 2 * QFontMetricsF(QGuiApplication::font()).height());
    QImage image(400, int(height), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
    painter.end();
    auto inked = [&image](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 100)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(QRect(10, 4, 150, int(height / 2) - 8)));          // "Name"
    EXPECT_TRUE(inked(QRect(10, int(height / 2) + 4, 150, int(height / 2) - 8))); // "home"
    bool found = false;
    for (int x = 209; x < 260 && !found; ++x)
        found = layout.linkAt(QPointF(x, height * 0.75)) == u"https://example.com"_s;
    EXPECT_TRUE(found);
    EXPECT_FALSE(layout.linkAt(QPointF(20, height * 0.75)));
}

// Each cell laid out on its own, as Qt lays out text: the heights a table's rows must have.
std::vector<qreal> rowHeightsOneByOne(const MP::MDTable& table, const TableGrid::Style& style, qreal columnWidth)
{
    const int columns = MP::columnCount(table.header, table.rows);
    std::vector<qreal> heights;
    auto row = [&](const QStringList& cells, bool header) {
        qreal tallest = 0;
        for (int c = 0; c < columns; ++c)
            tallest = std::max(tallest, std::ceil(CellAlone(c < cells.size() ? cells[c] : QString(), header, style, columnWidth).height));
        heights.push_back(tallest + 2 * style.paddingV);
    };
    row(table.header, true);
    for (const QStringList& cells : table.rows)
        row(cells, false);
    return heights;
}

// Short cells of plain characters are measured without a layout of their own: their rows are as
// tall as when every cell is laid out, at wide and narrow columns, beside cells that wrap, carry
// other fonts or characters beyond ASCII; what they show is painted and their links answer.
TEST(TableGrid, RowsAreAsTallAsTheirCellsLaidOutOneByOne)
{
    MP::MDTable table;
    table.header = {u"Name"_s, u"Value"_s, u""_s, u"Note"_s};
    table.rows = {
        {u"1"_s, u"x"_s, u""_s, u"a"_s},
        {u"a longer cell of plain words that wraps when the column is narrow"_s, u"42.5%"_s},
        {u"**bold** and `code`"_s, u"[site](https://example.com)"_s, u"~~gone~~"_s, u"snake_case_name"_s},
        {u"caf\u00e9"_s, u"\u65e5\u672c\u8a9e"_s, u"\U0001F600 smile"_s, u"a\tb"_s},
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s, u"(x) [y] {z} <w> ?!"_s, u" "_s, u"W"_s},
        {u"*it* plain"_s, u"MMMMMMMMMMMMMMM"_s, u"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"_s, u"0123456789"_s},
    };
    TableGrid::Style style;
    style.font = MarkdownText::bodyFont();
    style.paddingH = 13;
    style.paddingV = 11;
    for (const qreal width : {30.0, 60.0, 90.0, 132.0, 180.0, 250.0, 400.0}) {
        TableGrid grid(table, style);
        grid.layout(width);
        const std::vector<qreal> expected = rowHeightsOneByOne(table, style, width);
        ASSERT_EQ(grid.rowHeights().size(), expected.size());
        for (size_t row = 0; row < expected.size(); ++row)
            EXPECT_EQ(grid.rowHeights()[row], expected[row]) << "width " << width << ", row " << row;
        // Laid out at another width first, then this one: the same.
        TableGrid again(table, style);
        again.layout(width / 2);
        again.layout(width);
        EXPECT_EQ(again.rowHeights(), grid.rowHeights()) << width;
    }
    TableGrid grid(table, style);
    const qreal height = grid.layout(200);
    QImage image(800, int(height) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    grid.paintText(painter, QPointF(0, 0), QRectF(image.rect()), Qt::black);
    painter.end();
    auto inked = [&image](QRectF area) {
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x)
                if (qGray(image.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    const auto& tops = grid.rowTops();
    EXPECT_TRUE(inked(QRectF(0, tops[1], 200, grid.rowHeights()[1])));   // "1"
    EXPECT_TRUE(inked(QRectF(200, tops[1], 200, grid.rowHeights()[1]))); // "x"
    EXPECT_FALSE(inked(QRectF(400, tops[1], 200, grid.rowHeights()[1]))); // an empty cell
    bool found = false;
    for (qreal x = 213; x < 290 && !found; x += 1)
        found = grid.linkAt(QPointF(x, tops[3] + 11 + 4)) == u"https://example.com"_s;
    EXPECT_TRUE(found);
}

TEST(MarkdownText, HeadingSizesFollowTheBodyFont)
{
    RichFont body;
    body.pointSize = 17;
    EXPECT_EQ(MarkdownText::headingFont(body, 1).pointSize, 23);
    EXPECT_EQ(MarkdownText::headingFont(body, 2).pointSize, 20);
    EXPECT_EQ(MarkdownText::headingFont(body, 3).pointSize, 18);
    EXPECT_EQ(MarkdownText::headingFont(body, 6).pointSize, 18);
    EXPECT_TRUE(MarkdownText::headingFont(body, 1).bold);
}

// A growing answer re-lays out only from its first changed block: the blocks before keep their
// documents and places.
TEST(MarkdownLayout, AStreamingAnswerReLaysOutOnlyWhatChanged)
{
    MarkdownLayout layout;
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    layout.setMarkdown(u"# Title\n\nFirst paragraph."_s, style);
    const qreal before = layout.heightForWidth(400);
    layout.setMarkdown(u"# Title\n\nFirst paragraph.\n\n- item"_s, style);
    const qreal grown = layout.heightForWidth(400);
    EXPECT_GT(grown, before);
    EXPECT_GE(layout.changedTop(), before - 1); // only the new item is new
    layout.setMarkdown(u"# Title\n\nFirst paragraph, longer."_s, style);
    layout.heightForWidth(400);
    EXPECT_GT(layout.changedTop(), 0);
    EXPECT_LT(layout.changedTop(), before / 2 + 20); // from the paragraph after the title
}

// A text measured for the width it needs and then laid out at that width (as a chat bubble does)
// is painted as one laid out at that width alone: left to right, right to left, short and long.
TEST(MarkdownLayout, ABubbleAtItsNaturalWidthPaintsAsAFreshLayoutAtThatWidth)
{
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    const QString cases[] = {
        u"Short."_s,
        u"A paragraph that runs on with **bold** and *slanted* words for long enough to wrap over several lines here."_s,
        u"# A title\n\nAnd a line under it."_s,
        u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"_s,
        u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "_s.repeated(12),
    };
    const auto painted = [](MarkdownLayout& layout, qreal width) {
        const qreal height = layout.heightForWidth(width);
        QImage image(int(width) + 40, int(height) + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
        return image;
    };
    for (const QString& text : cases) {
        MarkdownLayout bubble;
        bubble.setMarkdown(text, style);
        const qreal width = bubble.naturalWidth(300);
        MarkdownLayout fresh;
        fresh.setMarkdown(text, style);
        EXPECT_EQ(painted(bubble, width), painted(fresh, width)) << text.left(20).toStdString();
    }
}

// A short block is laid out without a document of its own: it is as tall as a document of the same
// styled text at each width, paints the same, and still gives its links and positions.
TEST(MarkdownLayout, AShortBlockIsAsTallAndPaintsAsADocumentOfItsText)
{
    const RichFont font = MarkdownText::bodyFont();
    const MarkdownLayout::Style style{font, Qt::black, Qt::gray, false};
    const QString text = u"Some **bold** and *slanted* words with [a link](https://example.com/x) that wrap."_s;
    MarkdownLayout layout;
    layout.setMarkdown(text, style);
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(ui::systemFont(font.pointSize, QFont::Weight(font.weight)));
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    MarkdownText::styledText(text, font).writeTo(document, false);
    for (const qreal width : {80.0, 200.0, 600.0}) {
        document.setTextWidth(width);
        const qreal height = layout.heightForWidth(width);
        EXPECT_EQ(height, std::ceil(document.size().height())) << width;
        QImage ours(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
        QImage theirs = ours;
        ours.fill(Qt::white);
        theirs.fill(Qt::white);
        {
            QPainter painter(&ours);
            layout.paint(painter, QPointF(0, 0), QRectF(ours.rect()));
        }
        {
            QPainter painter(&theirs);
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, Qt::black);
            document.documentLayout()->draw(&painter, context);
        }
        EXPECT_EQ(ours, theirs) << width;
    }
    layout.heightForWidth(600);
    const qreal x = QFontMetricsF(ui::systemFont(font.pointSize)).horizontalAdvance(u"Some bold and slanted words with a "_s) + 4;
    EXPECT_EQ(layout.linkAt(QPointF(x, 4)), u"https://example.com/x"_s);
    EXPECT_EQ(layout.linkAt(QPointF(2, 4)), std::nullopt);
    EXPECT_EQ(layout.positionAt(QPointF(0, 4)).offset, 0);
    EXPECT_EQ(layout.selectedText(layout.all()), u"Some bold and slanted words with a link that wrap."_s);
}

// A short block painted right after its measure takes the layout the measure made; painted once
// many other texts were laid out since, it is laid out again: the same pixels, links and places.
TEST(MarkdownLayout, AShortBlockPaintsTheSameFromItsKeptLayoutAndLaidOutAgain)
{
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    MarkdownLayout layout;
    layout.setMarkdown(u"Some **bold** and *slanted* words with [a link](https://example.com/x) that wrap.\n\nA second one."_s, style);
    const qreal height = layout.heightForWidth(160);
    const auto painted = [&] {
        QImage image(160, int(height) + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.paint(painter, QPointF(0, 0), QRectF(image.rect()), layout.all());
        return image;
    };
    const auto links = [&] {
        QStringList found;
        for (int y = 0; y < int(height); y += 3)
            for (int x = 0; x < 160; x += 3)
                if (const auto link = layout.linkAt(QPointF(x, y)))
                    found << *link;
        return found;
    };
    const QImage kept = painted();
    const QStringList keptLinks = links();
    const MarkdownLayout::Position keptPlace = layout.positionAt(QPointF(60, height - 4));
    for (int i = 0; i < 200; ++i) {
        MarkdownLayout other;
        other.setMarkdown(u"Another short text, number %1."_s.arg(i), style);
        other.heightForWidth(120);
    }
    EXPECT_EQ(painted(), kept);
    EXPECT_EQ(links(), keptLinks);
    EXPECT_FALSE(keptLinks.isEmpty());
    EXPECT_EQ(layout.positionAt(QPointF(60, height - 4)), keptPlace);
}

// A tall code card, table and quote paint while every pool thread is busy: the raster engine hands a
// tall shape of many spans to the pool and waits.
TEST(MarkdownLayout, TallCardsTablesAndQuotesPaintWhileEveryPoolThreadIsBusy)
{
    QString raw = u"```\n"_s;
    for (int i = 0; i < 60; ++i)
        raw += u"line(%1)\n"_s.arg(i);
    raw += u"```\n\n| a | b | c |\n|---|---|---|\n"_s;
    for (int i = 0; i < 60; ++i)
        raw += u"| %1 | two | three |\n"_s.arg(i);
    raw += u"\n> "_s + u"A long quoted remark that wraps over many lines. "_s.repeated(40) + u"\n"_s;
    MarkdownLayout layout;
    layout.setMarkdown(raw, {MarkdownText::bodyFont(), Qt::black, Qt::gray, false});
    const qreal height = layout.heightForWidth(400);
    ASSERT_GT(height, 1500);
    QImage image(400, int(height) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        layout.paint(painter, QPointF(0, 0), QRectF(image.rect())); // warm: fonts and glyphs
    }
    wyvra::testing::BusyPool busy;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        layout.paint(painter, QPointF(0, 0.5), QRectF(image.rect()));
    }
    const bool paintedBeforeRelease = !busy.releasedByLimit();
    busy.release();
    EXPECT_TRUE(paintedBeforeRelease);
}

class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// The shown answer is one painted view: its children do not grow with the answer's blocks (a
// widget per block made a 100 KB answer take seconds to show), and it still selects, copies and
// follows links.
TEST(MarkdownText, SelectingAllAndCopyingGivesWhatTheCopyButtonGives)
{
    const QString raw = u"## Steps\n\n1. First **step**\n2. Second step\n   - a detail\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                        u"```\ncode()\n```\n\nDone."_s;
    MarkdownText view;
    view.setMarkdown(raw);
    view.resize(400, view.heightForWidth(400));
    view.show();
    QApplication::processEvents();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, MarkdownParsing::plainText(raw));
    EXPECT_TRUE(copied.contains(u"1. First step\n2. Second step"_s)) << copied.toStdString();
}

TEST(MarkdownText, AnAnswerIsOnePaintedViewThatSelectsAndCopies)
{
    QString raw = u"Intro with [a link](https://example.com/x) here.\n\n"_s;
    for (int i = 0; i < 300; ++i)
        raw += u"- item %1 with **bold**\n"_s.arg(i);
    raw += u"\n```\ncode()\n```\n"_s;
    MarkdownText view;
    view.setMarkdown(raw);
    view.resize(400, view.heightForWidth(400));
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view.findChildren<QWidget*>().isEmpty());
    EXPECT_GT(view.heightForWidth(400), 300 * 15);
    EXPECT_GT(view.heightForWidth(60), view.heightForWidth(400)); // narrower wraps more

    view.selectAll();
    const QString all = view.selectedText();
    EXPECT_TRUE(all.startsWith(u"Intro with a link here."_s)) << all.left(40).toStdString();
    EXPECT_TRUE(all.contains(u"item 299 with bold"_s));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), all);

    // A click on the link opens it (through a handler here, never a browser).
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
    std::optional<QPoint> onLink;
    for (int y = 2; y < 30 && !onLink; y += 2)
        for (int x = 0; x < 360 && !onLink; x += 3) {
            QTest::mouseMove(&view, QPoint(x, y));
            if (view.cursor().shape() == Qt::PointingHandCursor)
                onLink = QPoint(x, y);
        }
    ASSERT_TRUE(onLink);
    QTest::mouseClick(&view, Qt::LeftButton, {}, *onLink);
    QDesktopServices::unsetUrlHandler(u"https"_s);
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(u"https://example.com/x"_s)});
}

// Before its first layout the view answers its hint with a guess, so containers that ask at
// widths they leave cost no layout; the height they end with is still the real one, also where the
// guess was wrong about a scroll bar.
TEST(MarkdownText, ContainersEndWithTheHeightForTheShownWidth)
{
    QString paragraphs;
    for (int i = 0; i < 80; ++i)
        paragraphs += u"A paragraph that wraps over a few lines of the column, number %1.\n\n"_s.arg(i);
    paragraphs += u"| a | b |\n|---|---|\n| one | two |\n"_s;
    QString spans; // one long paragraph
    for (int i = 0; spans.size() < 20'000; ++i)
        spans += u"`span%1` and "_s.arg(i);
    QString links; // long to read, short to show
    for (int i = 0; links.size() < 10'000; ++i)
        links += u"[%1](https://example.com/a/long/path/that/is/never/shown/in/the/answer/%1) "_s.arg(i % 10);
    struct Case {
        const char* name;
        QString raw;
        bool taller;
    };
    for (const Case& c : {Case{"paragraphs", paragraphs, true}, Case{"one long paragraph", spans, true},
                          Case{"long markdown of short text", links, false}}) {
        SCOPED_TRACE(c.name);
        QScrollArea area;
        area.setWidgetResizable(true);
        area.resize(320, 240);
        auto* scrolled = new MarkdownText;
        scrolled->setMarkdown(c.raw);
        area.setWidget(scrolled);
        area.show();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        const int height = scrolled->heightForWidth(scrolled->width());
        EXPECT_EQ(scrolled->width(), area.viewport()->width());
        EXPECT_EQ(area.verticalScrollBar()->isVisible(), c.taller);
        EXPECT_EQ(height > area.viewport()->height(), c.taller) << height;
        EXPECT_EQ(scrolled->height(), std::max(height, area.viewport()->height())); // a short one fills the viewport
        EXPECT_EQ(scrolled->sizeHint().height(), height);
    }

    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* stacked = new MarkdownText;
    stacked->setMarkdown(u"Short answer with **bold** words that wrap at this width."_s);
    layout->addWidget(stacked);
    layout->addStretch();
    column.resize(120, 600);
    column.show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_EQ(stacked->height(), stacked->heightForWidth(stacked->width()));
    EXPECT_GT(stacked->height(), QFontMetrics(stacked->font()).lineSpacing() * 2); // it wrapped
}

// Long answers of each kind of block, repeated until they run far below a screen.
struct LongAnswer {
    const char* name;
    QString raw;
};

std::vector<LongAnswer> longAnswers(int times)
{
    const auto repeated = [times](const QString& piece, int count) {
        QString raw;
        for (int i = 0; i < count * times; ++i)
            raw += piece.arg(i);
        return raw;
    };
    return {
        {"headings and paragraphs", repeated(u"## Part %1\n\nA paragraph with **bold** and `code` that wraps over the column.\n\n"_s, 300)},
        {"lists", repeated(u"- an item %1 with *emphasis*\n  - a nested item\n1. a numbered item\n\n"_s, 300)},
        {"code", repeated(u"```cpp\nint f%1() {\n    return 1;\n}\n```\n\nBetween cards.\n\n"_s, 200)},
        {"tables", repeated(u"| Name | Value |\n|---|---:|\n| a%1 | 1 |\n| b | 2 |\n\n> a quote under it\n\n---\n\n"_s, 200)},
        {"long paragraphs", repeated(u"%1 "_s + u"words that run on and on in one long paragraph "_s.repeated(40) + u"\n\n"_s, 20)},
        {"emoji", repeated(u"## \U0001F389 Step %1 \U0001F680\n\nGreat work \U0001F600\U0001F44D on the plan \u2728, what comes next "
                           "\U0001F525 and why \U0001F914.\n\n- \u2705 a point \U0001F44B\U0001F3FD\n\n"_s, 120)},
    };
}

QImage paintedLayout(const MarkdownLayout& layout, qreal width, qreal height)
{
    QImage image(int(width) + 1, int(height) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.paint(painter, QPointF(0, 0), QRectF(image.rect()));
    return image;
}

// A layout laid out a part at a time, as a scrolling view lays it out, ends as tall as one laid out
// at once, paints the same and gives the same places, and what it laid out never moved. A block's
// styled text and documents are made when it is first laid out or its text is asked for: made so,
// a text lays out, paints and copies as one whose blocks were all made before its first layout, and
// its whole text reads the same before any block was laid out.
TEST(MarkdownLayout, LaidOutInStepsItEndsAsLaidOutAtOnce)
{
    const MarkdownLayout::Style style{MarkdownText::bodyFont(), Qt::black, Qt::gray, false};
    constexpr qreal width = 420;
    for (const LongAnswer& answer : longAnswers(1)) {
        SCOPED_TRACE(answer.name);
        MarkdownLayout whole;
        whole.setMarkdown(answer.raw, style);
        const QString text = whole.selectedText(whole.all()); // makes every block of text
        const auto items = MP::cachedItems(answer.raw);
        ASSERT_EQ(whole.madeBlocks(), size_t(std::count_if(items.begin(), items.end(), [](const MP::MDBlockItem& item) {
                      return !std::holds_alternative<MP::MDTable>(item.kind) && !std::holds_alternative<MP::Divider>(item.kind);
                  })));
        const qreal height = whole.heightForWidth(width);

        MarkdownLayout stepped;
        stepped.setMarkdown(answer.raw, style);
        EXPECT_EQ(stepped.madeBlocks(), 0u);
        stepped.layOutThrough(width, 500);
        ASSERT_FALSE(stepped.isLaidOut());
        EXPECT_EQ(stepped.madeBlocks(), stepped.laidOutBlocks());
        EXPECT_LT(stepped.madeBlocks(), stepped.blocks() / 4);
        const QImage top = paintedLayout(stepped, width, 500);
        EXPECT_EQ(top, paintedLayout(whole, width, 500));
        const QPointF deep(60, height - 30);
        EXPECT_EQ(stepped.layOutThrough(width, deep.y()), height); // the place reaches the last block
        EXPECT_EQ(stepped.positionAt(deep), whole.positionAt(deep));
        EXPECT_EQ(stepped.heightForWidth(width), height);
        EXPECT_EQ(paintedLayout(stepped, width, height), paintedLayout(whole, width, height));

        MarkdownLayout small;
        small.setMarkdown(answer.raw, style);
        int steps = 0;
        for (qreal bottom = 0; !small.isLaidOut(); bottom += 300, ++steps)
            small.layOutThrough(width, bottom);
        EXPECT_GT(steps, 10);
        EXPECT_EQ(small.layOutThrough(width, 0), height);
        EXPECT_EQ(paintedLayout(small, width, height), paintedLayout(whole, width, height));
        EXPECT_EQ(small.selectedText(small.all()), text);
        for (const QPointF point : {QPointF(3, 3), QPointF(120, height / 3), deep})
            EXPECT_EQ(small.positionAt(point), whole.positionAt(point));

        MarkdownLayout unlaid;
        unlaid.setMarkdown(answer.raw, style);
        EXPECT_EQ(unlaid.selectedText(unlaid.all()), text);
        EXPECT_EQ(unlaid.naturalWidth(width), whole.naturalWidth(width));
        EXPECT_EQ(unlaid.heightForWidth(width), height);
    }
}

// A long answer's first frame lays out and makes only what it shows (selecting all and copying
// gives the whole text without making the rest); the rest follows in steps below it, and
// scrolling to the end finds the exact height and the painting of an answer laid out at once.
TEST(MarkdownText, ALongAnswerLaysOutWhatComesIntoSight)
{
    for (const bool scrollAtOnce : {true, false}) {
        for (const LongAnswer& answer : longAnswers(3)) { // long enough to be laid out in steps
            SCOPED_TRACE(std::string(answer.name) + (scrollAtOnce ? ", scrolled at once" : ", laid out in steps"));
            QScrollArea area;
            area.setWidgetResizable(true);
            area.resize(460, 300);
            auto* view = new MarkdownText;
            view->setMarkdown(answer.raw);
            area.setWidget(view);
            area.show();
            QCoreApplication::sendPostedEvents();
            const QImage first = area.viewport()->grab().toImage();
            const MarkdownLayout& layout = view->layout();
            ASSERT_FALSE(layout.isLaidOut());
            EXPECT_LT(layout.laidOutBottom(), view->height() / 4);
            EXPECT_EQ(layout.madeBlocks(), layout.laidOutBlocks());
            EXPECT_LT(layout.madeBlocks(), layout.blocks() / 4);
            if (scrollAtOnce) {
                view->setFocus();
                QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), MP::plainText(answer.raw));
                EXPECT_LT(layout.madeBlocks(), layout.blocks() / 4);
                QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(2, 2)); // selects nothing again
            }

            if (!scrollAtOnce) {
                for (int turn = 0; turn < 10'000 && !layout.isLaidOut(); ++turn)
                    QCoreApplication::processEvents();
                ASSERT_TRUE(layout.isLaidOut());
                QCoreApplication::processEvents();
                EXPECT_EQ(area.verticalScrollBar()->value(), 0);
                EXPECT_EQ(area.viewport()->grab().toImage(), first); // nothing in sight moved
            }
            QScrollBar* bar = area.verticalScrollBar();
            for (int turn = 0; turn < 5; ++turn) {
                bar->setValue(bar->maximum());
                area.viewport()->grab();
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(layout.isLaidOut());

            MarkdownText fresh;
            fresh.setMarkdown(answer.raw);
            fresh.resize(view->width(), 200'000);
            fresh.grab(QRect(0, 199'990, view->width(), 10)); // a paint at the far end lays it all out at once
            ASSERT_TRUE(fresh.layout().isLaidOut());
            EXPECT_EQ(view->height(), fresh.heightForWidth(view->width()));
            EXPECT_EQ(bar->value(), view->height() - area.viewport()->height());
            const QRect end(0, view->height() - area.viewport()->height(), view->width(), area.viewport()->height());
            fresh.resize(view->width(), view->height());
            EXPECT_EQ(view->grab(end).toImage(), fresh.grab(end).toImage());
        }
    }
}

TEST(CodeBlockView, CopyPutsTheCodeOnTheClipboardAndSaysCopiedForAWhile)
{
    CodeBlockView view(u"  indented()\n"_s, u"python"_s);
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"  indented()\n"_s);
    EXPECT_TRUE(view.isCopied());
    EXPECT_TRUE(QTest::qWaitFor([&view] { return !view.isCopied(); }, 5000));
}

TEST(MarkdownText, RendersAnAnswer)
{
    // A picture for people to look at; the test only checks that something was drawn.
    MarkdownText view;
    view.setMarkdown(u"# Trip plan\n\nHere is **what to pack** for a *rainy* weekend, see [the forecast](https://example.com).\n\n"
                     u"- Jacket\n  - with a hood\n- Boots\n\n1. Book the train\n2. Pack `umbrella.sh`\n\n"
                     u"> Weather is ~~sunny~~ wet.\n\n| Item | Qty | Note |\n|:--|:-:|--:|\n| Socks | 4 | wool |\n| Tea | 1 |\n\n"
                     u"```bash\n./pack --all\n  echo done\n```\n\n---\nThat's it."_s);
    view.resize(560, 900);
    view.show();
    view.resize(560, view.sizeHint().height() + 40);
    QApplication::processEvents();
    const QImage image = view.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (const QByteArray dir = qgetenv("WYVRA_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(u"markdown-text.png"_s));
}

} // namespace
} // namespace wyvra

#include "MarkdownTextTest.moc"
