#pragma once

#include "Wyvra/ink/Drawing.h"

#include <QImage>
#include <QLineF>
#include <QPolygonF>
#include <QUndoStack>
#include <QWidget>

#include <optional>

namespace wyvra {

// What a press on the canvas does.
struct InkTool {
    enum class Kind {
        inking,       // lays down a stroke of `ink`, `color` and `width`
        vectorEraser, // removes every stroke it touches
        bitmapEraser, // rubs out what it passes over; a stroke cut through becomes several
        lasso,        // selects the strokes it encircles; they are then moved or deleted
    };
    Kind kind = Kind::inking;
    InkType ink = InkType::pen;
    QColor color = Qt::black;
    double width = 5; // points: the stroke's width at nominal pressure, or the eraser's

    static InkTool pen(const QColor& color, double width) { return {Kind::inking, InkType::pen, color, width}; }
    static InkTool eraser(bool bitmap, double width)
    {
        return {bitmap ? Kind::bitmapEraser : Kind::vectorEraser, InkType::pen, Qt::black, width};
    }
    static InkTool lasso() { return {Kind::lasso, InkType::pen, Qt::black, 0}; }
    friend bool operator==(const InkTool&, const InkTool&) = default;
};

// A straight edge over a canvas (a ruler's side): a stroke begun within `reach` of it is drawn
// along it, on the side `outward` points to, its ink just touching the edge.
struct StraightEdge {
    QLineF line;
    QPointF outward; // unit normal, away from the ruler
    friend bool operator==(const StraightEdge&, const StraightEdge&) = default;
};

// The drawing surface: a transparent widget that neither scrolls nor zooms, drawn on with a tablet
// (pressure and tilt) or the mouse. Every change is one step of the canvas's own undo stack, so
// undoing in one canvas never touches another. Main thread only.
class InkCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit InkCanvas(QWidget* parent = nullptr);
    ~InkCanvas() override;

    const Drawing& drawing() const { return m_drawing; }
    // Shows another drawing; not an undo step.
    void setDrawing(const Drawing& drawing);

    const InkTool& tool() const { return m_tool; }
    void setTool(const InkTool& tool);

    // Dark paper shows the ink with its lightness turned over (black ink reads white); the drawing
    // and the tool keep the colours they are stored in.
    bool isOnDarkPaper() const { return m_darkPaper; }
    void setOnDarkPaper(bool dark);

    // Edges strokes snap to (none: free hand).
    static constexpr double snapReach = 24;
    const QList<StraightEdge>& straightEdges() const { return m_edges; }
    void setStraightEdges(QList<StraightEdge> edges);
    // Where a stroke point lands: on the edge the stroke snapped to, else where it was drawn.
    QPointF snapped(QPointF position) const;

    // Whether the canvas takes input at all.
    bool isInteractive() const { return m_interactive; }
    void setInteractive(bool interactive);

    QUndoStack* undoStack() { return &m_undo; }

    // The strokes the lasso holds, by index.
    const QList<int>& selection() const { return m_selection; }
    void deleteSelection();

    // Replaces the drawing as one undo step (used by the canvas's own gestures and its owners).
    void commit(const Drawing& after, const QString& text);

Q_SIGNALS:
    // After every change of the drawing (a stroke, an erasure, undo, redo, setDrawing).
    void drawingChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class DrawingEdit;
    struct Sample {
        QPointF position;
        double force = 1;
        double azimuth = 0;
        double altitude = 0;
        quint64 timestamp = 0; // ms
    };
    void begin(const Sample& sample);
    void extend(const Sample& sample);
    void end();
    void applyEdit(const Drawing& drawing);
    void showDrawing(const Drawing& drawing);
    void eraseAt(QPointF position);
    void selectInside(const QPolygonF& lasso);
    QRectF selectionBounds() const;
    InkPoint pointOf(const Sample& sample) const;
    void ensureLayers();

    Drawing m_drawing;
    InkTool m_tool;
    bool m_interactive = true;
    bool m_darkPaper = false;
    QList<StraightEdge> m_edges;
    std::optional<StraightEdge> m_snapEdge; // of the stroke under way
    QUndoStack m_undo;

    // The gesture under way.
    enum class Gesture { none, inking, erasing, lassoing, moving };
    Gesture m_gesture = Gesture::none;
    bool m_fromTablet = false;
    quint64 m_startTime = 0;
    QList<InkPoint> m_samples;
    Drawing m_before;
    QPolygonF m_lasso;
    QPointF m_moveFrom;
    QList<int> m_selection;

    // The committed strokes, drawn once, and the stroke being drawn, drawn piece by piece.
    QImage m_base;
    bool m_baseDirty = true;
    QImage m_live;
};

} // namespace wyvra
