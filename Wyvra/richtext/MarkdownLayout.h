#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QFontMetricsF;
class QPainter;
class QTextDocument;

namespace wyvra {

// A markdown text laid out and painted without widgets, with the look of MarkdownText (headings,
// items, quotes, code cards with a copy button, tables, dividers), for views that draw many texts
// themselves (the assistant's transcript). One text document per block (a short block keeps only
// its styled text, laid out when asked for), made when the block is first laid out or its text is
// asked for and kept while the block's text is unchanged, so an answer that grows re-lays out only
// its last block and a long one shown in part makes only what is shown; the layout of a width is
// kept until the width or the text changes, and a text measured for the width it needs is not laid
// out again at that width. Main thread.
class MarkdownLayout final {
public:
    struct Style {
        RichFont font;            // the text blocks' font; headings and items derive theirs
        QColor text;              // text without a colour of its own
        QColor secondary;         // quotes, nested markers, rules
        bool dark = false;        // which colour of a pair the styled runs take
        friend bool operator==(const Style&, const Style&) = default;
    };
    // A place in the text: a block and a character of its document.
    struct Position {
        int block = 0;
        int offset = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };
    struct Selection {
        Position from;
        Position to; // exclusive, after `from`
        bool isEmpty() const { return !(from < to); }
    };

    MarkdownLayout();
    ~MarkdownLayout();
    MarkdownLayout(MarkdownLayout&&) noexcept;
    MarkdownLayout& operator=(MarkdownLayout&&) noexcept;

    void setMarkdown(const QString& raw, const Style& style);
    const QString& markdown() const { return m_raw; }

    // The height at a width (laid out once per width).
    qreal heightForWidth(qreal width);
    // Lays out at a width the blocks from the top down to `bottom` (a block that begins above it is
    // laid out whole) and guesses the height of the rest; gives the height, exact once every block
    // is laid out. Painting and hit tests see only the blocks laid out: lay out through the place
    // first. A long text shown in a scrolling view lays out what comes into sight, then the rest.
    qreal layOutThrough(qreal width, qreal bottom);
    bool isLaidOut() const { return m_laid == m_blocks.size(); }
    size_t blocks() const { return m_blocks.size(); }
    size_t laidOutBlocks() const { return m_laid; }
    // Blocks whose styled text and documents are made: a block is made when it is first laid out or
    // its text is asked for, so a long text shown in part makes only what was shown.
    size_t madeBlocks() const;
    qreal laidOutBottom() const { return m_laidBottom; }
    // The width the text needs up to `maxWidth`: short texts give a narrow bubble.
    qreal naturalWidth(qreal maxWidth);
    // Paints at `origin` with the width last laid out; `clip` in the painter's coordinates.
    void paint(QPainter& painter, QPointF origin, const QRectF& clip,
               const std::optional<Selection>& selection = std::nullopt) const;

    // Where the first block that the last setMarkdown() made anew begins (after a layout); the
    // height when none was.
    qreal changedTop() const;

    // Hit tests, in the layout's own coordinates.
    std::optional<QString> linkAt(QPointF point) const;
    // The code of the card whose copy button is at the point.
    std::optional<QString> copyButtonAt(QPointF point) const;
    // The text position nearest to the point (a selection's ends).
    Position positionAt(QPointF point) const;
    // The selected text, blocks joined by line breaks; a whole selection gives the plain text.
    QString selectedText(const Selection& selection) const;
    Selection all() const;
    // Marks the code card whose button was pressed (its label reads "Copied" until `copied` goes).
    void setCopiedCard(std::optional<QString> code) { m_copiedCode = std::move(code); }

private:
    struct Block;
    void layoutAt(qreal width);
    qreal layOutBlock(Block& block, qreal y, qreal width, const QFontMetricsF& caption) const;
    qreal estimatedHeight(const Block& block, qreal width) const;
    Block& make(Block& block) const; // makes its documents the first time
    void makeDocuments(Block& block) const;
    QFont sharedFont(const RichFont& font) const;
    qreal markerWidth(const QString& marker) const; // an item's marker in its font
    static void drawLight(QPainter& painter, const Block& block, int index, const QRectF& rect, const QRectF& area,
                          const QColor& color, const std::optional<Selection>& selection);

    QString m_raw;
    Style m_style;
    std::vector<std::unique_ptr<Block>> m_blocks;
    qreal m_width = -1;
    qreal m_height = 0;
    size_t m_laid = 0;         // blocks laid out at m_width, from the top
    qreal m_laidBottom = 0;    // where the last of them ends
    qreal m_unlaidHeight = 0;  // the guessed height of the rest, gaps included
    size_t m_firstChanged = 0;
    std::optional<QString> m_copiedCode;
    mutable std::vector<std::pair<RichFont, QFont>> m_fonts; // one of each the blocks use
    mutable QHash<QString, qreal> m_markerWidths;
};

} // namespace wyvra
