#pragma once

#include "Wyvra/richtext/MarkdownParsing.h"

#include <QWidget>

class QScrollArea;

namespace wyvra {

// A markdown table in a bordered grid, painted (no widget per cell). Columns share the width when each gets at least 132
// points; otherwise the grid scrolls sideways with 132-point columns.
class MarkdownTableView final : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownTableView(MarkdownParsing::MDTable table, QWidget* parent = nullptr);

    static constexpr double columnWidth = 132;
    double available() const { return m_available; }
    bool fits() const;
    // Records the width offered to the table; changes under half a point are ignored.
    void offerWidth(double width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class GridView;
    void rebuild();
    QWidget* makeGrid();

    MarkdownParsing::MDTable m_table;
    double m_available = 0;
    bool m_builtFitting = false;
    QWidget* m_content = nullptr;
};

} // namespace wyvra
