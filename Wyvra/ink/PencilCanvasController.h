#pragma once

#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ink/InkCanvas.h"

#include <QObject>
#include <QPointer>

namespace wyvra {

// The owner's handle on one drawing surface: the last drawing the canvas reported, and the live
// canvas while there is one. It outlives its canvases: a canvas made later starts from `drawing`.
// Owners read, replace, undo and choose tools on `canvasView()` directly. Main thread only.
class PencilCanvasController final : public QObject {
    Q_OBJECT
public:
    struct CanvasOptions {
        bool interactive = true;
        // A canvas that pins the light look shows ink as stored whatever the scheme; otherwise it
        // follows the scheme onto dark paper.
        bool pinsLightAppearance = false;
        // Kept for the callers' sake: every canvas keeps an undo history of its own.
        bool ownsUndoHistory = true;
    };

    explicit PencilCanvasController(QObject* parent = nullptr);

    // The last drawing the canvas reported; it trails the canvas by one turn of the event loop.
    // Writing it does not redraw a live canvas; it is where the next canvas starts.
    const Drawing& drawing() const { return m_drawing; }
    void setDrawing(const Drawing& drawing);
    InkCanvas* canvasView() const { return m_canvas.data(); }

    // Makes a canvas for this controller: a pen of black at 5 points, the controller's drawing.
    InkCanvas* makeCanvas(const CanvasOptions& options, QWidget* parent = nullptr);
    // Takes changed inputs without remaking the canvas (the drawing, tool and history stay).
    void updateCanvas(InkCanvas* canvas, const CanvasOptions& options);

Q_SIGNALS:
    void drawingChanged();

private:
    Drawing m_drawing;
    QPointer<InkCanvas> m_canvas;
};

} // namespace wyvra
