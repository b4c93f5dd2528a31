#pragma once

#include "Wyvra/github/GithubDiff.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <vector>

class QScrollBar;

namespace wyvra {

// One file's unified diff, line by line: added, removed and hunk-header rows tinted, each finding
// as a bubble under the rows of its line and the ones that fit no shown line listed after the diff
// under "Other findings". Rows scroll sideways together (each as wide as its text); bubbles wrap at
// the view's width. Painted, not built from widgets: only the rows in sight are drawn, so a diff
// of tens of thousands of lines opens and scrolls like a plain text view. Its height follows its
// width (heightForWidth); the review page scrolls it. No syntax colouring: the one well-kept
// library for it that Debian carries (KSyntaxHighlighting) is built for Qt 5 only.
class DiffView final : public QWidget {
    Q_OBJECT
public:
    using Finding = github::Finding;

    DiffView(QString patch, QList<Finding> findings, QWidget* parent = nullptr);

    const std::vector<github::DiffLine>& lines() const { return m_lines; }
    const github::FindingPlacement& placement() const { return m_placement; }
    const QString& patch() const { return m_patch; }

    // Where row `row` and the bubbles of finding `index` lie, in the view's coordinates at its
    // present width (before sideways scrolling); empty when not drawn.
    QRectF rowRect(qsizetype row) const;
    QList<QRectF> bubbleRects(qsizetype index) const;
    bool showsOtherFindings() const { return !m_placement.others.empty(); }
    QScrollBar* sidewaysBar() const { return m_bar; }

    // "Nit" for "nit", "Security" for "SECURITY": each word's first letter upper case.
    static QString severityLabel(const QString& severity);
    static QString severitySymbol(const QString& severity);
    static QColor severityColor(const QString& severity);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Layout {
        int width = -1;
        std::vector<qreal> rowTop;       // per row, then one past the last
        std::vector<qreal> bubbleHeight; // per finding, at this width
        qreal rowsHeight = 0;            // the rows part, without its bar
        qreal barHeight = 0;
        qreal othersHeight = 0;
        qreal total = 0;
    };
    void layOut(int width) const;
    const Layout& layoutFor(int width) const;
    void measureRows();
    qreal bubbleWidth(int width) const;
    qreal bubbleHeightAt(const Finding& finding, qreal width) const;
    void paintBubble(QPainter& painter, const Finding& finding, const QRectF& outer) const;
    QString shownText(const github::DiffLine& line) const;

    QString m_patch;
    QList<Finding> m_findings;
    std::vector<github::DiffLine> m_lines;
    github::FindingPlacement m_placement;
    std::vector<qreal> m_rowWidth; // each row's text width, its insets included
    qreal m_widest = 0;
    qreal m_lineHeight = 0;
    mutable Layout m_layout;
    // Bubble heights by bubble width: a layout asks for several widths while it settles, and
    // measuring every message again for each would cost more than the rows.
    mutable std::vector<std::pair<int, std::vector<qreal>>> m_bubbleHeights;
    QScrollBar* m_bar;
};

} // namespace wyvra
