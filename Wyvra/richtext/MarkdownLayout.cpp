/*
 * Lays markdown out as a column of blocks, paints it, and answers hits, links and selections in
 * it. setMarkdown splits the text into blocks and keeps the unchanged ones; layOutThrough then
 * places them from the top down, making each block's text or table only when it is reached.
 * Painting and hit tests read only the blocks placed so far, so a layout has to come before them.
 * A block's text lives either in a QTextDocument or, if short and simple, as markdown that is laid
 * out on demand through a small cache shared by all layouts. That cache has no lock, so layouts
 * belong on one thread.
 */
#include "Wyvra/richtext/MarkdownLayout.h"

#include "Wyvra/richtext/ColorEmoji.h"
#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownText.h"
#include "Wyvra/richtext/TableGrid.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/TextStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace MP = MarkdownParsing;

namespace {

constexpr qreal itemIndent = 14;
constexpr qreal markerGap = 8;
constexpr qreal quoteBar = 3;
constexpr qreal codePadding = 14;
constexpr qreal cellPaddingH = 8;
constexpr qreal cellPaddingV = 6;
constexpr int outlineRows = 12; // rows of an outline drawn at a time: its edges make many spans a row

// Used in light and dark styles alike, which is why paint gives code and its caption fixed light
// greys instead of the style's colours.
const QColor codeCard = QColor::fromRgbF(0.1f, 0.11f, 0.15f);

QColor grey(double level, double opacity = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}

QFont qfont(const RichFont& font)
{
    // The bold flag wins over the numeric weight.
    QFont made = ui::systemFont(font.pointSize, font.bold ? QFont::Bold : QFont::Weight(font.weight));
    made.setItalic(font.italic);
    return made;
}

QFont codeFont(const RichFont& base)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Pixel sizes are whole numbers: a base of 15 gives 13.5, rounded to 14.
    font.setPixelSize(qRound(base.pointSize * 0.9));
    return font;
}

QFont captionFont(const RichFont& base)
{
    QFont font = ui::systemFont(base.pointSize * 0.8, QFont::DemiBold);
    return font;
}

// The margin is zero so that document coordinates start at the corner of textRect: hit tests and
// painting only subtract that corner. Wrapping anywhere as a last resort breaks a long word that
// would not fit the column.
std::unique_ptr<QTextDocument> styledDocument(const AttributedText& styled, const RichFont& font, bool dark)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(qfont(font));
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    styled.writeTo(*document, dark);
    // Emoji are replaced after the text is written, so positions in the document count what stands
    // in for them. Block::plainText turns such positions back into the written text.
    if (ColorEmoji::mayHold(styled.text()))
        ColorEmoji::shared().replaceIn(*document);
    return document;
}

std::unique_ptr<QTextDocument> plainDocument(const QString& text, const QFont& font)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(font);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    // Set as plain text, so markdown or HTML characters inside code show as typed.
    document->setPlainText(text);
    if (ColorEmoji::mayHold(text))
        ColorEmoji::shared().replaceIn(*document);
    return document;
}

// A document lays itself out again on every width it is given, even the same one.
void setWidth(QTextDocument& document, qreal width)
{
    // Indents subtracted from a narrow column can leave zero or less, and a negative text width
    // would tell QTextDocument not to wrap at all.
    width = std::max<qreal>(1, width);
    if (document.textWidth() != width)
        document.setTextWidth(width);
}

qreal documentHeight(QTextDocument& document, qreal width)
{
    setWidth(document, width);
    return std::ceil(document.size().height());
}

// Blocks this short, of one left-to-right paragraph without a look of their own, keep only their
// markdown: it is styled and laid out when asked for (a height, a paint, a hit) and let go at once.
// An answer of many short blocks held a document, with its layout and caches, for each, and then
// still about a kilobyte of styled runs and font each.
constexpr qsizetype lightLimit = 600;

// A light text laid out: its lines and the emoji drawn over them.
struct LaidText {
    QTextLayout layout;
    std::vector<ColorEmoji::Placed> emoji;
    qreal bottom = 0;

    // Where a line ends: the next one's top (lines may be spaced to their emoji's rows).
    qreal lineBottom(int line) const { return line + 1 < layout.lineCount() ? layout.lineAt(line + 1).y() : bottom; }
};

struct LightText {
    QString markdown; // shared with the block's kind
    RichFont font;
    QFont qfont;      // shared by the blocks of one font
    bool dark = false;
    mutable std::optional<int> length; // of the laid-out text, found when first asked for

    // Swapping emoji can change the number of characters, so a text that may hold them is measured
    // after the swap. Others need only the styled length. The result can be kept because the
    // markdown and font of a light text stay as they were set.
    int laidLength() const
    {
        if (!length)
            length = ColorEmoji::mayHold(markdown) ? int(laidText().text.size()) : int(styled().length());
        return *length;
    }

    AttributedText styled() const { return MarkdownText::styledText(markdown, font); }
    // The styled text as laid out: its colour emoji stand in letters (positions are of this text).
    ColorEmoji::Swapped laidText() const
    {
        const AttributedText text = styled();
        // The dark flag goes into the formats here. A change of style therefore needs new light
        // texts, which setMarkdown provides by reusing no block when the style differs.
        QList<QTextLayout::FormatRange> formats;
        formats.reserve(text.runs().size());
        for (const auto& run : text.runs())
            formats.append({run.start, run.length, AttributedText::charFormat(run.attributes, dark)});
        return ColorEmoji::shared().swap(text.text(), formats, qfont);
    }

    // The text laid out at a width, with its glyphs for the paint after.
    std::unique_ptr<LaidText> laidOut(qreal width) const
    {
        ColorEmoji::Swapped text = laidText();
        auto laid = std::make_unique<LaidText>();
        QTextLayout& layout = laid->layout;
        layout.setText(text.text);
        layout.setFont(qfont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Fixed to left to right, which is the only direction isLight lets through. naturalWidth
        // relies on it when it lets a light text keep its lines in a narrower column.
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.setFormats(text.formats);
        layout.setCacheEnabled(true);
        qreal y = 0;
        layout.beginLayout();
        // Lines can be created only between beginLayout and endLayout, and an invalid line means
        // the text is used up. An empty text still follows the same path.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += std::max(line.height(), text.rows);
        }
        layout.endLayout();
        laid->bottom = y;
        // Moved out last, after the text, formats and row height have been used.
        laid->emoji = std::move(text.placed);
        return laid;
    }
};

// The light texts laid out last, with their glyphs: the paint after a measure (each streamed piece
// measures the answer's last block and then paints it) and hit tests over what is in sight take the
// layout again instead of laying the text out and shaping it twice more. Few, so the many short
// blocks of an answer still hold no layout each.
struct LaidLight {
    quint64 block = 0; // the block's serial: a block's light text never changes
    qreal width = 0;
    std::shared_ptr<const LaidText> layout;
};

std::vector<LaidLight>& laidLights()
{
    static auto* laid = new std::vector<LaidLight>; // never destroyed: layouts outlive no application
    return *laid;
}

// Finds a kept layout by block and exact width, and moves it to the front: a hit on C in A, B, C
// leaves C, A, B. The list thus runs from the latest used to the longest unused. The shared
// pointer keeps a layout alive for its caller even if the list drops it meanwhile.
std::shared_ptr<const LaidText> laidLight(quint64 block, qreal width)
{
    auto& laid = laidLights();
    for (auto it = laid.begin(); it != laid.end(); ++it) {
        if (it->block == block && it->width == width) {
            std::rotate(laid.begin(), it, it + 1);
            return laid.front().layout;
        }
    }
    return nullptr;
}

// Does not look for an entry with the same key, so callers ask laidLight first and add only after
// it returned null.
void keepLaidLight(quint64 block, qreal width, std::shared_ptr<const LaidText> layout)
{
    constexpr size_t kept = 64; // more than the short blocks of one answer in sight, measured then painted in order
    auto& laid = laidLights();
    // Dropping the last entry before inserting keeps the list at 64 or fewer and loses the one
    // unused for longest.
    if (laid.size() >= kept)
        laid.pop_back();
    laid.insert(laid.begin(), {block, width, std::move(layout)});
}

// Identifies a block in the cache better than its address, which a later block could get once this
// one is freed. Numbers start at 1, so the 0 of a default LaidLight matches no block.
quint64 nextBlockSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

// A light text is laid out by one QTextLayout as a single paragraph, so line breaks, right-to-left
// text and paragraph attributes call for a document. The limit is inclusive: 600 characters are
// light, 601 are not.
bool isLight(const AttributedText& styled)
{
    const QString& text = styled.text();
    if (text.size() > lightLimit || text.contains(u'\n') || text.contains(QChar::LineSeparator) || text.isRightToLeft())
        return false;
    for (const auto& run : styled.runs())
        if (run.attributes.paragraph)
            return false;
    return true;
}

QString copyTitle(bool copied)
{
    // Translated on each call, so the title follows a change of language at the next layout or
    // paint.
    return copied ? QCoreApplication::translate("CodeBlockView", "Copied")
                  : QCoreApplication::translate("CodeBlockView", "Copy");
}

} // namespace

// One markdown block with its content and its place. Until made is set it has only its kind, and
// text lengths and widths read as 0 and -1. Once made, a text block has either document or light,
// a table has table, and a divider has none of them. Rectangles hold good only for blocks below
// m_laid: a block kept by setMarkdown still carries those of an earlier layout.
struct MarkdownLayout::Block {
    quint64 serial = nextBlockSerial();
    QString id;
    MP::Kind kind;
    // Space above the frame. It is part of the column's height but not of the frame, so a point in
    // it hits no block.
    double topGap = 0;
    bool made = false; // its styled text and documents, made when first laid out or asked for its text
    std::unique_ptr<QTextDocument> document; // the selectable text (none: a table, a rule or a light text)
    std::optional<LightText> light;          // a short text in place of a document
    qreal lightWidth = -1;                   // the width `light` was measured at, its height and widest line
    qreal lightHeight = 0;
    qreal lightNatural = 0;
    QString marker;
    std::unique_ptr<TableGrid> table; // tables: painted cells
    int columns = 0;
    // At the laid-out width, in the layout's coordinates.
    QRectF frame;    // the whole block below its gap
    QRectF textRect; // where `document` is drawn
    QRectF copyRect; // code cards
    qreal estimate = 0; // the guessed height at the width, until laid out there
    // The width the text needs, for the column width it was measured at, and its height there.
    qreal naturalFor = -1;
    // Never more than naturalFor, since naturalWidth caps it at the width it measured with.
    qreal natural = 0;
    qreal naturalHeight = 0;
    // Left-to-right and left-aligned: any width from `natural` to `naturalFor` breaks its lines
    // where `naturalFor` did and draws them in the same place.
    bool keepsLinesNarrower = false;

    bool hasText() const
    {
        return !std::holds_alternative<MP::MDTable>(kind) && !std::holds_alternative<MP::Divider>(kind);
    }
    // The length of its markdown text, for a guess before it is made.
    qsizetype sourceLength() const
    {
        return std::visit(
            [](const auto& kind) -> qsizetype {
                using T = std::decay_t<decltype(kind)>;
                // Chosen at compile time: code counts its code, a kind with a text member counts
                // that, and tables and dividers count 0 because estimatedHeight handles them on
                // its own.
                if constexpr (std::is_same_v<T, MP::CodeBlock>)
                    return kind.code.size();
                else if constexpr (requires(const T& item) { item.text; })
                    return kind.text.size();
                else
                    return 0;
            },
            kind);
    }
    qreal laidWidth() const { return light ? lightWidth : document ? document->textWidth() : -1; }
    // A document counts its closing paragraph end as a character, so an empty one reports 1 and
    // gives 0 here.
    int textLength() const { return light ? light->laidLength() : document ? document->characterCount() - 1 : 0; }
    // The text between two of its positions, as it was written.
    QString plainText(int from, int to) const
    {
        if (light)
            return ColorEmoji::written(light->laidText(), from, to);
        return document ? ColorEmoji::plainText(*document, from, to) : QString();
    }

    // The text's height at a width, laid out there.
    qreal heightAt(qreal width)
    {
        // Clamped before the comparison below, so that lightWidth and the cache key hold the width
        // really used. The block must have been made, as a text without light is read from its
        // document.
        width = std::max<qreal>(1, width);
        if (!light)
            return documentHeight(*document, width);
        if (lightWidth != width) {
            std::shared_ptr<const LaidText> layout = laidLight(serial, width);
            if (!layout) {
                layout = light->laidOut(width);
                keepLaidLight(serial, width, layout);
            }
            lightWidth = width;
            lightNatural = 0;
            // The widest line is recorded along with the height, so naturalAt needs no second walk
            // over a layout that the cache may have dropped by then.
            for (int i = 0; i < layout->layout.lineCount(); ++i)
                lightNatural = std::max(lightNatural, layout->layout.lineAt(i).naturalTextWidth());
            // Rounded up as documentHeight does, so light texts and documents give whole heights
            // alike.
            lightHeight = std::ceil(layout->bottom);
        }
        return lightHeight;
    }
    // The widest line at a width.
    qreal naturalAt(qreal width)
    {
        if (!light) {
            // The width has to be set first: the ideal width describes the lines as they are
            // broken at the current one.
            setWidth(*document, width);
            return document->idealWidth();
        }
        // Called for its side effect: it brings lightNatural up to date if the width differs from
        // the last one measured.
        heightAt(width);
        return lightNatural;
    }
    // The light text laid out at its width: kept from its measure, or laid out again.
    std::shared_ptr<const LaidText> lightLayout() const
    {
        // Needs an earlier heightAt, which sets lightWidth. A layout that has left the cache is
        // made again at that width and breaks into the same lines.
        if (std::shared_ptr<const LaidText> layout = laidLight(serial, lightWidth))
            return layout;
        std::shared_ptr<const LaidText> layout = light->laidOut(lightWidth);
        keepLaidLight(serial, lightWidth, layout);
        return layout;
    }
    // Gives the text position nearest to a point relative to textRect. A document may report -1
    // for no hit, which becomes 0. In a light text a point above the first line falls to that line
    // and one below the text to the last.
    int hitTest(QPointF inside) const
    {
        if (!light)
            return std::max(0, document->documentLayout()->hitTest(inside, Qt::FuzzyHit));
        const auto laid = lightLayout();
        const QTextLayout& layout = laid->layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (inside.y() < laid->lineBottom(i) || i == layout.lineCount() - 1)
                return line.xToCursor(inside.x());
        }
        return 0;
    }
    // Stricter than hitTest: a point beside or below the text belongs to no link, even when the
    // nearest character is part of one.
    QString anchorAt(QPointF inside) const
    {
        if (!light)
            return document->documentLayout()->anchorAt(inside);
        const auto laid = lightLayout();
        const QTextLayout& layout = laid->layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (inside.y() < line.y() || inside.y() >= laid->lineBottom(i))
                continue;
            if (inside.x() < line.x() || inside.x() > line.x() + line.naturalTextWidth())
                return {};
            // Asks for the character under the point, not the nearest gap between characters.
            // Otherwise the right half of a link's last character would give the position after it
            // and miss the link.
            const int at = line.xToCursor(inside.x(), QTextLine::CursorOnCharacter);
            // Ranges include their start and exclude their end: start 4 and length 3 cover 4, 5
            // and 6.
            for (const auto& range : layout.formats())
                if (range.start <= at && at < range.start + range.length && range.format.isAnchor())
                    return range.format.anchorHref();
            return {};
        }
        return {};
    }

    QString code() const
    {
        if (const auto* code = std::get_if<MP::CodeBlock>(&kind))
            return code->code;
        return {};
    }
};

// The constructors, destructor and assignment are defined here because Block is complete only in
// this file, and destroying the owned blocks requires that.
MarkdownLayout::MarkdownLayout() = default;
MarkdownLayout::~MarkdownLayout() = default;
MarkdownLayout::MarkdownLayout(MarkdownLayout&&) noexcept = default;
MarkdownLayout& MarkdownLayout::operator=(MarkdownLayout&&) noexcept = default;

void MarkdownLayout::setMarkdown(const QString& raw, const Style& style)
{
    // A text that gave no blocks although it is not empty is parsed again; otherwise the same text
    // and style change nothing.
    if (raw == m_raw && style == m_style && (!m_blocks.empty() || raw.isEmpty()))
        return;
    // Compared before m_style is overwritten below.
    const bool restyled = !(style == m_style);
    m_fonts.clear(); // the application's font may have changed since
    m_markerWidths.clear();
    m_raw = raw;
    m_style = style;
    // A width no column has, so the next layOutThrough starts over from the first block. Kept
    // blocks remember the width they were measured at, which makes placing them again cheap.
    m_width = -1;
    m_laid = 0;
    m_laidBottom = 0;
    const QList<MP::MDBlockItem> items = MP::cachedItems(raw);
    std::vector<std::unique_ptr<Block>> blocks;
    blocks.reserve(items.size());
    // Starts past the end, meaning no block changed. If only the last blocks were removed it stays
    // there.
    m_firstChanged = size_t(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Blocks are compared with the old block at the same index only. When text is appended to
        // the last of five blocks, the first four are kept and m_firstChanged becomes 4.
        const MP::MDBlockItem& item = items[i];
        // A block whose id, kind and text are unchanged keeps its documents.
        if (!restyled && size_t(i) < m_blocks.size() && m_blocks[i] && m_blocks[i]->id == item.id
            && m_blocks[i]->kind == item.kind && m_blocks[i]->topGap == item.topGap) {
            // Leaves a null pointer in the old list, which is replaced as a whole after the loop.
            blocks.push_back(std::move(m_blocks[i]));
            continue;
        }
        m_firstChanged = std::min(m_firstChanged, size_t(i));
        auto block = std::make_unique<Block>();
        block->id = item.id;
        block->kind = item.kind;
        block->topGap = item.topGap;
        blocks.push_back(std::move(block));
    }
    // Frees the old blocks that were not taken over. Their cached layouts are no longer found, as
    // their serials are gone, and drop out of the list in time.
    m_blocks = std::move(blocks);
}

namespace {

// Styles the text once to choose its form. A light block then lets the styled runs go and keeps
// just the markdown and fonts, while a document takes the runs in.
void setStyledText(auto& block, const QString& text, const RichFont& font, const QFont& qfont, bool dark)
{
    const AttributedText styled = MarkdownText::styledText(text, font);
    if (isLight(styled))
        block.light = LightText{text, font, qfont, dark};
    else
        block.document = styledDocument(styled, font, dark);
}

} // namespace

qreal MarkdownLayout::markerWidth(const QString& marker) const
{
    if (const auto it = m_markerWidths.constFind(marker); it != m_markerWidths.constEnd())
        return *it;
    // Paint draws the marker in the same font at three quarters of the body size. The two must
    // agree, or text would start too near to its marker or too far from it.
    const qreal width = QFontMetricsF(sharedFont(RichFont{.pointSize = m_style.font.pointSize * 0.75})).horizontalAdvance(marker);
    m_markerWidths.insert(marker, width);
    return width;
}

// The list holds only the few fonts of one style, so a linear search will do. Returning the QFont
// by value shares its data among blocks and stays valid when the list grows.
QFont MarkdownLayout::sharedFont(const RichFont& font) const
{
    for (const auto& [rich, made] : m_fonts)
        if (rich == font)
            return made;
    m_fonts.emplace_back(font, qfont(font));
    return m_fonts.back().second;
}

// Makes the content on first use and then does nothing, so whoever needs a block's text may call
// it, whether or not the block has been laid out.
MarkdownLayout::Block& MarkdownLayout::make(Block& block) const
{
    if (!block.made) {
        makeDocuments(block);
        block.made = true;
    }
    return block;
}

size_t MarkdownLayout::madeBlocks() const
{
    return size_t(std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto& block) { return block->made; }));
}

void MarkdownLayout::makeDocuments(Block& block) const
{
    const RichFont& font = m_style.font;
    const bool dark = m_style.dark;
    std::visit(
        [&](const auto& kind) {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, MP::Heading>) {
                // The heading's own font is the base for its inline styles, so bold or italic
                // spans keep the heading's size.
                const RichFont heading = MarkdownText::headingFont(font, kind.level);
                setStyledText(block, kind.text, heading, sharedFont(heading), dark);
            } else if constexpr (std::is_same_v<T, MP::Paragraph>) {
                setStyledText(block, kind.text, font, sharedFont(font), dark);
            } else if constexpr (std::is_same_v<T, MP::Bullet>) {
                // A filled dot marks the top level, a hollow one all deeper levels.
                block.marker = kind.level == 0 ? u"\u2022"_s : u"\u25E6"_s;
                setStyledText(block, kind.text, font, sharedFont(font), dark);
            } else if constexpr (std::is_same_v<T, MP::Numbered>) {
                block.marker = QString::number(kind.number) + u'.';
                setStyledText(block, kind.text, font, sharedFont(font), dark);
            } else if constexpr (std::is_same_v<T, MP::Quote>) {
                // The whole quote gets an italic base, to which inline bold is added.
                const RichFont italic = MP::italicFont(font);
                setStyledText(block, kind.text, italic, sharedFont(italic), dark);
            } else if constexpr (std::is_same_v<T, MP::CodeBlock>) {
                // Code gets a document whatever its length, and layOutBlock and paint depend on
                // that.
                block.document = plainDocument(kind.code, codeFont(font));
            } else if constexpr (std::is_same_v<T, MP::MDTable>) {
                TableGrid::Style style;
                style.font = font;
                style.dark = dark;
                style.paddingH = cellPaddingH;
                style.paddingV = cellPaddingV;
                block.table = std::make_unique<TableGrid>(kind, style);
                // Kept beside the table because layOutBlock divides by it and paint counts the
                // column lines with it.
                block.columns = block.table->columns();
            }
        },
        block.kind);
}

// Places a block whose frame starts at y, with its gap already added by the caller, and returns
// the height without that gap. Sets the rectangles that paint and the hit tests use later.
qreal MarkdownLayout::layOutBlock(Block& block, qreal y, qreal width, const QFontMetricsF& caption) const
{
    make(block);
    qreal height = 0;
    std::visit(
        [&](const auto& kind) {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, MP::Bullet> || std::is_same_v<T, MP::Numbered>) {
                const qreal indent = itemIndent * kind.level;
                // At level 1 with a marker 6 wide, the text starts at 14 + 6 + 8 = 28 and has 272
                // left of a column of 300. An item's text starts after its own marker, so a wider
                // number moves it further right.
                const qreal left = indent + markerWidth(block.marker) + markerGap;
                height = block.heightAt(width - left);
                block.textRect = QRectF(left, y, std::max<qreal>(1, width - left), height);
            } else if constexpr (std::is_same_v<T, MP::Quote>) {
                const qreal left = quoteBar + markerGap;
                height = block.heightAt(width - left);
                block.textRect = QRectF(left, y, std::max<qreal>(1, width - left), height);
            } else if constexpr (std::is_same_v<T, MP::CodeBlock>) {
                // The 11 above the caption is also the headerTop offset in paint, and the two have
                // to change together.
                const qreal header = 11 + caption.height() + 8;
                const qreal codeHeight = documentHeight(*block.document, width - 2 * codePadding);
                // With a caption 15 high and code 40 high, the card is 11 + 15 + 8 + 40 + 14 = 88.
                height = header + codeHeight + codePadding;
                block.textRect = QRectF(codePadding, y + header, std::max<qreal>(1, width - 2 * codePadding), codeHeight);
                // Room for the title, a symbol of 14, the 6 between them, and 16 to spare. Moving
                // the rectangle right by 8 splits that spare room evenly, so the button reacts 8
                // beyond what is drawn on either side.
                const qreal buttonWidth = caption.horizontalAdvance(copyTitle(false)) + 14 + 6 + 16;
                block.copyRect = QRectF(width - codePadding - buttonWidth + 8, y + 4, buttonWidth, header - 4);
            } else if constexpr (std::is_same_v<T, MP::MDTable>) {
                // Columns share the width equally. A table without columns gets the full width,
                // which avoids a division by zero.
                height = block.table->layout(block.columns > 0 ? width / block.columns : width);
            } else if constexpr (std::is_same_v<T, MP::Divider>) {
                height = 1;
            } else {
                // A text measured for its natural width is not laid out again for a bubble
                // of that width: its lines break in the same places.
                if (block.keepsLinesNarrower && block.natural <= width && width <= block.naturalFor
                    && block.laidWidth() == block.naturalFor)
                    height = block.naturalHeight;
                else
                    height = block.heightAt(width);
                // When the measured height was reused, the text is still laid out at naturalFor,
                // and this narrower rectangle merely places it. Painting clips to the visible area
                // and not to this rectangle.
                block.textRect = QRectF(0, y, width, height);
            }
        },
        block.kind);
    block.frame = QRectF(0, y, width, height);
    return height;
}

qreal MarkdownLayout::estimatedHeight(const Block& block, qreal width) const
{
    // Only a placeholder until the block is laid out: lines of average characters at the body font.
    const QFontMetricsF metrics(sharedFont(m_style.font));
    // At 300 wide with characters averaging 7, a line holds 42, so 100 characters count as 3
    // lines. The lower bounds avoid a division by zero and lines without characters.
    const qreal perLine = std::max<qreal>(1, std::floor(std::max<qreal>(1, width) / std::max<qreal>(1, metrics.averageCharWidth())));
    const auto lines = [&](qsizetype characters) { return std::max<qreal>(1, std::ceil(qreal(characters) / perLine)); };
    // One row more than the body has, for the header, with every cell taken as a single line.
    if (const auto* table = std::get_if<MP::MDTable>(&block.kind))
        return qreal(table->rows.size() + 1) * (metrics.lineSpacing() + 2 * cellPaddingV);
    // Mirrors the sum in layOutBlock, with the body font's metrics and without wrapped lines.
    if (const auto* code = std::get_if<MP::CodeBlock>(&block.kind))
        return 11 + metrics.height() + 8 + qreal(code->code.count(u'\n') + 1) * metrics.lineSpacing() + codePadding;
    if (std::holds_alternative<MP::Divider>(block.kind))
        return 1;
    return lines(block.sourceLength()) * metrics.lineSpacing();
}

void MarkdownLayout::layoutAt(qreal width)
{
    layOutThrough(width, std::numeric_limits<qreal>::infinity());
}

// Lays blocks out until the column reaches past bottom and returns the full height, guesses
// included. Later calls at the same width go on where the last one stopped; another width starts
// from the first block again. A bottom that is already passed costs no layout.
qreal MarkdownLayout::layOutThrough(qreal width, qreal bottom)
{
    if (width != m_width) {
        m_width = width;
        m_laid = 0;
        m_laidBottom = 0;
        m_unlaidHeight = 0;
        for (auto& pointer : m_blocks) {
            pointer->estimate = estimatedHeight(*pointer, width);
            // Gaps are counted along with the guesses, so both have to be taken off again when a
            // block is laid out.
            m_unlaidHeight += pointer->topGap + pointer->estimate;
        }
    }
    // Blocks are laid out in order from the top, so what is laid out never moves: only the
    // height below the last laid-out block is a guess, and it settles as the rest is laid out.
    if (m_laid < m_blocks.size() && m_laidBottom <= bottom) {
        // Measured once for all blocks of this call, and not at all when nothing is left to lay
        // out.
        const QFontMetricsF caption(captionFont(m_style.font));
        while (m_laid < m_blocks.size() && m_laidBottom <= bottom) {
            Block& block = *m_blocks[m_laid++];
            // The guess gives way to the real height. With guesses of 40, 60 and 50 and no gaps
            // the column is 150; if the first block turns out to be 55, m_laidBottom is 55, the
            // rest 110, and the column 165.
            m_unlaidHeight -= block.topGap + block.estimate;
            m_laidBottom += block.topGap;
            m_laidBottom += layOutBlock(block, m_laidBottom, width, caption);
        }
    }
    if (m_laid == m_blocks.size())
        m_unlaidHeight = 0; // no rounding left over from the guesses
    // Repeated subtraction may leave a tiny negative remainder, which must not shorten the part
    // already laid out.
    m_height = m_laidBottom + std::max<qreal>(0, m_unlaidHeight);
    return m_height;
}

// The top of what the last setMarkdown changed, including the gap above it; what lies higher has
// kept its content. Call it after a layout: setMarkdown resets m_laid, and until then a changed
// block reports 0.
qreal MarkdownLayout::changedTop() const
{
    if (m_firstChanged >= m_blocks.size())
        return m_height;
    // The changed block has no place yet, but it cannot start above the end of what is laid out.
    if (m_firstChanged >= m_laid)
        return m_laidBottom;
    const Block& block = *m_blocks[m_firstChanged];
    return block.frame.top() - block.topGap;
}

// Lays out every block, so unlike the result of layOutThrough for a nearer bottom this height
// holds no guesses.
qreal MarkdownLayout::heightForWidth(qreal width)
{
    layoutAt(width);
    return m_height;
}

// The width the text really uses, for a bubble that shrinks to it. One block other than a
// paragraph or heading settles the answer at maxWidth. Results are kept per block for the same
// maxWidth, so a longer text measures only its new blocks.
qreal MarkdownLayout::naturalWidth(qreal maxWidth)
{
    qreal widest = 0;
    for (auto& pointer : m_blocks) {
        Block& block = *pointer;
        if (!std::holds_alternative<MP::Paragraph>(block.kind) && !std::holds_alternative<MP::Heading>(block.kind))
            return maxWidth; // cards, tables, items and quotes take the whole column
        if (block.naturalFor != maxWidth) {
            make(block);
            // A paragraph whose widest line takes 180 of 400 gets natural 180 and naturalFor 400.
            // layOutBlock can then reuse its height for any width between the two.
            block.natural = std::min(maxWidth, block.naturalAt(maxWidth));
            block.naturalFor = maxWidth;
            // The text is already laid out at this width by the line that measured it, so this
            // only reads the height.
            block.naturalHeight = block.heightAt(maxWidth);
            block.keepsLinesNarrower = true; // a light text is left to right and left-aligned
            for (QTextBlock line = block.document ? block.document->begin() : QTextBlock(); line.isValid(); line = line.next()) {
                const Qt::Alignment alignment = line.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
                // Lines aligned to the right or centre, and those running right to left, sit
                // relative to the full width. In a narrower column they would have to move, so one
                // such paragraph forces a new layout.
                if (line.textDirection() != Qt::LeftToRight || (alignment != Qt::AlignLeft && alignment != Qt::AlignLeading)) {
                    block.keepsLinesNarrower = false;
                    break;
                }
            }
        }
        widest = std::max(widest, block.natural);
    }
    // Rounded up so that the widest line still fits, 180.3 to 181, and capped because rounding may
    // pass maxWidth.
    return std::min(maxWidth, std::ceil(widest));
}

// Draws a light text where paint would otherwise draw a document. Blocks with neither are left
// alone.
void MarkdownLayout::drawLight(QPainter& painter, const Block& block, int index, const QRectF& rect, const QRectF& area,
                               const QColor& color, const std::optional<Selection>& selection)
{
    if (!block.light)
        return;
    QList<QTextLayout::FormatRange> selected;
    if (selection && !selection->isEmpty() && index >= selection->from.block && index <= selection->to.block) {
        // A selection from block 2 offset 5 to block 4 offset 3 covers block 2 from 5 on, block 3
        // whole, and block 4 up to 3.
        const int from = index == selection->from.block ? selection->from.offset : 0;
        const int to = index == selection->to.block ? selection->to.offset : block.textLength();
        QTextCharFormat format;
        QColor highlight = QColor(0x3B, 0x82, 0xF6);
        highlight.setAlphaF(0.35f);
        format.setBackground(highlight);
        if (to > from)
            selected.append({from, to - from, format});
    }
    painter.save();
    // The pen colours the runs that have no foreground of their own.
    painter.setPen(color);
    const auto laid = block.lightLayout();
    laid->layout.draw(&painter, rect.topLeft(), selected, area);
    // Drawn after the text, over the letters that stand in for the emoji, from the same corner as
    // the layout.
    ColorEmoji::shared().draw(painter, laid->layout, rect.topLeft(), laid->emoji);
    painter.restore();
}

// Origin is where the layout's top left corner goes, and clip is in the painter's coordinates.
// Blocks not yet laid out are not drawn, so the caller first lays out as far down as the clip
// reaches.
void MarkdownLayout::paint(QPainter& painter, QPointF origin, const QRectF& clip,
                           const std::optional<Selection>& selection) const
{
    painter.save();
    painter.translate(origin);
    const QRectF area = clip.translated(-origin);
    const QColor secondary = m_style.secondary;
    for (size_t index = 0; index < m_laid; ++index) {
        const Block& block = *m_blocks[index];
        // A frame without height intersects nothing, so it is exempt from the test and its block
        // is still drawn.
        if (!block.frame.intersects(area) && block.frame.height() > 0)
            continue;
        auto drawDocument = [&](QTextDocument* document, const QRectF& rect, const QColor& color) {
            // No document here means a light text, since tables and dividers do not come this way.
            if (!document) {
                drawLight(painter, block, int(index), rect, area, color, selection);
                return;
            }
            painter.save();
            painter.translate(rect.topLeft());
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, color);
            // The clip moves into the document's coordinates, as the painter has just been moved
            // to its corner.
            context.clip = area.translated(-rect.topLeft());
            if (selection && !selection->isEmpty() && int(index) >= selection->from.block && int(index) <= selection->to.block
                && document == block.document.get()) {
                QTextCursor cursor(document);
                // The first call sets the anchor, and the second moves only the cursor's end,
                // which leaves the range between them selected.
                cursor.setPosition(int(index) == selection->from.block ? selection->from.offset : 0);
                cursor.setPosition(int(index) == selection->to.block ? selection->to.offset
                                                                     : document->characterCount() - 1,
                                   QTextCursor::KeepAnchor);
                QAbstractTextDocumentLayout::Selection range;
                range.cursor = cursor;
                QColor highlight = QColor(0x3B, 0x82, 0xF6);
                highlight.setAlphaF(0.35f);
                range.format.setBackground(highlight);
                context.selections.append(range);
            }
            document->documentLayout()->draw(&painter, context);
            painter.restore();
        };
        std::visit(
            [&](const auto& kind) {
                using T = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<T, MP::Bullet> || std::is_same_v<T, MP::Numbered>) {
                    const QFont markerFont = sharedFont(RichFont{.pointSize = m_style.font.pointSize * 0.75});
                    painter.setFont(markerFont);
                    const bool nested = std::is_same_v<T, MP::Bullet> && kind.level > 0;
                    painter.setPen(nested ? secondary : m_style.text);
                    const QFontMetricsF metrics(markerFont);
                    // As high as one line of body text, so the centred marker stays beside the
                    // first line when the item wraps.
                    const QRectF markerBox(itemIndent * kind.level, block.frame.top(), metrics.horizontalAdvance(block.marker),
                                           QFontMetricsF(qfont(m_style.font)).height());
                    painter.drawText(markerBox, Qt::AlignLeft | Qt::AlignVCenter, block.marker);
                    drawDocument(block.document.get(), block.textRect, m_style.text);
                } else if constexpr (std::is_same_v<T, MP::Quote>) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(withOpacity(secondary, 0.45));
                    // Covers the frame and not just the text, and its width is the one layOutBlock
                    // reserved.
                    const QRectF bar(0, block.frame.top(), quoteBar, block.frame.height());
                    ui::paintInBands(painter, bar.adjusted(-1, -1, 1, 1), [&] { painter.drawRoundedRect(bar, 1.5, 1.5); });
                    drawDocument(block.document.get(), block.textRect, secondary);
                } else if constexpr (std::is_same_v<T, MP::CodeBlock>) {
                    QPainterPath card;
                    // Moved in by half a pixel so that an outline one pixel wide stays inside the
                    // frame.
                    card.addRoundedRect(block.frame.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
                    // Tall cards and tables are filled and outlined in bands of rows: the raster engine
                    // hands a shape of many spans to the global thread pool and waits for it.
                    ui::fillPathInBands(painter, card, codeCard);
                    painter.setPen(QPen(grey(1.0, 0.1), 1));
                    ui::paintInBands(painter, block.frame.adjusted(-2, -2, 2, 2), [&] { painter.drawPath(card); }, outlineRows);
                    const QFont caption = captionFont(m_style.font);
                    painter.setFont(caption);
                    const qreal headerTop = block.frame.top() + 11;
                    const qreal lineHeight = QFontMetricsF(caption).height();
                    if (kind.language && !kind.language->isEmpty()) {
                        painter.setPen(grey(0.62));
                        painter.drawText(QRectF(codePadding, headerTop, block.frame.width() / 2, lineHeight),
                                         Qt::AlignLeft | Qt::AlignVCenter, kind.language->toUpper());
                    }
                    // Compared by content, so two cards with the same code both show the copied
                    // state.
                    const bool copied = m_copiedCode && *m_copiedCode == kind.code;
                    const QString title = copyTitle(copied);
                    const qreal titleWidth = QFontMetricsF(caption).horizontalAdvance(title);
                    const qreal right = block.frame.width() - codePadding;
                    const QColor buttonGrey(184, 184, 184);
                    painter.setPen(buttonGrey);
                    painter.drawText(QRectF(right - titleWidth, headerTop, titleWidth, lineHeight),
                                     Qt::AlignRight | Qt::AlignVCenter, title);
                    // The symbol of 14 ends 6 before the title and is centred on the caption's
                    // height. These sizes are the ones copyRect allows for.
                    paintSymbol(painter, QRectF(right - titleWidth - 6 - 14, headerTop + (lineHeight - 14) / 2, 14, 14),
                                copied ? u"checkmark" : u"doc.on.doc", buttonGrey);
                    drawDocument(block.document.get(), block.textRect, grey(0.93));
                } else if constexpr (std::is_same_v<T, MP::MDTable>) {
                    const TableGrid& table = *block.table;
                    const QColor line = withOpacity(secondary, 0.35);
                    const auto& tops = table.rowTops();
                    const auto& heights = table.rowHeights();
                    const qreal top = block.frame.top();
                    // The header's tint goes down before the text and lines, which would otherwise
                    // be tinted too.
                    if (!heights.empty())
                        painter.fillRect(QRectF(0, top, block.frame.width(), heights[0]), withOpacity(secondary, 0.1));
                    table.paintText(painter, QPointF(0, top), area, m_style.text);
                    painter.setPen(QPen(line, 1));
                    painter.setBrush(Qt::NoBrush);
                    const QRectF around = block.frame.adjusted(-2, -2, 2, 2);
                    ui::paintInBands(painter, around, [&] {
                        painter.drawRoundedRect(block.frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                    }, outlineRows);
                    // Only the lines between rows the clip reaches.
                    for (size_t row = 1; row < tops.size(); ++row) {
                        // Row tops count from the table's own top. Row 0 is left out, as the
                        // outline already draws that edge, and since tops ascend the loop can stop
                        // below the clip.
                        const qreal y = top + tops[row];
                        if (y < area.top())
                            continue;
                        if (y > area.bottom())
                            break;
                        painter.drawLine(QPointF(0, y), QPointF(block.frame.width(), y));
                    }
                    ui::paintInBands(painter, around, [&] {
                        // Only the lines between columns; the outer edges belong to the outline.
                        for (int c = 1; c < block.columns; ++c)
                            painter.drawLine(QPointF(c * table.columnWidth(), block.frame.top()),
                                             QPointF(c * table.columnWidth(), block.frame.bottom()));
                    }, outlineRows);
                } else if constexpr (std::is_same_v<T, MP::Divider>) {
                    painter.fillRect(block.frame, withOpacity(secondary, 0.22));
                } else {
                    drawDocument(block.document.get(), block.textRect, m_style.text);
                }
            },
            block.kind);
    }
    painter.restore();
}

// The point is in the layout's coordinates. A table answers for its whole frame through its own
// cells, while other blocks count only inside their text, so markers, bars and gaps carry no link.
std::optional<QString> MarkdownLayout::linkAt(QPointF point) const
{
    for (size_t index = 0; index < m_laid; ++index) {
        const Block& block = *m_blocks[index];
        if (block.table && block.frame.contains(point))
            return block.table->linkAt(point - block.frame.topLeft());
        if (block.hasText() && block.textRect.contains(point)) {
            const QString anchor = block.anchorAt(point - block.textRect.topLeft());
            if (!anchor.isEmpty())
                return anchor;
        }
    }
    return std::nullopt;
}

// Returns the code to copy, as written and without the card's language.
std::optional<QString> MarkdownLayout::copyButtonAt(QPointF point) const
{
    // Stops at m_laid because a card beyond it has no copyRect yet or still has one from an
    // earlier layout.
    for (size_t index = 0; index < m_laid; ++index)
        if (std::holds_alternative<MP::CodeBlock>(m_blocks[index]->kind) && m_blocks[index]->copyRect.contains(point))
            return m_blocks[index]->code();
    return std::nullopt;
}

// Gives a text position for any point, so that a drag can run past the text. A point in a gap or
// over a table goes to the start of the next text block, and one below all text to the end of the
// last. Without any text block the default position is returned.
MarkdownLayout::Position MarkdownLayout::positionAt(QPointF point) const
{
    Position best;
    for (size_t index = 0; index < m_laid; ++index) {
        const Block& block = *m_blocks[index];
        if (!block.hasText())
            continue;
        best.block = int(index);
        if (point.y() < block.frame.top()) {
            best.offset = 0;
            return best;
        }
        if (point.y() <= block.frame.bottom()) {
            const QPointF inside = point - block.textRect.topLeft();
            best.offset = block.hitTest(inside);
            return best;
        }
        // Remembered in case no later text block follows; otherwise the next round replaces it.
        best.offset = block.textLength();
    }
    return best;
}

// Joins the selected parts with one newline between blocks. A table touched by the selection is
// added whole, whatever the offsets, and dividers add nothing.
QString MarkdownLayout::selectedText(const Selection& selection) const
{
    QStringList parts;
    // The upper bound lets a selection made in a longer text run out at the last block.
    for (int index = selection.from.block; index <= selection.to.block && index < int(m_blocks.size()); ++index) {
        Block& block = *m_blocks[size_t(index)];
        if (!block.hasText()) {
            if (const auto* table = std::get_if<MP::MDTable>(&block.kind))
                parts << MP::tablePlainText(table->header, table->rows);
            continue;
        }
        // The selection may reach blocks that were never laid out, whose text length would read as
        // 0 until they are made.
        make(block);
        const int from = index == selection.from.block ? selection.from.offset : 0;
        const int to = index == selection.to.block ? selection.to.offset : block.textLength();
        if (to > from)
            parts << block.plainText(from, to);
    }
    return parts.join(u'\n');
}

// Ends at the last block with something to copy, so closing dividers are passed over. Only that
// block has to be made here, to learn its length.
MarkdownLayout::Selection MarkdownLayout::all() const
{
    Selection selection;
    for (size_t index = m_blocks.size(); index-- > 0;) {
        if (m_blocks[index]->hasText()) {
            selection.to = {int(index), make(*m_blocks[index]).textLength()};
            break;
        }
        if (std::holds_alternative<MP::MDTable>(m_blocks[index]->kind)) {
            // Offset 0 is enough, as selectedText takes the table whole once its index is in
            // range.
            selection.to = {int(index), 0};
            break;
        }
    }
    return selection;
}

} // namespace wyvra
