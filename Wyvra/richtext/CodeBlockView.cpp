/*
 * Builds a dark, rounded card that shows a piece of code under a header with an optional language
 * label and a copy button. The constructor lays out the child widgets once, and paintEvent draws
 * the card behind them, so the children keep transparent backgrounds. A click on the button runs
 * copy, which fills the clipboard and passes through setCopied; a timer later calls setCopied
 * again to restore the button.
 */
#include "Wyvra/richtext/CodeBlockView.h"

#include "Wyvra/ui/SymbolIcon.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

const QColor cardColor = QColor::fromRgbF(0.1f, 0.11f, 0.15f);

// A grey of equal channels from 0 to 1: white(0.62) is about 158 of 255 in each, white(1.0, 0.1) a
// white at a tenth of full opacity.
QColor white(double level, double opacity = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}

QFont captionFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.8);
    font.setWeight(QFont::DemiBold);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

CodeBlockView::CodeBlockView(QString code, std::optional<QString> language, QWidget* parent)
    : QWidget(parent)
    , m_code(std::move(code))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 11, 14, 8);
    // An absent or empty language adds no label; the stretch below still pushes the button to the
    // right edge.
    if (language && !language->isEmpty()) {
        auto* label = new QLabel(language->toUpper(), this);
        label->setFont(captionFont(this));
        setTextColor(label, white(0.62));
        header->addWidget(label);
    }
    header->addStretch();
    m_copyButton = new QToolButton(this);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setFont(captionFont(this));
    m_copyButton->setStyleSheet(u"QToolButton { color: rgba(184, 184, 184, 255); border: none; background: transparent; }"_s);
    connect(m_copyButton, &QToolButton::clicked, this, &CodeBlockView::copy);
    header->addWidget(m_copyButton);
    layout->addLayout(header);

    auto* codeLabel = new QLabel(this);
    // Without a fixed format QLabel guesses, and code holding tags such as <b> could be rendered
    // as rich text.
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setText(m_code);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    codeLabel->setFont(mono);
    codeLabel->setContentsMargins(14, 0, 14, 14);
    setTextColor(codeLabel, white(0.93));
    codeLabel->setAutoFillBackground(false);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(codeLabel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the label must not fill themselves, or they would cover the card painted
    // underneath.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->setStyleSheet(u"QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    // Taken after the font, text and margins are set, since the hint depends on them; with the
    // vertical bar hidden, the full height keeps the last lines in view.
    scroll->setMinimumHeight(codeLabel->sizeHint().height());
    layout->addWidget(scroll);

    // Gives the button its first text and icon, so it has to follow the button's creation.
    setCopied(false);
}

void CodeBlockView::copy()
{
    // The whole code is copied, whatever part is selected in the label.
    QGuiApplication::clipboard()->setText(m_code);
    setCopied(true);
    // A second press within the time schedules its own reset; the first still fires at its time.
    QTimer::singleShot(1200, this, [this] { setCopied(false); });
}

void CodeBlockView::setCopied(bool copied)
{
    m_copied = copied;
    m_copyButton->setText(copied ? tr("Copied") : tr("Copy"));
    // The card is dark in both schemes: the symbol takes the button's grey.
    m_copyButton->setIcon(symbolIcon(copied ? u"checkmark"_s : u"doc.on.doc"_s, QColor(184, 184, 184)));
}

void CodeBlockView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half a pixel inwards, the one-pixel outline stays inside the widget: at a width of 200 the
    // path runs from 0.5 to 199.5 and its stroke from 0 to 200.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(card, cardColor);
    painter.setPen(QPen(white(1.0, 0.1), 1));
    painter.drawPath(card);
}

} // namespace wyvra
