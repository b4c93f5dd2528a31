/*
 * Builds the formatting bar of the rich text editor: a row of icon buttons, colour wells and
 * separators in a scroll area whose own scroll bars are hidden, with a round chevron button over
 * an end that has more to show. Clicks travel one way, from a button or menu entry into a
 * RichTextController command, and state comes back through two controller signals that both run
 * refresh(). The constructor has to build the row before it measures its height, places the
 * chevrons and runs refresh(), since these use the widgets made earlier. Link entry keeps its text
 * in a member shared by the prompt's field, the Add and Cancel paths and setLinkURLString().
 */
#include "Wyvra/richtext/RichTextToolbar.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QColorDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Both steps are passed to the controller with a sign, so one command serves two buttons: larger
// text sends 2 and smaller text sends -2.
constexpr double sizeStep = 2;
constexpr double indentStep = 20;

// A round button with a chevron over an end of the bar.
class ScrollEdgeButton final : public QAbstractButton {
public:
    // The class has no Q_OBJECT of its own, so its texts go through RichTextToolbar::tr to be
    // looked up in the toolbar's translation context.
    ScrollEdgeButton(bool forward, QWidget* parent) : QAbstractButton(parent), m_forward(forward)
    {
        setCursor(Qt::PointingHandCursor);
        // Scrolling the bar must not take the keyboard focus away from the text being edited, and
        // Tab skips these two buttons.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(26, 26);
        setAccessibleName(forward ? RichTextToolbar::tr("More formatting") : RichTextToolbar::tr("Back"));
        setToolTip(accessibleName());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& colors = ui::SystemColors::current();
        // The inset of 1 leaves room for the outline, which is drawn half outside the circle's
        // edge. Of the 26 wide button, 24 is the circle, and a further 7 off each side leaves 10
        // for the chevron.
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(withOpacity(colors.label, 0.12), 1));
        painter.setBrush(colors.secondaryGroupedBackground);
        painter.drawEllipse(circle);
        paintSymbol(painter, circle.adjusted(7, 7, -7, -7), m_forward ? u"chevron.right" : u"chevron.left", BrandTheme::accent());
    }

private:
    bool m_forward;
};

} // namespace

ToolbarIconButton::ToolbarIconButton(const QString& symbol, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a click does not move the focus to it, so the text keeps its
    // caret and selection in focus while a command is applied.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(34, 30);
}

void ToolbarIconButton::setSymbol(const QString& symbol)
{
    // refresh() passes the symbol again on each controller signal, so an unchanged one returns
    // before it costs a repaint.
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void ToolbarIconButton::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

// An active button is drawn filled even when it is disabled, because the active case is tested
// first. Colours are read on each paint and not stored, so a plain repaint is enough after a
// change of appearance.
void ToolbarIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = BrandTheme::accent();
    const QColor secondary = ui::SystemColors::current().secondaryLabel;
    QColor symbol = accent;
    QColor fill = withOpacity(accent, 0.1);
    if (m_active) {
        symbol = Qt::white;
        fill = accent;
    } else if (!isEnabled()) {
        symbol = secondary;
        fill = withOpacity(secondary, 0.1);
    }
    painter.fillPath(ui::roundedRect(QRectF(rect()), 7), fill);
    const QRectF glyph(QPointF(0, 0), QSizeF(15, 15));
    // Moves the 15 by 15 glyph so that its centre meets the button's: in a 34 by 30 button, (17,
    // 15) less (7.5, 7.5) puts its corner at (9.5, 7.5).
    paintSymbol(painter, glyph.translated(QRectF(rect()).center() - glyph.center()), m_symbol, symbol);
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(accent, 0.6), 1.5));
        painter.drawPath(ui::roundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7));
    }
}

ColorWell::ColorWell(QColor color, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(std::move(color))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(30, 30);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

// Only stores and repaints; it does not emit colorChosen, so the toolbar can call it from its
// handler of that signal without starting a loop.
void ColorWell::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ColorWell::openDialog()
{
    // The dialog lives on the heap because open() returns at once, and it deletes itself when
    // closed. The well's own colour stays as it was here: an accepted choice goes out as
    // colorChosen, and the toolbar hands it back through setColor(). Cancelling emits nothing.
    auto* dialog = new QColorDialog(m_color, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    dialog->setWindowTitle(accessibleName());
    connect(dialog, &QColorDialog::colorSelected, this, &ColorWell::colorChosen);
    dialog->open();
}

void ColorWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The colour wheel's ring around the chosen colour, as a colour well shows it.
    QConicalGradient wheel(ring.center(), 90);
    // Seven stops for six hues: the last one, i = 6, wraps to hue 0 again, so the gradient meets
    // itself without a seam where the circle closes.
    for (int i = 0; i <= 6; ++i)
        wheel.setColorAt(i / 6.0, QColor::fromHsvF(float(i % 6) / 6.0f, 0.85f, 0.95f));
    painter.setPen(QPen(QBrush(wheel), 3));
    // Half the pen's width of 3 is taken off each side, so the stroke stays inside the ring. In a
    // 30 wide well it covers 2 to 5 from the edge, and the swatch starts at 7, which leaves a gap
    // of 2.
    painter.drawEllipse(ring.adjusted(1.5, 1.5, -1.5, -1.5));
    const QRectF swatch = ring.adjusted(5, 5, -5, -5);
    if (m_color.alpha() < 255) { // a clear colour shows a slash over the background
        painter.setPen(QPen(ui::SystemColors::current().secondaryLabel, 1));
        painter.drawEllipse(swatch);
        painter.drawLine(swatch.bottomLeft() + QPointF(2, -2), swatch.topRight() + QPointF(-2, 2));
    }
    // The colour goes on last, over the slash, with its own alpha: at alpha 0 the slash shows in
    // full, and the more opaque the colour, the fainter the slash.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(swatch);
}

// The layout is created on m_row inside the initialiser list, so m_row has to be declared before
// m_layout in the class; members are initialised in declaration order.
RichTextToolbar::RichTextToolbar(RichTextController* controller, QWidget* parent)
    : QScrollArea(parent)
    , m_controller(controller)
    , m_textColor(ui::SystemColors::current().label)
    , m_row(new QWidget)
    , m_layout(new QHBoxLayout(m_row))
{
    setObjectName(u"richTextToolbar"_s);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    m_layout->setContentsMargins(10, 6, 10, 6);
    m_layout->setSpacing(6);

    // The empty action makes addButton() connect nothing; the click is connected below to open the
    // menu under the button instead.
    auto* styles = addButton(u"textStyleButton"_s, tr("Text style"), u"textformat.size"_s, {});
    auto* menu = new QMenu(styles);
    for (TextStyle style : {TextStyle::body, TextStyle::subheading, TextStyle::heading, TextStyle::title}) {
        menu->addAction(displayName(style), this, [this, style] {
            if (m_controller)
                m_controller->applyTextStyle(style);
        });
    }
    connect(styles, &QAbstractButton::clicked, styles,
            [styles, menu] { menu->popup(styles->mapToGlobal(QPoint(0, styles->height()))); });
    addSeparator();
    // Turns a controller method and its arguments into a click handler. Both are captured by value
    // because the handler outlives this constructor, and the controller is tested at the click,
    // not here. For example, call(&C::adjustIndent, indentStep) runs
    // m_controller->adjustIndent(20).
    auto call = [this](auto member, auto... arguments) {
        return [this, member, arguments...] {
            if (m_controller)
                (m_controller->*member)(arguments...);
        };
    };
    using C = RichTextController;
    m_bold = addButton(u"boldButton"_s, tr("Bold"), u"bold"_s, call(&C::toggleTrait, C::Trait::bold));
    m_italic = addButton(u"italicButton"_s, tr("Italic"), u"italic"_s, call(&C::toggleTrait, C::Trait::italic));
    m_underline = addButton(u"underlineButton"_s, tr("Underline"), u"underline"_s, call(&C::toggleAttribute, C::LineStyle::underline, 1));
    m_strike = addButton(u"strikethroughButton"_s, tr("Strikethrough"), u"strikethrough"_s, call(&C::toggleAttribute, C::LineStyle::strike, 1));
    addSeparator();
    m_textWell = new ColorWell(m_textColor, m_row);
    m_textWell->setObjectName(u"textColorWell"_s);
    m_textWell->setAccessibleName(tr("Text color"));
    connect(m_textWell, &ColorWell::colorChosen, this, &RichTextToolbar::chooseTextColor);
    m_layout->addWidget(m_textWell);
    m_highlightWell = new ColorWell(m_highlightColor, m_row);
    m_highlightWell->setObjectName(u"highlightColorWell"_s);
    m_highlightWell->setAccessibleName(tr("Highlight color"));
    connect(m_highlightWell, &ColorWell::colorChosen, this, &RichTextToolbar::chooseHighlightColor);
    m_layout->addWidget(m_highlightWell);
    addSeparator();
    addButton(u"largerButton"_s, tr("Larger text"), u"textformat.size.larger"_s, call(&C::adjustFontSize, sizeStep));
    addButton(u"smallerButton"_s, tr("Smaller text"), u"textformat.size.smaller"_s, call(&C::adjustFontSize, -sizeStep));
    addSeparator();
    addButton(u"alignmentButton"_s, tr("Alignment"), u"text.justify.left"_s, call(&C::cycleAlignment));
    addSeparator();
    addButton(u"bulletListButton"_s, tr("Bulleted list"), u"list.bullet"_s, call(&C::toggleList, C::ListKind::bullet));
    addButton(u"numberedListButton"_s, tr("Numbered list"), u"list.number"_s, call(&C::toggleList, C::ListKind::numbered));
    addButton(u"checklistButton"_s, tr("Checklist"), u"checklist"_s, call(&C::toggleList, C::ListKind::checklist));
    m_checklistBox = addButton(u"checklistBoxButton"_s, tr("Mark done"), u"square"_s, call(&C::toggleChecklistBox));
    addSeparator();
    addButton(u"decreaseIndentButton"_s, tr("Decrease indent"), u"decrease.indent"_s, call(&C::adjustIndent, -indentStep));
    addButton(u"increaseIndentButton"_s, tr("Increase indent"), u"increase.indent"_s, call(&C::adjustIndent, indentStep));
    addSeparator();
    addButton(u"linkButton"_s, tr("Link"), u"link"_s, [this] { openLinkPrompt(); });
    addSeparator();
    m_undo = addButton(u"undoButton"_s, tr("Undo"), u"arrow.uturn.backward"_s, [this] { runUndoCommand(false); });
    m_redo = addButton(u"redoButton"_s, tr("Redo"), u"arrow.uturn.forward"_s, [this] { runUndoCommand(true); });
    addSeparator();
    addButton(u"clearFormattingButton"_s, tr("Clear formatting"), u"eraser"_s, call(&C::clearFormatting));
    m_layout->addStretch(1);
    setWidget(m_row);
    // Needs the filled row. The tallest items are 30 high and the margins add 6 above and below,
    // giving 42; the checklist box button that refresh() hides and shows is no taller than its
    // neighbours, so the height can stay fixed.
    setFixedHeight(m_row->sizeHint().height());
    m_bold->setToolTip(tr("Bold (%1)").arg(QKeySequence(QKeySequence::Bold).toString(QKeySequence::NativeText)));
    m_italic->setToolTip(tr("Italic (%1)").arg(QKeySequence(QKeySequence::Italic).toString(QKeySequence::NativeText)));
    m_underline->setToolTip(tr("Underline (%1)").arg(QKeySequence(QKeySequence::Underline).toString(QKeySequence::NativeText)));
    m_strike->setToolTip(tr("Strikethrough"));

    // A row wider than the bar says so at its ends.
    m_scrollBack = new ScrollEdgeButton(false, this);
    m_scrollBack->setObjectName(u"toolbarScrollBack"_s);
    m_scrollOn = new ScrollEdgeButton(true, this);
    m_scrollOn->setObjectName(u"toolbarScrollOn"_s);
    const auto scrollBy = [this](int direction) {
        QScrollBar* bar = horizontalScrollBar();
        // Moves by two thirds of the visible width, so part of what was in view stays in view, but
        // by at least 60: a 300 wide viewport moves 200, while an 80 wide one would give 53 and
        // moves 60. The scroll bar clamps the value at both ends.
        bar->setValue(bar->value() + direction * std::max(60, viewport()->width() * 2 / 3));
    };
    connect(m_scrollBack, &QAbstractButton::clicked, this, [scrollBy] { scrollBy(-1); });
    connect(m_scrollOn, &QAbstractButton::clicked, this, [scrollBy] { scrollBy(1); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &RichTextToolbar::placeScrollButtons);
    // The range changes without a scroll when the row grows or shrinks, as it can when refresh()
    // shows the checklist box button.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &RichTextToolbar::placeScrollButtons);
    placeScrollButtons();

    if (m_controller) {
        connect(m_controller, &RichTextController::activeTraitsChanged, this, &RichTextToolbar::refresh);
        connect(m_controller, &RichTextController::undoStateChanged, this, &RichTextToolbar::refresh);
    }
    // The signals only report later changes, so the starting state is read once here. It also
    // settles the bar when there is no controller.
    refresh();
    ui::followAppearance(this, [this] { restyle(); });
}

// Appends to the end of the row, so the order of the calls in the constructor is the order on the
// bar. The row owns the button; the returned pointer is kept just for those that refresh() or the
// constructor changes later.
ToolbarIconButton* RichTextToolbar::addButton(const QString& name, const QString& title, const QString& symbol,
                                              std::function<void()> action)
{
    auto* button = new ToolbarIconButton(symbol, m_row);
    button->setObjectName(name);
    // A symbol alone: the title is what a screen reader says and what the pointer's tip shows.
    button->setAccessibleName(title);
    button->setToolTip(title);
    if (action)
        connect(button, &QAbstractButton::clicked, this, std::move(action));
    m_layout->addWidget(button);
    return button;
}

void RichTextToolbar::addSeparator()
{
    auto* line = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        // The separator colour is looked up inside the callback, not captured, so a repaint picks
        // up the current appearance.
        painter.fillRect(QRectF(box.center().x() - 0.5, box.top(), 1, box.height()), ui::SystemColors::current().separator);
    }, m_row);
    line->setFixedSize(5, 22); // the divider with 2 of padding each side
    m_layout->addWidget(line);
}

void RichTextToolbar::restyle()
{
    // Repainting the row repaints the buttons in it as well, and their paint code reads the accent
    // and system colours afresh.
    m_row->update();
}

void RichTextToolbar::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    placeScrollButtons();
}

void RichTextToolbar::placeScrollButtons()
{
    // A resize that comes before the constructor has made the buttons has nothing to place.
    if (!m_scrollBack)
        return;
    const QScrollBar* bar = horizontalScrollBar();
    const int y = (height() - m_scrollOn->height()) / 2;
    m_scrollBack->move(2, y);
    m_scrollOn->move(width() - m_scrollOn->width() - 2, y);
    // With a range of 0 to 120, value 0 shows just the forward button, 60 shows both and 120 just
    // the back one. A row that fits has equal ends, which hides both.
    m_scrollBack->setVisible(bar->value() > bar->minimum());
    m_scrollOn->setVisible(bar->value() < bar->maximum());
    // Keeps the buttons above the viewport, their sibling, which would otherwise be able to cover
    // them.
    m_scrollBack->raise();
    m_scrollOn->raise();
}

// Brings the whole bar in line with the controller, and can be run at any time after construction.
// Without a controller it uses a default TraitState and disables undo and redo.
void RichTextToolbar::refresh()
{
    const RichTextController::TraitState traits = m_controller ? m_controller->activeTraits()
                                                               : RichTextController::TraitState{};
    m_bold->setActive(traits.bold);
    m_italic->setActive(traits.italic);
    m_underline->setActive(traits.underline);
    m_strike->setActive(traits.strike);
    // checklistBox is optional: an empty one compares unequal, so it counts as not ticked, and the
    // next line hides the button.
    const bool ticked = traits.checklistBox == QChar(u'☑');
    m_checklistBox->setVisible(traits.checklistBox.has_value());
    m_checklistBox->setSymbol(ticked ? u"checkmark.square"_s : u"square"_s);
    m_checklistBox->setActive(ticked);
    // The name tells what a click will do, not the present state, so a ticked box reads "Mark not
    // done". The tip is set from it to keep the two the same.
    m_checklistBox->setAccessibleName(ticked ? tr("Mark not done") : tr("Mark done"));
    m_checklistBox->setToolTip(m_checklistBox->accessibleName());
    m_undo->setEnabled(m_controller && m_controller->canUndo());
    m_redo->setEnabled(m_controller && m_controller->canRedo());
}

// The buttons and colour wells in bar order, including those scrolled out of sight. The two
// chevron buttons are left out, as they are not in the layout.
QList<QWidget*> RichTextToolbar::controls() const
{
    QList<QWidget*> shown;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget* widget = m_layout->itemAt(i)->widget();
        // The stretch at the end has no widget, hence the null test. isHidden() is used because
        // isVisible() would be false for every control while the bar itself is not yet shown.
        if (widget && !widget->isHidden() && (qobject_cast<QAbstractButton*>(widget)))
            shown.append(widget);
    }
    return shown;
}

// The well's dialog does not change the well, so the chosen colour is stored and shown here, even
// when there is no controller to apply it to.
void RichTextToolbar::chooseTextColor(const QColor& color)
{
    m_textColor = color;
    m_textWell->setColor(color);
    if (m_controller)
        m_controller->setTextColor(color);
}

void RichTextToolbar::chooseHighlightColor(const QColor& color)
{
    m_highlightColor = color;
    m_highlightWell->setColor(color);
    if (m_controller)
        m_controller->setHighlightColor(color);
}

void RichTextToolbar::runUndoCommand(bool redo)
{
    if (!m_controller || !m_controller->textView())
        return;
    if (redo)
        m_controller->redo();
    else
        m_controller->undo();
    // These follow an undo and a redo alike. The bar is not touched directly; its buttons change
    // through refresh(), when the controller emits its signals.
    m_controller->publish();
    m_controller->refreshTraits();
    m_controller->refreshUndoState();
}

std::optional<QUrl> RichTextToolbar::normalizedLinkURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl typed(trimmed, QUrl::StrictMode);
    if (typed.isValid() && !typed.scheme().isEmpty())
        return typed;
    const QUrl secure(u"https://"_s + trimmed, QUrl::StrictMode);
    if (!secure.isValid() || secure.host().isEmpty())
        return std::nullopt;
    return secure;
}

void RichTextToolbar::setLinkURLString(const QString& text)
{
    m_linkURLString = text;
    // The field is written only when it differs, because setText() moves the cursor to the end.
    // The field's textChanged handler just stores the same text again, so the two do not chase
    // each other.
    if (m_linkField && m_linkField->text() != text)
        m_linkField->setText(text);
}

void RichTextToolbar::openLinkPrompt()
{
    // One prompt at a time: the flag is set here and cleared by closeLinkPrompt() or when the
    // prompt is destroyed.
    if (m_showLinkPrompt)
        return;
    m_showLinkPrompt = true;
    auto* prompt = new QWidget;
    prompt->setObjectName(u"linkPrompt"_s);
    auto* column = new QVBoxLayout(prompt);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    const auto& colors = ui::SystemColors::current();
    auto* title = ui::makeLabel(tr("Add Link"), ui::font(ui::TextStyle::headline), colors.label, prompt);
    auto* message = ui::makeLabel(tr("Applies to the selected text."), ui::font(ui::TextStyle::subheadline),
                                  colors.secondaryLabel, prompt);
    message->setWordWrap(true);
    auto* field = new QLineEdit(prompt);
    field->setObjectName(u"linkField"_s);
    field->setPlaceholderText(u"https://example.com"_s);
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Filled before textChanged is connected. Add and Cancel both empty the text, so something is
    // put back here only if it was set through setLinkURLString() or left by a prompt that went
    // away in another manner.
    field->setText(m_linkURLString);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_linkURLString = text; });
    connect(field, &QLineEdit::returnPressed, this, &RichTextToolbar::addLink);
    m_linkField = field;
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(field);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new BarButton(tr("Cancel"), BarButton::Role::cancel, [this] { cancelLinkPrompt(); }, prompt);
    cancel->setObjectName(u"linkCancelButton"_s);
    auto* add = new BarButton(tr("Add"), [this] { addLink(); }, prompt);
    add->setObjectName(u"linkAddButton"_s);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);
    m_linkPrompt = prompt;
    // Covers a prompt that goes away without Add or Cancel; with the flag left set, the link
    // button would do nothing from then on.
    connect(prompt, &QObject::destroyed, this, [this] { m_showLinkPrompt = false; });
    Sheet::present(this, prompt, false);
    field->setFocus();
}

void RichTextToolbar::addLink()
{
    // Only links we would open go in; anything else applies nothing.
    const std::optional<QUrl> url = normalizedLinkURL(m_linkURLString);
    if (url && MarkdownParsing::isAllowedLink(*url) && m_controller)
        m_controller->applyLink(*url);
    // The text has been read into url by now, so it can be cleared. The prompt closes whether or
    // not a link was applied, and the next one starts empty.
    setLinkURLString(QString());
    closeLinkPrompt();
}

void RichTextToolbar::cancelLinkPrompt()
{
    setLinkURLString(QString());
    closeLinkPrompt();
}

void RichTextToolbar::closeLinkPrompt()
{
    // Cleared here and not left to the prompt's destruction, so the link button works again as
    // soon as this returns.
    m_showLinkPrompt = false;
    if (m_linkPrompt)
        Sheet::dismiss(m_linkPrompt);
}

} // namespace wyvra
