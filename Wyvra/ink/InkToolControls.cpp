/*
 * Draws the round tool buttons and colour swatches of an ink tool bar, gives a canvas its own undo
 * keys and keeps a row of tools usable in a narrow bar. The swatch row paints and takes clicks
 * through the same swatchRect, so what is drawn and what is hit stay together. The tool strip
 * refits when it or its row changes size or layout: fit closes the gaps first, then sizeHint tells
 * from the result whether a scroll bar needs extra height.
 */
#include "Wyvra/ink/InkToolControls.h"

#include "Wyvra/ink/InkCanvas.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QPainter>

namespace wyvra {

DrawToolButton::DrawToolButton(const QString& symbol, int diameter, double faintOpacity, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_diameter(diameter)
    , m_faint(faintOpacity)
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    // Tab gives the button focus but a click does not, so a canvas that has the keyboard keeps it,
    // and its undo keys, while tools are chosen by mouse.
    setFocusPolicy(Qt::TabFocus);
}

void DrawToolButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void DrawToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_selected ? accent : withOpacity(accent, m_faint));
    painter.drawEllipse(QRectF(rect()));
    const QRectF glyph(QPointF(0, 0), QSizeF(16, 16));
    paintSymbol(painter, glyph.translated(QRectF(rect()).center() - glyph.center()), m_symbol,
                m_selected ? QColor(Qt::white) : accent);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(accent, 1.5));
        // The pen is centred on the outline, so an inset of half its 1.5 width keeps the whole
        // ring inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

SwatchRow::SwatchRow(QList<QColor> swatches, QWidget* parent)
    : QWidget(parent)
    , m_swatches(std::move(swatches))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwatchRow::setSwatches(QList<QColor> swatches)
{
    m_swatches = std::move(swatches);
    // The size hint depends on the number of swatches, so the layout must ask for it again.
    updateGeometry();
    update();
}

void SwatchRow::setCurrent(const QColor& color)
{
    m_current = color;
    update();
}

void SwatchRow::setFollowsDarkPaper(bool follows)
{
    m_followsDarkPaper = follows;
    update();
}

QColor SwatchRow::shownColor(int index) const
{
    // value() gives a default, invalid colour for an index out of range, where operator[] would
    // assert or read past the end.
    const QColor color = m_swatches.value(index);
    return m_followsDarkPaper && ui::ColorScheme::shared().isDark() ? Drawing::onDarkPaper(color) : color;
}

// Compares the stored colours, not the shown ones, at eight bits per channel with alpha included;
// equal swatches are all ringed.
QList<int> SwatchRow::ringed() const
{
    QList<int> out;
    for (int i = 0; i < m_swatches.size(); ++i)
        if (m_swatches[i].rgba() == m_current.rgba())
            out.append(i);
    return out;
}

// Swatches start 36 points apart: index 2 begins at 4 + 2 * 36 = 76.
QRect SwatchRow::swatchRect(int index) const
{
    // Room for the ring around the first and last swatch.
    return {4 + index * (diameter + spacing), 4, diameter, diameter};
}

QSize SwatchRow::sizeHint() const
{
    // Five swatches give 8 + 130 + 40 = 178 by 34. The max keeps an empty row 8 wide; without it
    // the width would be -2.
    const int count = int(m_swatches.size());
    return {8 + count * diameter + std::max(0, count - 1) * spacing, diameter + 8};
}

void SwatchRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colours = ui::SystemColors::current();
    const QList<int> rings = ringed();
    const double edge = ui::ColorScheme::shared().isDark() ? 0.45 : 0.15;
    for (int i = 0; i < m_swatches.size(); ++i) {
        const QRectF box = swatchRect(i);
        painter.setPen(QPen(withOpacity(colours.label, edge), 1));
        painter.setBrush(shownColor(i));
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        if (rings.contains(i)) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(BrandTheme::accent(), 2));
            // The outline runs 2 points outside the swatch, so the 2-point pen covers 1 to 3
            // points outside: a gap of one point remains, and the ring stays within the 4-point
            // margin.
            painter.drawEllipse(box.adjusted(-3, -3, 3, 3).adjusted(1, 1, -1, -1));
        }
    }
}

void SwatchRow::mouseReleaseEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_swatches.size(); ++i)
        if (swatchRect(i).adjusted(-4, -4, 4, 4).contains(event->position().toPoint())) {
            // The stored colour is sent, not the one shown on dark paper.
            Q_EMIT chosen(m_swatches[i]);
            return;
        }
}

namespace {

class UndoKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* canvas = qobject_cast<InkCanvas*>(watched);
        if (!canvas || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        // Ctrl+Shift+Z whatever the platform's own redo keys are.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool redo = key->matches(QKeySequence::Redo)
            || (key->key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
        if (!undo && !redo)
            return false;
        // Accepting a ShortcutOverride makes Qt deliver the key as a KeyPress instead of firing a
        // shortcut. The undo waits for that KeyPress, so one press acts once.
        event->accept();
        if (event->type() == QEvent::KeyPress && canvas->isInteractive()) {
            if (undo)
                canvas->undoStack()->undo();
            else
                canvas->undoStack()->redo();
        }
        // The KeyPress is consumed even when the canvas is not interactive and nothing was undone;
        // the override still goes on to the canvas.
        return event->type() == QEvent::KeyPress;
    }
};

} // namespace

// The filter is a child of the canvas and goes with it; a null canvas is ignored.
void takeUndoKeys(InkCanvas* canvas)
{
    if (canvas)
        canvas->installEventFilter(new UndoKeys(canvas));
}

// The row must already hold its tools, because its height is fixed here once from its size hint.
// The scroll area then owns the row.
ToolStrip::ToolStrip(QWidget* row, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"));
    row->setAutoFillBackground(false);
    // The row's tools have fixed sizes: the row is exactly as tall as they need.
    row->setFixedHeight(row->sizeHint().height());
    setWidget(row);
    row->installEventFilter(this);
    fit();
}

bool ToolStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fit();
    // QScrollArea watches its widget too, to keep the scroll bars right, so the event is passed
    // on.
    return QScrollArea::eventFilter(watched, event);
}

QSize ToolStrip::sizeHint() const
{
    const QSize row = widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize();
    const bool scrolls = widget() && row.width() > viewport()->width() && viewport()->width() > 0;
    return {row.width(), row.height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0)};
}

QSize ToolStrip::minimumSizeHint() const
{
    // A width of 0 lets the bar become narrower than its tools; otherwise the row would hold the
    // bar open and never scroll.
    return {0, sizeHint().height()};
}

void ToolStrip::fit()
{
    // Changing the spacing can bring layout events back here before the new gaps are settled.
    if (m_fitting)
        return;
    m_fitting = true;
    if (auto* row = widget() ? qobject_cast<QBoxLayout*>(widget()->layout()) : nullptr) {
        if (m_spacing < 0)
            m_spacing = row->spacing();
        const int gaps = std::max(1, row->count() - 1);
        // Measure with the original gaps each time, so they open again when the bar widens.
        row->setSpacing(m_spacing);
        const int natural = row->sizeHint().width();
        const int room = viewport()->width() > 0 ? viewport()->width() : width();
        // The division rounds up so the gaps save enough: 10 points too many over 4 gaps takes (10
        // + 3) / 4 = 3 from each, 12 in all.
        if (natural > room && room > 0)
            row->setSpacing(std::max(4, m_spacing - (natural - room + gaps - 1) / gaps));
        row->invalidate();
    }
    m_fitting = false;
    const int height = sizeHint().height();
    // Setting the height resizes the strip and runs fit again; the check ends that, as the height
    // does not change the width.
    if (height != this->height())
        setFixedHeight(height);
}

void ToolStrip::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fit();
}

void ToolStrip::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    // A usual wheel notch of 120 moves 60 pixels, and setValue clamps at both ends.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    event->accept();
}

} // namespace wyvra
