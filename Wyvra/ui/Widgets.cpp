/*
 * Draws and lays out the small parts that views are built from. The custom widgets paint from the
 * state they hold, so a change of that state needs an update() to be seen. Text colours travel
 * through the palette: setTextColor writes them and the labels read them back when they paint. The
 * scroll and row helpers steer how Qt measures wrapped text.
 */
#include "Wyvra/ui/Widgets.h"

#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wyvra::ui {

Canvas::Canvas(Paint paint, QWidget* parent)
    : QWidget(parent)
    , m_paint(std::move(paint))
{
}

void Canvas::setPaint(Paint paint)
{
    m_paint = std::move(paint);
    update();
}

void Canvas::paintEvent(QPaintEvent*)
{
    if (!m_paint)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    m_paint(p, QRectF(rect()));
}

SymbolField::SymbolField(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_edit(new QLineEdit(this))
{
    m_edit->setFrame(false);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The keyboard focus belongs to the inner edit, so its focus events are watched to repaint the
    // frame around it.
    m_edit->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->addWidget(m_edit);
    setFocusProxy(m_edit);
    setCursor(Qt::IBeamCursor);
    restyle();
}

void SymbolField::setLook(std::function<Look(bool)> look)
{
    m_look = std::move(look);
    restyle();
}

SymbolField::Look SymbolField::look() const
{
    // Until setLook is called the default Look applies, which lets the constructor call restyle()
    // already.
    return m_look ? m_look(m_edit->hasFocus()) : Look{};
}

void SymbolField::restyle()
{
    const Look l = look();
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Keeps the text clear of the symbol: with the default look 14 + 20 + 10 puts its left edge at
    // 44.
    const int leading = int(l.padding + l.symbolFrame + l.spacing);
    row->setContentsMargins(leading, int(l.padding), int(l.padding), int(l.padding));
    m_edit->setFont(l.font);
    QPalette palette = m_edit->palette();
    // The edit's own background must be transparent, or it would cover the rounded one painted by
    // paintEvent.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, l.text);
    palette.setColor(QPalette::PlaceholderText, l.placeholder);
    m_edit->setPalette(palette);
    update();
}

void SymbolField::paintEvent(QPaintEvent*)
{
    const Look l = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    p.fillPath(roundedRect(shape, l.radius), l.background);
    // A pen is centred on its path, so half of it would fall outside the widget. A stroke of 1
    // moves the path in by 0.5 and takes the radius from 12 to 11.5, which keeps both curves
    // parallel.
    const qreal inset = l.strokeWidth / 2;
    p.setPen(QPen(l.stroke, l.strokeWidth));
    p.drawPath(roundedRect(shape.adjusted(inset, inset, -inset, -inset), l.radius - inset));
    // The symbol is centred in its own column: by default that spans 14 to 34, so a symbol of 15
    // starts at 16.5.
    const QRectF frame(l.padding, 0, l.symbolFrame, height());
    paintSymbol(p, QRectF(frame.center().x() - l.symbolSize / 2, frame.center().y() - l.symbolSize / 2, l.symbolSize,
                             l.symbolSize),
                   m_symbol, l.symbolColor);
}

bool SymbolField::eventFilter(QObject* watched, QEvent* event)
{
    // Focus changes only repaint the frame; margins, font and text colours stay as the last
    // restyle() set them.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // Inside a button (a row that is one) a label paints with the button's text role; a disabled
    // button keeps the greyed text of the application's palette.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, color);
    widget->setPalette(palette);
}

namespace {

// Watches the viewport (its width) and the page (its contents) of one scroll area.
class WholeHeight final : public QObject {
public:
    explicit WholeHeight(QScrollArea* scroll)
        : QObject(scroll)
        , m_scroll(scroll)
    {
        scroll->viewport()->installEventFilter(this);
        // The page must already be set in the scroll area at this point; one set later is not
        // watched.
        if (QWidget* page = scroll->widget())
            page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            fit();
        // The events are only observed; returning false lets them go on to their widget.
        return false;
    }

private:
    void fit()
    {
        QWidget* page = m_scroll->widget();
        if (!page || !page->layout())
            return;
        // The scroll area asks the page for its height at the width it had, which can be wider
        // than the viewport once the scroll bar shows; ask at the viewport's own width.
        const int needed = page->layout()->totalHeightForWidth(m_scroll->viewport()->width());
        // Setting the height brings new resize and layout events, which lead back here; the
        // comparison stops the loop once the height is right.
        if (needed > 0 && page->minimumHeight() != needed)
            page->setMinimumHeight(needed);
    }

    QScrollArea* m_scroll;
};

} // namespace

void keepWholeHeight(QScrollArea* scroll)
{
    // The watcher is a child of the scroll area and is deleted with it, so nobody has to keep the
    // pointer.
    new WholeHeight(scroll);
}

void addCentred(QBoxLayout* column, QWidget* widget, int maxWidth)
{
    widget->setMaximumWidth(maxWidth);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The widget takes the width first, up to its maximum; the two ends share what is left.
    row->addStretch(1);
    // In a column 600 wide with a maximum of 400, each end gets 100; in one narrower than the
    // maximum, the large factor leaves the ends next to nothing.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    column->addLayout(row);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Text that happens to contain markup is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    setTextColor(label, color);
    return label;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting it removes only the layout's record
        // of the widget, not the widget.
        delete item;
    }
}

FittingLabel::FittingLabel(const QString& text, qreal minimumScale, QWidget* parent)
    : QLabel(text, parent)
    , m_minimumScale(minimumScale)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

qreal FittingLabel::fittedScale() const
{
    const qreal needed = QFontMetricsF(font()).horizontalAdvance(text());
    const qreal room = contentsRect().width();
    // Empty text needs no width and leaves here, before the division. Otherwise, text 200 wide in
    // a room of 150 gets 0.75, or 0.8 if that is the minimum, and the rest is cut when painting.
    if (needed <= room || needed <= 0)
        return 1;
    return std::max(m_minimumScale, room / needed);
}

QSize FittingLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout make the label narrower than its text; without it there
    // would be no shrinking.
    return {0, QLabel::minimumSizeHint().height()};
}

void FittingLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont scaled = font();
    const qreal scale = fittedScale();
    // A font sized in pixels reports no usable point size, so the unit in use is the one scaled.
    // Pixel sizes are whole and rounded down: 17 at 0.75 gives 12, and never less than 1.
    if (font().pixelSize() > 0)
        scaled.setPixelSize(std::max(1, int(std::floor(font().pixelSize() * scale))));
    else
        scaled.setPointSizeF(font().pointSizeF() * scale);
    painter.setFont(scaled);
    painter.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    painter.drawText(box, int(alignment()), QFontMetrics(scaled).elidedText(text(), Qt::ElideRight, box.width()));
}

namespace {

qreal widestDigit(const QFontMetricsF& metrics)
{
    qreal widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

} // namespace

EqualDigitsLabel::EqualDigitsLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

// Digits count as one cell each, and the text between them is measured as whole runs. With a cell
// of 8 and a colon of 3, "1:23" takes 27. paintEvent advances by the same steps, so both must
// change together.
qreal EqualDigitsLabel::textWidth(const QString& text, const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal cell = widestDigit(metrics);
    qreal width = 0;
    QString run;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            width += metrics.horizontalAdvance(run) + cell;
            run.clear();
        } else {
            run += c;
        }
    }
    return width + metrics.horizontalAdvance(run);
}

QSize EqualDigitsLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Rounded up, so a fractional width does not lose its last part.
    return {int(std::ceil(textWidth(text(), font()))) + margins.left() + margins.right(),
            QFontMetrics(font()).height() + margins.top() + margins.bottom()};
}

void EqualDigitsLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetricsF metrics(font());
    const QRectF box = contentsRect();
    const qreal cell = widestDigit(metrics);
    const qreal total = textWidth(text(), font());
    qreal x = box.left();
    if (alignment() & Qt::AlignRight)
        x = box.right() + 1 - total;
    else if (alignment() & Qt::AlignHCenter)
        x = box.left() + (box.width() - total) / 2;
    QString run;
    const auto flush = [&] {
        // The extra 1 only gives the run room in its rectangle; x moves on by the measured width
        // alone, in step with textWidth.
        painter.drawText(QRectF(x, box.top(), metrics.horizontalAdvance(run) + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, run);
        x += metrics.horizontalAdvance(run);
        run.clear();
    };
    for (const QChar c : text()) {
        if (c >= u'0' && c <= u'9') {
            // The text before a digit is drawn first, so that x stands where the digit's cell
            // begins.
            flush();
            painter.drawText(QRectF(x, box.top(), cell, box.height()), Qt::AlignCenter, QString(c));
            x += cell;
        } else {
            run += c;
        }
    }
    // Draws what follows the last digit, or the whole text if it has none.
    flush();
}

void enableClearButton(QLineEdit* field)
{
    // The button has to be enabled first, because that creates the action looked up next. If none
    // is found under that name, the button still works but stays unnamed.
    field->setClearButtonEnabled(true);
    // Qt's own name for the action behind the button.
    if (auto* clear = field->findChild<QAction*>(u"_q_qlineeditclearaction"_s))
        clear->setText(QCoreApplication::translate("Widgets", "Clear"));
}

} // namespace wyvra::ui
