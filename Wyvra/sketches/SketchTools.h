#pragma once

#include "Wyvra/ink/PencilCanvasController.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPolygonF>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractButton;
class QSlider;

namespace wyvra {

class ColorWell;
class DrawToolButton;
class SwatchRow;

// The drawing tools of a sketch, in the toolbar's order.
enum class SketchToolKind { pen, marker, pencil, eraserVector, eraserBitmap, lasso };
inline constexpr std::array allSketchToolKinds{SketchToolKind::pen,          SketchToolKind::marker,
                                               SketchToolKind::pencil,       SketchToolKind::eraserVector,
                                               SketchToolKind::eraserBitmap, SketchToolKind::lasso};
QString rawValue(SketchToolKind kind);
std::optional<SketchToolKind> sketchToolKindFromRawValue(const QString& raw);
QString label(SketchToolKind kind);
QString icon(SketchToolKind kind);
bool isEraser(SketchToolKind kind);

// A straight edge over the canvas: drag it to move it, turn the wheel over it to turn it. While it
// shows, strokes begun beside one of its long sides are drawn straight along that side.
class SketchRuler final : public QWidget {
    Q_OBJECT
public:
    explicit SketchRuler(InkCanvas* canvas);
    double angle() const { return m_angle; }
    QPointF centre() const { return m_centre; }
    void setPlacement(QPointF centre, double angleDegrees);
    // Its two long sides, each with the normal pointing away from it.
    QList<StraightEdge> edges() const;
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPolygonF shape() const;
    void fit();
    void lendEdges();

    QPointF m_centre;
    double m_angle = 0;
    QPointF m_grab;
    bool m_placed = false;
};

// The tools of one open sketch editor: the kind, the ink colour and the two widths, and the ruler.
// Changes reach the canvas only through applyTool (the ruler at once). It holds the canvas's
// controller weakly. Main thread only.
class SketchToolState final : public QObject {
    Q_OBJECT
public:
    static constexpr std::pair<double, double> strokeRange{1, 24};
    static constexpr std::pair<double, double> eraserRange{8, 60};

    SketchToolKind toolKind = SketchToolKind::pen;
    QColor color = Qt::black;
    double strokeWidth = 6;
    double eraserWidth = 20;
    QPointer<PencilCanvasController> canvasController;

    bool rulerActive() const { return m_rulerActive; }
    void setRulerActive(bool active);
    // The canvas tool the state describes, and installing it on the canvas (when there is one).
    InkTool tool() const;
    void applyTool();
    // The ruler over the canvas, or nothing.
    static SketchRuler* rulerOf(InkCanvas* canvas);

Q_SIGNALS:
    void changed();

private:
    bool m_rulerActive = false;
};

// The sketch editor's two-row bar: the six tools and the ruler, undo and redo; then the swatches,
// a colour picker with opacity and the width of the current tool.
class SketchToolbar final : public QWidget {
    Q_OBJECT
public:
    SketchToolbar(SketchToolState* toolState, PencilCanvasController* inkController, QWidget* parent = nullptr);

    // Black, "3C3C43", white, "FF3B30", "007AFF", "34C759", "FF9500" and the accent of the theme
    // (read once, when the bar is made).
    static QList<QColor> defaultSwatches();
    const QList<QColor>& swatches() const { return m_swatches; }

    // The controls' actions, for the buttons and for tests.
    void chooseKind(SketchToolKind kind);
    void chooseColor(const QColor& color);
    void setWidth(double width);
    void toggleRuler();
    void undo();
    void redo();
    std::pair<double, double> widthRange() const;
    double shownWidth() const;
    void refresh();

    SwatchRow* swatchRow() const { return m_swatchRow; }
    QSlider* slider() const { return m_slider; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    QPointer<SketchToolState> m_state;
    QPointer<PencilCanvasController> m_controller;
    QList<QColor> m_swatches;
    QList<DrawToolButton*> m_kindButtons;
    DrawToolButton* m_rulerButton = nullptr;
    QList<QAbstractButton*> m_historyButtons;
    SwatchRow* m_swatchRow = nullptr;
    ColorWell* m_well = nullptr;
    QSlider* m_slider = nullptr;
    bool m_refreshing = false;
};

} // namespace wyvra
