#include "Wyvra/ui/Widgets.h"

#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPainter>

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
    return m_look ? m_look(m_edit->hasFocus()) : Look{};
}

void SymbolField::restyle()
{
    const Look l = look();
    auto* row = static_cast<QHBoxLayout*>(layout());
    const int leading = int(l.padding + l.symbolFrame + l.spacing);
    row->setContentsMargins(leading, int(l.padding), int(l.padding), int(l.padding));
    m_edit->setFont(l.font);
    QPalette palette = m_edit->palette();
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
    const qreal inset = l.strokeWidth / 2;
    p.setPen(QPen(l.stroke, l.strokeWidth));
    p.drawPath(roundedRect(shape.adjusted(inset, inset, -inset, -inset), l.radius - inset));
    const QRectF frame(l.padding, 0, l.symbolFrame, height());
    paintSymbol(p, QRectF(frame.center().x() - l.symbolSize / 2, frame.center().y() - l.symbolSize / 2, l.symbolSize,
                             l.symbolSize),
                   m_symbol, l.symbolColor);
}

bool SymbolField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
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
        if (QWidget* page = scroll->widget())
            page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            fit();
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
        if (needed > 0 && page->minimumHeight() != needed)
            page->setMinimumHeight(needed);
    }

    QScrollArea* m_scroll;
};

} // namespace

void keepWholeHeight(QScrollArea* scroll)
{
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
    row->addWidget(widget, 1000);
    row->addStretch(1);
    column->addLayout(row);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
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
        delete item;
    }
}

} // namespace wyvra::ui
