#include "Wyvra/ink/PencilCanvasController.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/ColorScheme.h"

#include <QMetaObject>
#include <QPointer>

namespace wyvra {

PencilCanvasController::PencilCanvasController(QObject* parent)
    : QObject(parent)
{
}

void PencilCanvasController::setDrawing(const Drawing& drawing)
{
    m_drawing = drawing;
    Q_EMIT drawingChanged();
}

InkCanvas* PencilCanvasController::makeCanvas(const CanvasOptions& options, QWidget* parent)
{
    auto* canvas = new InkCanvas(parent);
    canvas->setInteractive(options.interactive);
    canvas->setTool(InkTool::pen(Qt::black, 5));
    canvas->setDrawing(m_drawing);
    if (!options.pinsLightAppearance)
        ui::followAppearance(canvas, [canvas] { canvas->setOnDarkPaper(ui::ColorScheme::shared().isDark()); });
    // The change is read at once and stored one turn later, so observers of the controller never
    // run inside the canvas's own report.
    connect(canvas, &InkCanvas::drawingChanged, this, [this, canvas] {
        QMetaObject::invokeMethod(this, [this, drawing = canvas->drawing()] { setDrawing(drawing); }, Qt::QueuedConnection);
    });
    m_canvas = canvas;
    return canvas;
}

void PencilCanvasController::updateCanvas(InkCanvas* canvas, const CanvasOptions& options)
{
    canvas->setInteractive(options.interactive);
    if (m_canvas != canvas)
        m_canvas = canvas;
}

} // namespace wyvra
