/*
 * Shows one block's ink, either on a live canvas or as a cached picture, and keeps the block's
 * stored ink and height in step with the drawing. Loading decodes the block's text into the
 * controller; a drawing the controller publishes later returns through a queued call to
 * storeDrawing(), which writes the block and measures again. refreshHeight() does the measuring,
 * and heightMayHaveChanged() resizes the widget and tells the page. m_controllerInk records which
 * text matches the controller's drawing, so that painting can skip decoding. The picture cache is
 * shared by all views in the process.
 */
#include "Wyvra/notebooks/NoteBlockViews.h"

#include "Wyvra/ink/InkToolControls.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/SystemColors.h"

#include <QGuiApplication>
#include <QHash>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Pictures of inactive ink blocks, for the whole process; main thread only.
QHash<QString, QImage>& previewCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

} // namespace

NoteInkBlockView::NoteInkBlockView(BlockBinding block, double width, bool isActive, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_block(std::move(block))
    , m_width(width)
    , m_isActive(isActive)
    , m_callbacks(std::move(callbacks))
    , m_controller(std::make_shared<PencilCanvasController>())
{
    setObjectName(u"NoteInkBlockView"_s);
    connect(m_controller.get(), &PencilCanvasController::drawingChanged, this, [this] {
        // The drawing loading put in is the block's own: nothing to write back.
        if (m_loadingInk)
            return;
        // The drawing is copied now and stored on a later turn of the event loop, so by then the
        // controller may hold a newer one; storeDrawing() checks for that. With this view as the
        // context, the call is dropped if the view is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, drawing = m_controller->drawing()] { storeDrawing(drawing); }, Qt::QueuedConnection);
    });
    if (m_isActive)
        placeCanvas();
    setFixedSize(int(std::lround(blockWidth())), int(std::ceil(blockHeight())));
}

// The stored inkHeight gives the block its full size before its ink is decoded: with 300 stored
// and m_liveHeight still 0, the result is 300.
double NoteInkBlockView::blockHeight() const
{
    return std::max({minimumHeight, m_liveHeight, m_block.get().inkHeight});
}

double NoteInkBlockView::blockWidth() const
{
    return std::max(m_width, m_drawingWidth);
}

void NoteInkBlockView::setWidth(double width)
{
    if (std::abs(width - m_width) < 0.01)
        return;
    m_width = width;
    heightMayHaveChanged();
}

void NoteInkBlockView::setActive(bool active)
{
    if (active == m_isActive)
        return;
    m_isActive = active;
    activeChanged(active);
}

// May be called repeatedly: an existing canvas is kept while active. On deactivation deleteLater()
// lets any event the canvas is still handling finish, while clearing m_canvas at once allows a new
// one to be made.
void NoteInkBlockView::placeCanvas()
{
    if (m_isActive && !m_canvas) {
        m_canvas = m_controller->makeCanvas({}, this);
        m_canvas->setObjectName(u"inkCanvas"_s);
        takeUndoKeys(m_canvas);
        m_canvas->setGeometry(rect());
        m_canvas->show();
    } else if (!m_isActive && m_canvas) {
        m_canvas->deleteLater();
        m_canvas = nullptr;
    }
}

void NoteInkBlockView::activeChanged(bool active)
{
    // The canvas comes first so that loadIfNeeded() can hand it the drawing. Clearing m_didLoad
    // makes activation read the block's ink again and announce the controller. Deactivation
    // measures without growOnly, which takes back room left by erased strokes.
    placeCanvas();
    if (active) {
        m_didLoad = false;
        loadIfNeeded();
    } else {
        refreshHeight(false);
    }
    update();
}

void NoteInkBlockView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadIfNeeded();
}

// Each call sizes the view and reports its height, even when the ink is already loaded; the rest
// runs once until activation clears m_didLoad.
void NoteInkBlockView::loadIfNeeded()
{
    const double height = blockHeight();
    m_reportedHeight = height;
    setFixedSize(int(std::lround(blockWidth())), int(std::ceil(height)));
    if (m_callbacks.onHeightChange)
        m_callbacks.onHeightChange(height);
    if (m_didLoad)
        return;
    m_didLoad = true;
    const std::optional<QString> ink = m_block.get().inkData;
    if (const std::optional<Drawing> drawing = Drawing::fromBase64(ink)) {
        // While this is set, the drawingChanged handler returns early, so loading does not write
        // the block's own ink back to it.
        m_loadingInk = true;
        m_controller->setDrawing(*drawing);
        m_loadingInk = false;
        m_controllerInk = ink;
        if (InkCanvas* canvas = m_controller->canvasView())
            canvas->setDrawing(*drawing);
    }
    refreshHeight(true);
    if (m_isActive && m_callbacks.onControllerReady)
        m_callbacks.onControllerReady(m_controller);
}

// Height is the drawing's bottom plus 28, at least 140. With strokes ending at 200 and a stored
// height of 300, growOnly keeps 300, while a full measurement gives 228. Strokes reaching 700 to
// the right ask for a width of 724.
void NoteInkBlockView::refreshHeight(bool growOnly)
{
    const Drawing& drawing = m_controller->canvasView() ? m_controller->canvasView()->drawing() : m_controller->drawing();
    const double content = drawing.isEmpty() ? minimumHeight
                                             : std::max(drawing.bounds().bottom() + spaceBelowDrawing, minimumHeight);
    const double wide = drawing.isEmpty() ? 0 : std::max(0.0, drawing.bounds().right()) + spaceBesideDrawing;
    if (std::abs(wide - m_drawingWidth) > heightTolerance) {
        m_drawingWidth = wide;
        m_widthChanged = true;
    }
    NoteBlock block = m_block.get();
    const double target = growOnly ? std::max({content, m_liveHeight, block.inkHeight}) : content;
    // Both heights must match before the write is skipped. After a first load m_liveHeight is
    // still 0, so the measurement is stored once even if the block already has it.
    if (std::abs(target - block.inkHeight) <= heightTolerance && std::abs(target - m_liveHeight) <= heightTolerance) {
        if (m_widthChanged)
            heightMayHaveChanged();
        return;
    }
    // Both values are set together because blockHeight() takes the larger: lowering just one would
    // leave the block at its old height.
    m_liveHeight = target;
    block.inkHeight = target;
    m_block.setMeasured(block);
    heightMayHaveChanged();
}

void NoteInkBlockView::storeDrawing(const Drawing& drawing)
{
    NoteBlock block = m_block.get();
    block.inkData = drawing.isEmpty() ? std::nullopt : std::optional<QString>(drawing.base64());
    // An older queued drawing must not be recorded as the controller's ink, or paintEvent() would
    // show the controller's newer strokes for the older text.
    if (drawing == m_controller->drawing())
        m_controllerInk = block.inkData;
    m_block.set(block);
    refreshHeight(true);
    update();
}

// The controller is not reloaded here; if the block's ink text has changed, it no longer equals
// m_controllerInk and paintEvent() works from the block's text.
void NoteInkBlockView::blockChanged()
{
    heightMayHaveChanged();
    update();
}

void NoteInkBlockView::heightMayHaveChanged()
{
    const double height = blockHeight();
    // The height is rounded up so that a fractional one is not cut off: 228.3 gives 229 pixels.
    setFixedSize(int(std::lround(blockWidth())), int(std::ceil(height)));
    // A new width is told as a height is: the page lays its blocks out again and takes the width.
    const bool widened = std::exchange(m_widthChanged, false);
    if (std::abs(height - m_reportedHeight) < 0.01 && !widened)
        return;
    m_reportedHeight = height;
    if (m_callbacks.onHeightChange)
        m_callbacks.onHeightChange(height);
}

void NoteInkBlockView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The canvas is in no layout, so it has to be fitted to the view by hand.
    if (m_canvas)
        m_canvas->setGeometry(rect());
}

void NoteInkBlockView::paintEvent(QPaintEvent*)
{
    // The live canvas paints itself, on dark paper as the preview does.
    if (m_isActive)
        return;
    const double height = blockHeight();
    const std::optional<QString> ink = m_block.get().inkData;
    // The drawing loading read is not read from its text again.
    const Drawing* decoded = ink && ink == m_controllerInk ? &m_controller->drawing() : nullptr;
    const double width = blockWidth();
    const QImage image = previewImage(ink, width, height, devicePixelRatioF(), decoded);
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), image);
}

void NoteInkBlockView::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged out of the block before release does not count as a tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (m_callbacks.onTap)
        m_callbacks.onTap();
}

QString NoteInkBlockView::previewKey(const QString& ink, double width, double height, int scheme)
{
    // Sizes are truncated to whole points, so 600.2 and 600.9 wide give the same key.
    return QString::number(qHash(ink)) + u'|' + QString::number(qint64(width)) + u'x' + QString::number(qint64(height))
        + u'|' + QString::number(scheme);
}

QImage NoteInkBlockView::previewImage(const std::optional<QString>& ink, double width, double height, qreal devicePixelRatio,
                                      const Drawing* decoded)
{
    if (!ink || width <= 1 || height <= 1)
        return {};
    const bool dark = ui::ColorScheme::shared().isDark();
    const QString key = previewKey(*ink, width, height, dark ? 2 : 1);
    auto& cache = previewCache();
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // On a cache miss the text is decoded unless the caller passed the drawing. The pointer below
    // may point into this local, which therefore has to outlive the rendering. Unreadable or empty
    // ink returns a null image and is not cached.
    const std::optional<Drawing> read = decoded ? std::nullopt : Drawing::fromBase64(ink);
    const Drawing* drawing = decoded ? decoded : read ? &*read : nullptr;
    if (!drawing || drawing->isEmpty())
        return {};
    const QImage image = (dark ? drawing->onDarkPaper() : *drawing).image(QRectF(0, 0, width, height), devicePixelRatio);
    if (image.isNull())
        return {};
    // With 65 pictures held, the next new one empties the cache and is then its sole entry.
    if (cache.size() >= previewCacheLimit)
        cache.clear();
    cache.insert(key, image);
    return image;
}

int NoteInkBlockView::previewCacheSize()
{
    return int(previewCache().size());
}

void NoteInkBlockView::clearPreviewCache()
{
    previewCache().clear();
}

} // namespace wyvra
