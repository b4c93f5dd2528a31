#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace wyvra {

// Shows a markdown text (an answer that may still be arriving) as a column of block views:
// headings, paragraphs, list items, quotes, tables, code cards and dividers. Setting a longer
// text of the same answer keeps the views of the blocks that did not change.
class MarkdownText final : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownText(QWidget* parent = nullptr);

    void setMarkdown(const QString& raw);
    const QString& markdown() const { return m_raw; }
    // The font of the text blocks; headings, items and quotes derive theirs from it.
    void setTextFont(const RichFont& font);
    // The colour of text without one of its own (the bubble's primary colour, or white).
    void setTextColor(const QColor& color);

    // The block views, in order (for tests and accessibility).
    QList<QWidget*> blockViews() const;

    static RichFont bodyFont();
    // The inline-styled text of a block, memoised by font size, traits and text.
    static AttributedText styledText(const QString& text, const RichFont& font);
    static RichFont headingFont(const RichFont& base, int level);

private:
    struct Block {
        MarkdownParsing::Kind kind;
        double topGap = 0;
        QPointer<QWidget> view;
    };

    QWidget* makeView(const MarkdownParsing::MDBlockItem& item);
    void rebuild();

    QString m_raw;
    RichFont m_font;
    QColor m_color;
    QVBoxLayout* m_layout = nullptr;
    QList<QString> m_order;
    QHash<QString, Block> m_blocks;
};

} // namespace wyvra
