/*
 * Builds a two-row drawing bar and edits the tool, colour and widths that its owner keeps, through
 * the pointers in m_bindings. A choice of tool or colour is written through its pointer first,
 * refresh() then reads the pointers back into the controls, and onChange goes out last. The
 * slider's path is shorter: setWidth() stores the value and reports it without a refresh. One
 * slider serves both tools, so its range and the width it edits follow the tool in force. The
 * constructor already reads the bindings, so they must point to live values before it runs and for
 * as long as the bar is used.
 */
#include "Wyvra/notebooks/NoteDrawToolbar.h"

#include "Wyvra/ink/InkToolControls.h"

#include "Wyvra/richtext/RichTextToolbar.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The icon is left unset here: restyle() reads the "symbol" property back and draws it in the
// accent colour, so a button made here must also be listed in m_accentButtons to get its picture.
QToolButton* symbolAction(const QString& name, const QString& symbol, const QString& label, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setProperty("symbol", symbol);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// refresh() comes last because it touches the tool buttons, swatches, colour well and slider,
// which must all exist by then.
NoteDrawToolbar::NoteDrawToolbar(Bindings bindings, Callbacks callbacks, QList<QColor> swatches, QWidget* parent)
    : QWidget(parent)
    , m_bindings(bindings)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(u"NoteDrawToolbar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(10);

    auto* first = new QHBoxLayout;
    first->setSpacing(16);
    m_pen = new DrawToolButton(u"pencil.tip"_s, 34, 0.12, this);
    m_pen->setObjectName(u"penButton"_s);
    m_pen->setAccessibleName(tr("Pen"));
    m_pen->setToolTip(tr("Pen"));
    connect(m_pen, &QAbstractButton::clicked, this, [this] { chooseTool(NoteDrawTool::pen); });
    m_eraser = new DrawToolButton(u"eraser"_s, 34, 0.12, this);
    m_eraser->setObjectName(u"eraserButton"_s);
    m_eraser->setAccessibleName(tr("Eraser"));
    m_eraser->setToolTip(tr("Eraser"));
    connect(m_eraser, &QAbstractButton::clicked, this, [this] { chooseTool(NoteDrawTool::eraser); });
    first->addWidget(m_pen);
    first->addWidget(m_eraser);
    // The separator colour is looked up on each paint, so restyle() has nothing to hand to the
    // divider.
    auto* divider = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        painter.fillRect(box, ui::SystemColors::current().separator);
    }, this);
    divider->setFixedSize(1, 22);
    first->addWidget(divider);
    auto* undo = symbolAction(u"undoStrokeButton"_s, u"arrow.uturn.backward"_s, tr("Undo last stroke"), this);
    connect(undo, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onUndo)
            m_callbacks.onUndo();
    });
    auto* redo = symbolAction(u"redoStrokeButton"_s, u"arrow.uturn.forward"_s, tr("Redo stroke"), this);
    connect(redo, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onRedo)
            m_callbacks.onRedo();
    });
    first->addWidget(undo);
    first->addWidget(redo);
    first->addStretch();
    auto* done = new QToolButton(this);
    done->setObjectName(u"drawDoneButton"_s);
    done->setText(tr("Done"));
    done->setAutoRaise(true);
    done->setCursor(Qt::PointingHandCursor);
    connect(done, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onDone)
            m_callbacks.onDone();
    });
    first->addWidget(done);
    // Done carries no "symbol" property, so restyle() gives it the accent text colour but no icon.
    m_accentButtons = {undo, redo, done};
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    // Created without a parent: the strip becomes a child of the bar when the column layout takes
    // the second row.
    auto* strip = new QWidget;
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(10);
    m_swatchRow = new SwatchRow(std::move(swatches), strip);
    // The notebook's canvas follows the scheme onto dark paper.
    m_swatchRow->setFollowsDarkPaper(true);
    m_swatchRow->setObjectName(u"swatches"_s);
    connect(m_swatchRow, &SwatchRow::chosen, this, &NoteDrawToolbar::chooseColor);
    stripRow->addWidget(m_swatchRow);
    m_well = new ColorWell(*m_bindings.color, strip);
    m_well->setObjectName(u"drawColorWell"_s);
    m_well->setAccessibleName(tr("Pen color"));
    m_well->setFixedSize(26, 26);
    connect(m_well, &ColorWell::colorChosen, this, &NoteDrawToolbar::chooseColor);
    stripRow->addWidget(m_well);
    // The swatches and the picker fit the narrowest window; the slider takes what is left, up to 130.
    strip->setObjectName(u"swatchStrip"_s);
    second->addWidget(strip);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(u"widthSlider"_s);
    m_slider->setAccessibleName(tr("Width"));
    m_slider->setMaximumWidth(130);
    m_slider->setMinimumWidth(40);
    // Ignored sets the slider's own size hint aside, so the layout may size it freely between the
    // 40 and 130 set above.
    m_slider->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // valueChanged also fires when refresh() moves the slider; the flag keeps such moves from
    // being stored as a user's choice. A position of 250 stands for a width of 2.5.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            setWidth(double(value) / widthSliderScale);
    });
    second->addWidget(m_slider, 1);
    second->addStretch();
    column->addLayout(second);

    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

void NoteDrawToolbar::restyle()
{
    const QColor accent = BrandTheme::accent();
    for (QAbstractButton* button : std::as_const(m_accentButtons)) {
        const QString symbol = button->property("symbol").toString();
        if (!symbol.isEmpty())
            button->setIcon(symbolIcon(symbol, accent));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, accent);
        button->setPalette(palette);
    }
    if (auto* done = findChild<QToolButton*>(u"drawDoneButton"_s))
        done->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    update();
}

void NoteDrawToolbar::chooseTool(NoteDrawTool tool)
{
    *m_bindings.tool = tool;
    refresh();
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

void NoteDrawToolbar::chooseColor(const QColor& color)
{
    *m_bindings.color = color;
    refresh();
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

std::pair<double, double> NoteDrawToolbar::widthRange() const
{
    return *m_bindings.tool == NoteDrawTool::pen ? penRange : eraserRange;
}

double NoteDrawToolbar::shownWidth() const
{
    return *m_bindings.tool == NoteDrawTool::pen ? *m_bindings.penWidth : *m_bindings.eraserWidth;
}

// Clamps to the current tool's range and stores into that tool's width: 30 becomes 20 for the pen
// but stays 30 for the eraser. The slider is not moved here; refresh() does that for a width set
// from elsewhere.
void NoteDrawToolbar::setWidth(double width)
{
    const auto [low, high] = widthRange();
    width = std::clamp(width, low, high);
    (*m_bindings.tool == NoteDrawTool::pen ? *m_bindings.penWidth : *m_bindings.eraserWidth) = width;
    if (m_callbacks.onChange)
        m_callbacks.onChange();
}

void NoteDrawToolbar::refresh()
{
    // Without this flag, switching from a pen at 3 to the eraser would lose the eraser's width:
    // setRange() would push the slider from 300 up to 800, and the resulting signal would store 8
    // before shownWidth() is read below.
    m_refreshing = true;
    m_pen->setSelected(*m_bindings.tool == NoteDrawTool::pen);
    m_eraser->setSelected(*m_bindings.tool == NoteDrawTool::eraser);
    m_swatchRow->setCurrent(*m_bindings.color);
    m_well->setColor(*m_bindings.color);
    const auto [low, high] = widthRange();
    // The range goes first because setValue() clamps to the range in force: an eraser width of 24
    // (2400) would be cut to 2000 under the pen's range.
    m_slider->setRange(int(std::lround(low * widthSliderScale)), int(std::lround(high * widthSliderScale)));
    // Rounding matters because 1.15 * 100 falls just below 115 in floating point and would be
    // truncated to 114.
    m_slider->setValue(int(std::lround(shownWidth() * widthSliderScale)));
    m_refreshing = false;
}

} // namespace wyvra
