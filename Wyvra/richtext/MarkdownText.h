#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownLayout.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace wyvra {

// Shows a markdown text (an answer that may still be arriving): headings, paragraphs, list items,
// quotes, tables, code cards and dividers, painted by one MarkdownLayout rather than a widget per
// block, so a long answer costs a layout per width and nothing per block view. Setting a longer
// text of the same answer re-lays out only the blocks that changed. The text can be selected and
// copied; links open in the browser, a code card's button copies its code.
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

    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static RichFont bodyFont();
    // The inline-styled text of a block, memoised by font size, traits and text.
    static AttributedText styledText(const QString& text, const RichFont& font);
    static RichFont headingFont(const RichFont& base, int level);

    const MarkdownLayout& layout() const { return m_layout; }

Q_SIGNALS:
    void linkActivated(const QString& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void restyle();
    qreal firstSight() const;
    int layOutAt(int width, qreal bottom) const;
    void layOutThrough(qreal bottom) const;
    int estimatedHeight(int width) const;
    void copySelection() const;

    QString m_raw;
    RichFont m_font;
    QColor m_color;
    // Laid out lazily by the const size queries.
    mutable MarkdownLayout m_layout;
    mutable QHash<int, int> m_heights;
    mutable int m_laidWidth = 0;
    mutable bool m_estimated = false; // a height was guessed before the first layout
    // A long text shown before its first layout is guessed for one turn: the first width it is
    // asked at is seldom the one it keeps.
    mutable bool m_guessing = false;
    mutable bool m_guessed = false;
    std::optional<MarkdownLayout::Selection> m_selection;
    std::optional<MarkdownLayout::Position> m_anchor;
    std::optional<QString> m_pressedLink;
    QTimer m_copiedTimer;
    QTimer m_layoutStep;
};

} // namespace wyvra
