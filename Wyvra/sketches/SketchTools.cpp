/*
 * Turns the user's choices of drawing tool, colour, width and ruler into what the ink canvas works
 * with. The toolbar writes a choice into the shared tool state and calls applyTool, which builds
 * an InkTool and installs it on the canvas; refresh then copies the state back into the controls.
 * The ruler takes another path: the state creates or shows a child widget over the canvas, and
 * that widget lends the canvas its two long sides as straight edges. Toolbar and state reach their
 * targets through weak pointers and do nothing when these are gone.
 */
#include "Wyvra/sketches/SketchTools.h"

#include "Wyvra/ink/InkToolControls.h"
#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/Widgets.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// One tool's fixed strings. The label is kept as untranslated source text and is translated only
// when it is asked for.
struct KindRow {
    SketchToolKind kind;
    const char* raw;
    const char* label;
    const char* icon;
};

// The translation context here has to stay the same as the one label() passes to translate(), or
// the marked texts would not be found.
constexpr KindRow kindRows[] = {
    {SketchToolKind::pen, "pen", QT_TRANSLATE_NOOP("SketchToolbar", "Pen"), "pencil.tip"},
    {SketchToolKind::marker, "marker", QT_TRANSLATE_NOOP("SketchToolbar", "Marker"), "highlighter"},
    {SketchToolKind::pencil, "pencil", QT_TRANSLATE_NOOP("SketchToolbar", "Pencil"), "pencil"},
    {SketchToolKind::eraserVector, "eraserVector", QT_TRANSLATE_NOOP("SketchToolbar", "Erase"), "eraser"},
    {SketchToolKind::eraserBitmap, "eraserBitmap", QT_TRANSLATE_NOOP("SketchToolbar", "Erase Part"), "eraser.line.dashed"},
    {SketchToolKind::lasso, "lasso", QT_TRANSLATE_NOOP("SketchToolbar", "Select"), "lasso"},
};

const KindRow& rowOf(SketchToolKind kind)
{
    for (const KindRow& row : kindRows)
        if (row.kind == kind)
            return row;
    // A kind without a row is treated as the pen, so a new kind needs its own row to get its own
    // name, label and icon.
    return kindRows[0];
}

// QSlider holds whole numbers, so widths are stored in it as hundredths: a width of 6 is slider
// value 600, and value 1250 reads back as 12.5.
constexpr int sliderScale = 100;
constexpr double rulerLength = 900;
constexpr double rulerThickness = 64;

} // namespace

QString rawValue(SketchToolKind kind)
{
    return QString::fromLatin1(rowOf(kind).raw);
}

// The match is exact and case-sensitive, and unknown or empty text gives no value instead of
// falling back to the pen as rowOf does.
std::optional<SketchToolKind> sketchToolKindFromRawValue(const QString& raw)
{
    for (const KindRow& row : kindRows)
        if (raw == QLatin1StringView(row.raw))
            return row.kind;
    return std::nullopt;
}

QString label(SketchToolKind kind)
{
    return QCoreApplication::translate("SketchToolbar", rowOf(kind).label);
}

QString icon(SketchToolKind kind)
{
    return QString::fromLatin1(rowOf(kind).icon);
}

bool isEraser(SketchToolKind kind)
{
    return kind == SketchToolKind::eraserVector || kind == SketchToolKind::eraserBitmap;
}

// --- The ruler

SketchRuler::SketchRuler(InkCanvas* canvas)
    : QWidget(canvas)
{
    // rulerOf finds the ruler by this name, so the two strings must stay equal; otherwise each
    // activation would add another ruler.
    setObjectName(u"sketchRuler"_s);
    setCursor(Qt::SizeAllCursor);
    // The ruler covers the whole canvas and has no layout to resize it, so it watches the canvas
    // for size changes.
    canvas->installEventFilter(this);
    fit();
}

// From the first call on, the ruler keeps its given centre; before that, each fit() centres it
// anew.
void SketchRuler::setPlacement(QPointF centre, double angleDegrees)
{
    m_centre = centre;
    m_angle = angleDegrees;
    m_placed = true;
    fit();
}

// The sides are laid out around the origin, then turned and moved to the centre. With centre (400,
// 300) and angle 0 they run from x = -50 to 850 at y = 268 and y = 332. The normals are
// directions, so they are turned but not moved.
QList<StraightEdge> SketchRuler::edges() const
{
    QTransform transform;
    transform.translate(m_centre.x(), m_centre.y());
    transform.rotate(m_angle);
    const double half = rulerThickness / 2;
    const QTransform turn = QTransform().rotate(m_angle);
    return {
        {transform.map(QLineF(-rulerLength / 2, -half, rulerLength / 2, -half)), turn.map(QPointF(0, -1))},
        {transform.map(QLineF(-rulerLength / 2, half, rulerLength / 2, half)), turn.map(QPointF(0, 1))},
    };
}

void SketchRuler::lendEdges()
{
    // Not hidden on purpose: it shows with the canvas.
    const bool shown = !isHidden() || !testAttribute(Qt::WA_WState_ExplicitShowHide);
    // An empty list takes the edges back, so a hidden ruler no longer straightens strokes.
    if (auto* canvas = qobject_cast<InkCanvas*>(parentWidget()))
        canvas->setStraightEdges(shown ? edges() : QList<StraightEdge>{});
}

// show() and hide() also come through here. The base call goes first because lendEdges reads the
// visibility it sets.
void SketchRuler::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    lendEdges();
}

QPolygonF SketchRuler::shape() const
{
    QTransform transform;
    transform.translate(m_centre.x(), m_centre.y());
    transform.rotate(m_angle);
    return transform.map(QPolygonF(QRectF(-rulerLength / 2, -rulerThickness / 2, rulerLength, rulerThickness)));
}

void SketchRuler::fit()
{
    QWidget* canvas = parentWidget();
    // Until it is placed, the ruler follows the canvas size: 800 by 1000 gives the centre (400,
    // 300), while 800 by 400 gives (400, 200).
    if (!m_placed && canvas) {
        // First shown across the middle of what is in sight.
        m_centre = QPointF(canvas->width() / 2.0, std::min(canvas->height() / 2.0, 300.0));
    }
    // Covering the canvas from its origin makes ruler and canvas coordinates the same, so m_centre
    // serves painting, the mask, mouse positions and the lent edges without conversion.
    if (canvas)
        setGeometry(canvas->rect());
    // Only the ruler itself takes presses; the rest of the canvas stays drawable.
    setMask(QRegion(shape().toPolygon()));
    // Every move, turn and resize ends here, which keeps the canvas's edges in step with the
    // painted ruler.
    lendEdges();
    update();
}

// The resize is only observed: the event goes on to the canvas as usual.
bool SketchRuler::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fit();
    return QWidget::eventFilter(watched, event);
}

void SketchRuler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(m_centre);
    painter.rotate(m_angle);
    const QRectF body(-rulerLength / 2, -rulerThickness / 2, rulerLength, rulerThickness);
    painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
    painter.setBrush(QColor(235, 235, 240, 215));
    painter.drawRect(body);
    painter.setPen(QPen(QColor(60, 60, 67, 200), 1));
    // A tick stands every 10 points, 91 in all with both ends. Those at multiples of 100 are 18
    // long, the others at multiples of 50 are 12, and the rest 7.
    for (int i = 0; i * 10 <= rulerLength; ++i) {
        const double x = body.left() + i * 10;
        const double tick = i % 10 == 0 ? 18 : i % 5 == 0 ? 12 : 7;
        painter.drawLine(QPointF(x, body.top()), QPointF(x, body.top() + tick));
    }
}

void SketchRuler::mousePressEvent(QMouseEvent* event)
{
    // Remembers where on the ruler it was grabbed so it doesn't jump to the pointer. Grabbed at
    // (420, 310) with centre (400, 300), the offset is (20, 10); dragging to (450, 330) puts the
    // centre at (430, 320).
    m_grab = event->position() - m_centre;
    event->accept();
}

void SketchRuler::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    setPlacement(event->position() - m_grab, m_angle);
}

void SketchRuler::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120 and turns the ruler by 5 degrees; finer devices report less
    // and turn it by fractions. fmod keeps the sign, so the angle stays between -360 and 360, both
    // excluded: 355 plus a notch is 0, and 0 minus a notch is -5.
    const double steps = event->angleDelta().y() / 120.0;
    setPlacement(m_centre, std::fmod(m_angle + steps * 5, 360.0));
    event->accept();
}

// --- The tool state

void SketchToolState::setRulerActive(bool active)
{
    // The flag is kept and changed() is emitted even when there is no canvas, so the toolbar
    // button still follows it.
    m_rulerActive = active;
    if (canvasController)
        if (InkCanvas* canvas = canvasController->canvasView()) {
            // The ruler is made on first activation and afterwards only hidden, so it comes back
            // with the position and angle it had.
            SketchRuler* ruler = rulerOf(canvas);
            if (active && !ruler)
                ruler = new SketchRuler(canvas);
            if (ruler)
                ruler->setVisible(active);
        }
    Q_EMIT changed();
}

SketchRuler* SketchToolState::rulerOf(InkCanvas* canvas)
{
    // Only direct children are searched, as the ruler is made with the canvas as its parent.
    return canvas ? canvas->findChild<SketchRuler*>(u"sketchRuler"_s, Qt::FindDirectChildrenOnly) : nullptr;
}

InkTool SketchToolState::tool() const
{
    switch (toolKind) {
    case SketchToolKind::pen:
        return {InkTool::Kind::inking, InkType::pen, color, strokeWidth};
    case SketchToolKind::marker:
        return {InkTool::Kind::inking, InkType::marker, color, strokeWidth};
    case SketchToolKind::pencil:
        return {InkTool::Kind::inking, InkType::pencil, color, strokeWidth};
    case SketchToolKind::eraserVector:
        return InkTool::eraser(false, eraserWidth);
    case SketchToolKind::eraserBitmap:
        return InkTool::eraser(true, eraserWidth);
    case SketchToolKind::lasso:
        return InkTool::lasso();
    }
    // Reached only with a value outside the enumeration, as each named kind returns above.
    return InkTool{};
}

// This doesn't emit changed(), so a caller that alters the state must refresh the controls itself,
// as chooseKind and chooseColor do.
void SketchToolState::applyTool()
{
    if (!canvasController)
        return;
    if (InkCanvas* canvas = canvasController->canvasView())
        canvas->setTool(tool());
}

// --- The toolbar

QList<QColor> SketchToolbar::defaultSwatches()
{
    return {QColor(Qt::black),        Color::fromHex(u"3C3C43"), QColor(Qt::white),          Color::fromHex(u"FF3B30"),
            Color::fromHex(u"007AFF"), Color::fromHex(u"34C759"), Color::fromHex(u"FF9500"), BrandTheme::accent()};
}

SketchToolbar::SketchToolbar(SketchToolState* toolState, PencilCanvasController* inkController, QWidget* parent)
    : QWidget(parent)
    , m_state(toolState)
    , m_controller(inkController)
    , m_swatches(defaultSwatches())
{
    setObjectName(u"SketchToolbar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);

    auto* first = new QHBoxLayout;
    first->setContentsMargins(14, 0, 14, 0);
    first->setSpacing(10);
    auto* strip = new QWidget;
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(2, 0, 2, 0);
    stripRow->setSpacing(12);
    // The buttons are added in the order of allSketchToolKinds because refresh pairs button and
    // kind by index.
    for (SketchToolKind kind : allSketchToolKinds) {
        auto* button = new DrawToolButton(icon(kind), 36, 0.10, strip);
        button->setObjectName(u"tool_"_s + rawValue(kind));
        button->setAccessibleName(label(kind));
        button->setToolTip(label(kind));
        connect(button, &QAbstractButton::clicked, this, [this, kind] { chooseKind(kind); });
        m_kindButtons << button;
        stripRow->addWidget(button);
    }
    auto* divider = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        painter.fillRect(box, ui::SystemColors::current().separator);
    }, strip);
    divider->setFixedSize(1, 24);
    stripRow->addWidget(divider);
    m_rulerButton = new DrawToolButton(u"ruler"_s, 36, 0.10, strip);
    m_rulerButton->setObjectName(u"rulerButton"_s);
    m_rulerButton->setAccessibleName(tr("Ruler"));
    m_rulerButton->setToolTip(tr("Ruler"));
    connect(m_rulerButton, &QAbstractButton::clicked, this, &SketchToolbar::toggleRuler);
    stripRow->addWidget(m_rulerButton);
    stripRow->addStretch();
    auto* scroll = new ToolStrip(strip, this);
    scroll->setObjectName(u"toolStrip"_s);
    first->addWidget(scroll, 1);
    const struct {
        const char* name;
        const char* symbol;
        const char* label;
        bool redo;
    } history[] = {{"undoButton", "arrow.uturn.backward.circle", QT_TR_NOOP("Undo"), false},
                   {"redoButton", "arrow.uturn.forward.circle", QT_TR_NOOP("Redo"), true}};
    for (const auto& each : history) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(each.name));
        // The symbol name travels with the button so that restyle can draw its icon again in the
        // accent colour; no icon is set here.
        button->setProperty("symbol", QString::fromLatin1(each.symbol));
        button->setAccessibleName(tr(each.label));
        button->setToolTip(tr(each.label));
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
        button->setCursor(Qt::PointingHandCursor);
        const bool redo = each.redo;
        connect(button, &QToolButton::clicked, this, [this, redo] { redo ? this->redo() : undo(); });
        m_historyButtons << button;
        first->addWidget(button);
    }
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setContentsMargins(14, 0, 14, 10);
    second->setSpacing(10);
    m_swatchRow = new SwatchRow(m_swatches, this);
    m_swatchRow->setObjectName(u"swatches"_s);
    connect(m_swatchRow, &SwatchRow::chosen, this, &SketchToolbar::chooseColor);
    second->addWidget(m_swatchRow);
    m_well = new ColorWell(m_state ? m_state->color : QColor(Qt::black), this);
    m_well->setObjectName(u"sketchColorWell"_s);
    m_well->setAccessibleName(tr("Ink color"));
    m_well->setFixedSize(26, 26);
    connect(m_well, &ColorWell::colorChosen, this, &SketchToolbar::chooseColor);
    second->addWidget(m_well);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(u"widthSlider"_s);
    m_slider->setAccessibleName(tr("Width"));
    m_slider->setMaximumWidth(120);
    m_slider->setMinimumWidth(60);
    // Only changes made by the user may reach setWidth; those refresh makes while it sets up the
    // slider are dropped.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            setWidth(double(value) / sliderScale);
    });
    second->addWidget(m_slider);
    second->addStretch();
    column->addLayout(second);

    if (m_state)
        connect(m_state, &SketchToolState::changed, this, &SketchToolbar::refresh);
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

void SketchToolbar::restyle()
{
    const QColor accent = BrandTheme::accent();
    for (QAbstractButton* button : std::as_const(m_historyButtons))
        button->setIcon(symbolIcon(button->property("symbol").toString(), accent));
    update();
}

void SketchToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::current().secondaryGroupedBackground);
}

void SketchToolbar::chooseKind(SketchToolKind kind)
{
    if (!m_state)
        return;
    m_state->toolKind = kind;
    m_state->applyTool();
    refresh();
}

void SketchToolbar::chooseColor(const QColor& color)
{
    if (!m_state)
        return;
    m_state->color = color;
    m_state->applyTool();
    refresh();
}

// The lasso, and a toolbar whose state is gone, get the stroke range.
std::pair<double, double> SketchToolbar::widthRange() const
{
    return m_state && isEraser(m_state->toolKind) ? SketchToolState::eraserRange : SketchToolState::strokeRange;
}

double SketchToolbar::shownWidth() const
{
    if (!m_state)
        return 0;
    return isEraser(m_state->toolKind) ? m_state->eraserWidth : m_state->strokeWidth;
}

// The width goes to the eraser or to the strokes depending on the current kind, so each keeps its
// own. A request for 100 becomes 60 with an eraser and 24 with a pen. The slider isn't moved here,
// as it is normally the source of the value.
void SketchToolbar::setWidth(double width)
{
    if (!m_state)
        return;
    const auto [low, high] = widthRange();
    width = std::clamp(width, low, high);
    (isEraser(m_state->toolKind) ? m_state->eraserWidth : m_state->strokeWidth) = width;
    m_state->applyTool();
}

void SketchToolbar::toggleRuler()
{
    // No refresh is needed here: setRulerActive emits changed(), which the toolbar is connected
    // to.
    if (m_state)
        m_state->setRulerActive(!m_state->rulerActive());
}

void SketchToolbar::undo()
{
    if (m_controller && m_controller->canvasView())
        m_controller->canvasView()->undoStack()->undo();
}

void SketchToolbar::redo()
{
    if (m_controller && m_controller->canvasView())
        m_controller->canvasView()->undoStack()->redo();
}

void SketchToolbar::refresh()
{
    if (!m_state)
        return;
    // Without this flag, setRange could overwrite a stored width. Going from a pen at 6 to an
    // eraser at 20, the new range of 800 to 6000 pushes the slider from 600 to 800, and setWidth
    // would store 8 as the eraser's width before setValue is reached.
    m_refreshing = true;
    for (qsizetype i = 0; i < m_kindButtons.size(); ++i)
        m_kindButtons[i]->setSelected(allSketchToolKinds[size_t(i)] == m_state->toolKind);
    m_rulerButton->setSelected(m_state->rulerActive());
    m_swatchRow->setCurrent(m_state->color);
    m_well->setColor(m_state->color);
    const auto [low, high] = widthRange();
    // The range is set before the value because QSlider clamps a value to the range it has at that
    // moment.
    m_slider->setRange(int(std::lround(low * sliderScale)), int(std::lround(high * sliderScale)));
    m_slider->setValue(int(std::lround(shownWidth() * sliderScale)));
    m_refreshing = false;
}

} // namespace wyvra
