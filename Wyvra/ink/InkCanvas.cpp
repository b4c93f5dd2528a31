/*
 * Turns mouse and tablet events into strokes, erasures, lasso selections and moves on a drawing.
 * An event becomes a Sample that goes through begin(), extend() and end(), and the last two act on
 * the gesture that begin() chose. A finished change is pushed as a DrawingEdit with the whole
 * drawing before and after it; QUndoStack::push() runs redo(), so applyEdit() is where the result
 * is installed and announced. Painting stacks a base image of the committed strokes, redrawn when
 * marked dirty, and a live image of the stroke being drawn. The selection is a list of stroke
 * indices, so it has to go when the drawing's strokes are renumbered.
 */
#include "Wyvra/ink/InkCanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabletEvent>
#include <QUndoCommand>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace wyvra {

// One change of a canvas's drawing: the drawing before and after it.
class DrawingEdit final : public QUndoCommand {
public:
    DrawingEdit(InkCanvas* canvas, Drawing before, Drawing after, const QString& text)
        : QUndoCommand(text)
        , m_canvas(canvas)
        , m_before(std::move(before))
        , m_after(std::move(after))
    {
    }
    // Both directions put a whole drawing back instead of reversing single steps.
    // QUndoStack::push() calls redo() once, so pushing the command is what applies the change.
    void undo() override { m_canvas->applyEdit(m_before); }
    void redo() override { m_canvas->applyEdit(m_after); }

private:
    // Not owned: the canvas owns the undo stack and with it the commands, and empties the stack in
    // its destructor.
    InkCanvas* m_canvas;
    Drawing m_before;
    Drawing m_after;
};

namespace {

constexpr double eraseStep = 0.1; // of the path's parameter, where the bitmap eraser looks

QColor liveColor(const InkTool& tool, bool darkPaper)
{
    QColor color = darkPaper ? Drawing::onDarkPaper(tool.color) : tool.color;
    if (tool.ink == InkType::marker)
        color.setAlphaF(color.alphaF() * 0.5f);
    else if (tool.ink == InkType::pencil)
        color.setAlphaF(color.alphaF() * 0.85f);
    return color;
}

// The control points' box after the transform, widened by the widest point: nothing of the stroke
// lies outside it.
QRectF roughBounds(const Stroke& stroke)
{
    double left = 0, top = 0, right = 0, bottom = 0, widest = 0;
    bool any = false;
    for (const InkPoint& point : stroke.points) {
        const QPointF p = stroke.transform.map(point.location);
        widest = std::max(widest, point.size.width());
        // The first point sets all four sides; starting from the zeros above would pull the origin
        // into the box.
        if (!any) {
            left = right = p.x(), top = bottom = p.y(), any = true;
            continue;
        }
        left = std::min(left, p.x()), right = std::max(right, p.x());
        top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
    }
    // The B-spline stays within its control points' hull, ends mirrored included.
    const double margin = widest * std::sqrt(std::abs(stroke.transform.determinant())) + (right - left + bottom - top) * 0.1;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-margin, -margin, margin, margin);
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

InkCanvas::InkCanvas(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TabletTracking, false);
    setAutoFillBackground(false);
    // Without focus on click, Delete and Backspace would not reach keyPressEvent().
    setFocusPolicy(Qt::ClickFocus);
}

InkCanvas::~InkCanvas()
{
    // The commands point back at this canvas.
    m_undo.clear();
}

void InkCanvas::setDrawing(const Drawing& drawing)
{
    m_gesture = Gesture::none;
    m_selection.clear();
    showDrawing(drawing);
    Q_EMIT drawingChanged();
}

void InkCanvas::setTool(const InkTool& tool)
{
    m_tool = tool;
    if (tool.kind != InkTool::Kind::lasso && !m_selection.isEmpty()) {
        m_selection.clear();
        update();
    }
}

void InkCanvas::setOnDarkPaper(bool dark)
{
    if (dark == m_darkPaper)
        return;
    m_darkPaper = dark;
    m_baseDirty = true;
    update();
}

void InkCanvas::setStraightEdges(QList<StraightEdge> edges)
{
    // A stroke under way keeps the edge that begin() copied; the new ones count from the next
    // stroke on.
    m_edges = std::move(edges);
}

namespace {

// The nearest point of a segment, and how far the point is from it.
std::pair<QPointF, double> nearestOn(const QLineF& line, QPointF point)
{
    const QPointF d = line.p2() - line.p1();
    const double length2 = QPointF::dotProduct(d, d);
    // The projection is clamped to the segment: for (0,0)-(10,0) and the point (15,5) it is 150 /
    // 100, cut to 1, so the nearest point is (10,0). A segment without length gives its first
    // point instead of a division by zero.
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(point - line.p1(), d) / length2, 0.0, 1.0) : 0.0;
    const QPointF at = line.p1() + t * d;
    return {at, std::hypot(point.x() - at.x(), point.y() - at.y())};
}

} // namespace

QPointF InkCanvas::snapped(QPointF position) const
{
    if (!m_snapEdge)
        return position;
    // The path runs half the tool's width away from the edge, so the ink and not its centre line
    // meets it: with width 6 the points lie 3 out along the normal.
    return nearestOn(m_snapEdge->line, position).first + m_snapEdge->outward * (m_tool.width / 2);
}

void InkCanvas::setInteractive(bool interactive)
{
    m_interactive = interactive;
    if (!interactive)
        m_gesture = Gesture::none;
}

void InkCanvas::commit(const Drawing& after, const QString& text)
{
    // An edit that changes nothing leaves no step on the stack. Otherwise m_drawing is not set
    // here: the push runs redo(), which does it through applyEdit().
    if (after == m_drawing)
        return;
    m_undo.push(new DrawingEdit(this, m_drawing, after, text));
}

void InkCanvas::applyEdit(const Drawing& drawing)
{
    // The indices belong to the drawing that is being replaced and may name other strokes in the
    // new one.
    m_selection.clear();
    showDrawing(drawing);
    Q_EMIT drawingChanged();
}

void InkCanvas::showDrawing(const Drawing& drawing)
{
    // Emits no signal, so a rub or a drag can show its intermediate states; drawingChanged follows
    // when the finished edit is pushed.
    m_drawing = drawing;
    m_baseDirty = true;
    update();
}

void InkCanvas::deleteSelection()
{
    if (m_selection.isEmpty())
        return;
    Drawing after;
    for (int i = 0; i < m_drawing.strokeCount(); ++i)
        if (!m_selection.contains(i))
            after.strokes.append(m_drawing.strokes[i]);
    commit(after, tr("Delete"));
}

void InkCanvas::ensureLayers()
{
    const qreal dpr = devicePixelRatioF();
    // The layers are kept in device pixels, so a widget of 300 by 200 at a ratio of 1.5 gets
    // images of 450 by 300. One pixel is the least, as QPainter cannot paint on an empty image.
    const QSize pixels = (QSizeF(size()) * dpr).toSize().expandedTo(QSize(1, 1));
    if (m_base.size() != pixels || m_base.devicePixelRatio() != dpr) {
        m_base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_base.setDevicePixelRatio(dpr);
        m_live = m_base;
        m_live.fill(Qt::transparent);
        m_baseDirty = true;
    }
    if (m_baseDirty) {
        m_base.fill(Qt::transparent);
        QPainter painter(&m_base);
        (m_darkPaper ? m_drawing.onDarkPaper() : m_drawing).paint(painter);
        m_baseDirty = false;
    }
}

void InkCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_baseDirty = true;
}

void InkCanvas::paintEvent(QPaintEvent*)
{
    ensureLayers();
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_base);
    // The live layer counts during the gesture alone, so end() need not wipe it; begin() does so
    // before the next stroke.
    if (m_gesture == Gesture::inking)
        painter.drawImage(QPointF(0, 0), m_live);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen dashed(QColor(0, 122, 255), 1, Qt::DashLine);
    if (m_gesture == Gesture::lassoing && m_lasso.size() > 1) {
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(m_lasso);
    }
    if (!m_selection.isEmpty()) {
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(selectionBounds().adjusted(-4, -4, 4, 4));
    }
}

InkPoint InkCanvas::pointOf(const Sample& sample) const
{
    InkPoint point;
    point.location = sample.position;
    const double elapsed = sample.timestamp >= m_startTime ? double(sample.timestamp - m_startTime) / 1000 : 0;
    // Times are seconds since the press and never run backwards: an event stamped earlier than the
    // last sample takes that sample's time. The first sample is at 0.
    point.timeOffset = m_samples.isEmpty() ? 0 : std::max(m_samples.back().timeOffset, elapsed);
    point.force = sample.force;
    point.size = QSizeF(m_tool.width * sample.force, m_tool.width * sample.force);
    point.azimuth = sample.azimuth;
    point.altitude = sample.altitude;
    return point;
}

void InkCanvas::begin(const Sample& sample)
{
    m_startTime = sample.timestamp;
    m_samples.clear();
    switch (m_tool.kind) {
    case InkTool::Kind::inking: {
        m_gesture = Gesture::inking;
        // The live layer may not exist yet, or may still have an old size, when no paint came
        // before this press.
        ensureLayers();
        m_live.fill(Qt::transparent);
        // Begun beside an edge, on its outer side: the whole stroke follows it.
        m_snapEdge.reset();
        double nearest = snapReach;
        for (const StraightEdge& edge : std::as_const(m_edges)) {
            const auto [at, away] = nearestOn(edge.line, sample.position);
            // Each edge that is accepted lowers the limit, so the closest one wins, and of two
            // equally close the later one. The -1 lets a press up to one unit on the inner side
            // still count as outside.
            if (away <= nearest && QPointF::dotProduct(sample.position - at, edge.outward) >= -1) {
                nearest = away;
                m_snapEdge = edge;
            }
        }
        Sample first = sample;
        first.position = snapped(sample.position);
        m_samples.append(pointOf(first));
        break;
    }
    case InkTool::Kind::vectorEraser:
    case InkTool::Kind::bitmapEraser:
        m_gesture = Gesture::erasing;
        // Kept from the press on, so that the whole rub becomes one undo step however many moves
        // it takes.
        m_before = m_drawing;
        eraseAt(sample.position);
        break;
    case InkTool::Kind::lasso:
        if (!m_selection.isEmpty() && selectionBounds().adjusted(-4, -4, 4, 4).contains(sample.position)) {
            m_gesture = Gesture::moving;
            m_before = m_drawing;
            m_moveFrom = sample.position;
        } else {
            m_gesture = Gesture::lassoing;
            m_selection.clear();
            m_lasso = QPolygonF{sample.position};
        }
        break;
    }
    update();
}

void InkCanvas::extend(const Sample& sample)
{
    switch (m_gesture) {
    case Gesture::none:
        return;
    case Gesture::inking: {
        Sample along = sample;
        along.position = snapped(sample.position);
        const InkPoint point = pointOf(along);
        // A reference into m_samples: it must not be used after the append below, which may move
        // the list's storage.
        const InkPoint& last = m_samples.back();
        if (point.location == last.location)
            return;
        QPainter painter(&m_live);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = point.size.width();
        painter.setPen(QPen(liveColor(m_tool, m_darkPaper), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(last.location, point.location);
        const QRectF dirty = QRectF(last.location, point.location).normalized().adjusted(-width, -width, width, width);
        m_samples.append(point);
        update(dirty.toAlignedRect());
        return;
    }
    case Gesture::erasing:
        eraseAt(sample.position);
        return;
    case Gesture::lassoing:
        m_lasso.append(sample.position);
        update();
        return;
    case Gesture::moving: {
        const QPointF delta = sample.position - m_moveFrom;
        m_moveFrom = sample.position;
        Drawing moved = m_drawing;
        // Qt applies the left factor first, so the shift comes after the stroke's own transform
        // and is in canvas units: a stroke scaled by 2 and dragged by 10 moves 10, not 20.
        for (int i : m_selection)
            moved.strokes[i].transform = moved.strokes[i].transform * QTransform::fromTranslate(delta.x(), delta.y());
        showDrawing(moved);
        return;
    }
    }
}

void InkCanvas::end()
{
    // The gesture is over before anything is pushed, so slots that run on drawingChanged find the
    // canvas idle.
    const Gesture gesture = std::exchange(m_gesture, Gesture::none);
    switch (gesture) {
    case Gesture::none:
        return;
    case Gesture::inking: {
        m_snapEdge.reset();
        Stroke stroke;
        stroke.ink = m_tool.ink;
        stroke.color = m_tool.color;
        stroke.points = Stroke::controlPointsThrough(std::exchange(m_samples, {}));
        // Kept as it will read back from storage, so the canvas and the stored block agree.
        Drawing added = Drawing{{stroke}}.stored();
        // The stored form has no tilt; the canvas keeps the pen's while it shows the stroke.
        if (added.strokeCount() == 1 && added.strokes[0].points.size() == stroke.points.size())
            for (qsizetype i = 0; i < stroke.points.size(); ++i) {
                added.strokes[0].points[i].azimuth = stroke.points[i].azimuth;
                added.strokes[0].points[i].altitude = stroke.points[i].altitude;
            }
        Drawing after = m_drawing;
        after.append(added);
        // Asked before the push, because applyEdit() marks the base dirty. Painting the stroke
        // onto a base that is outdated or missing would not make it complete, so in that case the
        // full redraw stays due.
        const bool painted = !m_baseDirty && !m_base.isNull();
        if (painted) {
            QPainter painter(&m_base);
            (m_darkPaper ? added.onDarkPaper() : added).paint(painter);
        }
        m_undo.push(new DrawingEdit(this, m_drawing, after, tr("Stroke")));
        // The new stroke is on the base layer already: no need to draw every stroke again.
        m_baseDirty = !painted;
        update();
        return;
    }
    case Gesture::erasing: {
        // The bitmap eraser leaves strokes with masks, which are turned into their stored form
        // here; the vector eraser just drops whole strokes, so its result is taken as it is.
        const Drawing after = m_tool.kind == InkTool::Kind::bitmapEraser ? m_drawing.stored() : m_drawing;
        const Drawing before = std::exchange(m_before, {});
        if (after == before) {
            showDrawing(before);
            return;
        }
        m_drawing = before;
        m_undo.push(new DrawingEdit(this, before, after, tr("Erase")));
        return;
    }
    case Gesture::lassoing:
        selectInside(m_lasso);
        m_lasso.clear();
        update();
        return;
    case Gesture::moving: {
        const QList<int> selection = m_selection;
        const Drawing before = std::exchange(m_before, {});
        const Drawing after = m_drawing.stored();
        m_drawing = before;
        if (after != before)
            m_undo.push(new DrawingEdit(this, before, after, tr("Move")));
        // The push has cleared the selection. It comes back if the stored form has as many strokes
        // as before, since otherwise the indices could point at other strokes.
        if (after.strokeCount() == before.strokeCount())
            m_selection = selection;
        update();
        return;
    }
    }
}

void InkCanvas::eraseAt(QPointF position)
{
    const double radius = std::max(0.5, m_tool.width / 2);
    Drawing next;
    bool changed = false;
    for (const Stroke& stroke : m_drawing.strokes) {
        if (!roughBounds(stroke).adjusted(-radius, -radius, radius, radius).contains(position)) {
            next.strokes.append(stroke);
            continue;
        }
        if (m_tool.kind == InkTool::Kind::vectorEraser) {
            bool touched = false;
            // The stroke is hit where the eraser's circle meets the ink: with an eraser of width
            // 20 and ink 6 wide, up to 10 + 3 = 13 from the centre line. One such point is enough
            // to remove all of it.
            for (const ParametricRange& range : stroke.visibleRanges()) {
                for (const InkPoint& point : stroke.renderedPoints(range))
                    if (distance(point.location, position) <= radius + point.size.width() / 2) {
                        touched = true;
                        break;
                    }
                if (touched)
                    break;
            }
            if (touched)
                changed = true;
            else
                next.strokes.append(stroke);
            continue;
        }
        // The bitmap eraser: the parts of the path under the eraser stop showing; each part that
        // is left becomes a stroke of its own.
        const double scale = std::sqrt(std::abs(stroke.transform.determinant()));
        QList<ParametricRange> kept;
        bool erasedAny = false;
        for (const ParametricRange& range : stroke.visibleRanges()) {
            std::optional<double> runStart;
            double previous = range.lower;
            // The last step is cut to the range's end, so the end itself is looked at too: 0 to
            // 0.25 gives 0, 0.1, 0.2 and 0.25.
            for (double t = range.lower;; t = std::min(range.upper, t + eraseStep)) {
                const InkPoint point = stroke.pointAt(t);
                const bool erased = distance(stroke.transform.map(point.location), position)
                    <= radius + point.size.width() * scale / 2;
                if (erased) {
                    erasedAny = true;
                    if (runStart) {
                        // The true border lies between two looks, so the middle is taken: kept at
                        // 0.3 and erased at 0.4 ends the run at 0.35.
                        const double end = t == range.lower ? t : (previous + t) / 2;
                        if (end > *runStart)
                            kept.append({*runStart, end});
                        runStart.reset();
                    }
                } else if (!runStart) {
                    runStart = t == range.lower ? t : (previous + t) / 2;
                }
                previous = t;
                if (t >= range.upper)
                    break;
            }
            // A run still open at the end reaches to the range's upper limit. A stroke of a single
            // point has a range without length, which the comparison would lose, so it is kept
            // apart as 0 to 0.
            if (runStart && range.upper > *runStart)
                kept.append({*runStart, range.upper});
            else if (runStart && stroke.points.size() == 1)
                kept.append({0, 0});
        }
        if (!erasedAny) {
            next.strokes.append(stroke);
            continue;
        }
        changed = true;
        // A piece keeps all the control points and differs in its mask, so the curve that is left
        // does not change shape.
        for (const ParametricRange& range : kept) {
            Stroke piece = stroke;
            piece.mask = QList<ParametricRange>{range};
            next.strokes.append(piece);
        }
    }
    if (changed)
        showDrawing(next);
}

void InkCanvas::selectInside(const QPolygonF& lasso)
{
    m_selection.clear();
    if (lasso.size() < 3)
        return;
    for (int i = 0; i < m_drawing.strokeCount(); ++i) {
        const Stroke& stroke = m_drawing.strokes[i];
        qsizetype inside = 0;
        for (const InkPoint& point : stroke.points)
            inside += lasso.containsPoint(stroke.transform.map(point.location), Qt::OddEvenFill) ? 1 : 0;
        // Half of the control points is enough: 2 of 4 inside selects the stroke, 1 of 4 does not.
        if (!stroke.points.isEmpty() && inside * 2 >= stroke.points.size())
            m_selection.append(i);
    }
}

QRectF InkCanvas::selectionBounds() const
{
    QRectF out;
    for (int i : m_selection) {
        const QRectF b = m_drawing.strokes.value(i).renderBounds();
        out = out.isNull() ? b : out.united(b);
    }
    return out;
}

void InkCanvas::mousePressEvent(QMouseEvent* event)
{
    // While a pen is down, mouse events are left alone, so one movement cannot feed the gesture
    // twice.
    if (!m_interactive || m_fromTablet || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    begin({event->position(), 1, 0, std::numbers::pi / 2, event->timestamp()});
    event->accept();
}

void InkCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_interactive || m_fromTablet || m_gesture == Gesture::none || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    extend({event->position(), 1, 0, std::numbers::pi / 2, event->timestamp()});
    event->accept();
}

void InkCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_interactive || m_fromTablet || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    extend({event->position(), 1, 0, std::numbers::pi / 2, event->timestamp()});
    end();
    event->accept();
}

void InkCanvas::tabletEvent(QTabletEvent* event)
{
    if (!m_interactive) {
        event->ignore();
        return;
    }
    // Pressure 0.5 is the nominal width; tilt gives the pen's direction and how far it leans.
    const double tilt = std::min(90.0, std::hypot(event->xTilt(), event->yTilt()));
    // Full pressure gives force 2 and a feather touch no less than 0.1, so the ink never gets zero
    // width. Tilts of 30 and 40 degrees combine to 50, which leaves an altitude of 40 degrees; the
    // cap at 90 keeps it from going negative.
    const Sample sample{event->position(), std::clamp(event->pressure() * 2, 0.1, 2.0), std::atan2(event->yTilt(), event->xTilt()),
                        (90 - tilt) * std::numbers::pi / 180, event->timestamp()};
    switch (event->type()) {
    case QEvent::TabletPress:
        m_fromTablet = true;
        begin(sample);
        break;
    case QEvent::TabletMove:
        if (m_fromTablet)
            extend(sample);
        break;
    case QEvent::TabletRelease:
        if (m_fromTablet) {
            extend(sample);
            end();
        }
        m_fromTablet = false;
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void InkCanvas::keyPressEvent(QKeyEvent* event)
{
    if (m_interactive && !m_selection.isEmpty() && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        deleteSelection();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace wyvra
