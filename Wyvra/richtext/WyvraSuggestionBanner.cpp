/*
 * Draws a card with a corrected sentence and slides it over the bottom of an editing area.
 * follow() ties it to a controller: each change signal leads to followController(), which sets the
 * text and starts a slide towards 1 or 0. The slide's ticks write m_presence, and place() turns
 * that into a geometry. The full text stays in m_corrected while the label holds a cut of it,
 * which must be renewed for a width before a height is measured, as the height comes from the
 * label.
 */
#include "Wyvra/richtext/WyvraSuggestionBanner.h"

#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr int bannerPadding = 14;
constexpr int sideMargin = 16;
constexpr int bottomMargin = 10;
constexpr int slideMs = 350;

// The text cut after `lines` lines of `width`, the last one ending in an ellipsis.
QString cutToLines(const QString& text, const QFont& font, double width, int lines)
{
    // A column this narrow has not been laid out yet; cutting for it would leave almost nothing of
    // the text.
    if (width <= 1)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QTextLine> made;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the next createLine(), which starts where this line
        // ended.
        line.setLineWidth(width);
        made.append(line);
        // One line too many is enough to know that the text overflows, so a long text is not laid
        // out to its end. With `lines` 3, the loop stops at the fourth.
        if (made.size() > lines)
            break;
    }
    layout.endLayout();
    if (made.size() <= lines)
        return text;
    const QTextLine last = made[lines - 1];
    const QString kept = text.left(last.textStart());
    // The rest of the text goes into the last line, not just that line's own part, so that it is
    // too long and gets its ellipsis. simplified() turns line breaks into spaces, which keeps the
    // tail on one line.
    const QString tail = text.mid(last.textStart()).simplified();
    return kept + QFontMetricsF(font).elidedText(tail, Qt::ElideRight, width);
}

void styleTextButton(QToolButton* button, const QFont& font, const QColor& color)
{
    button->setFont(font);
    // HexArgb keeps the colour's alpha, which the plain name() would drop; a label colour may be
    // partly transparent.
    button->setStyleSheet(u"QToolButton { color: %1; border: none; background: transparent; padding: 0; }"_s.arg(color.name(QColor::HexArgb)));
}

} // namespace

WyvraSuggestionBanner::WyvraSuggestionBanner(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_title(new QLabel(tr("Wyvra suggests"), this))
    , m_text(new QLabel(this))
    , m_applyButton(new QToolButton(this))
    , m_dismissButton(new QToolButton(this))
{
    setObjectName(u"suggestionBanner"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The wrapped text makes the height depend on the width; a layout holding the banner asks
    // heightForWidth() only with this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_text->setObjectName(u"suggestionText"_s);
    m_text->setWordWrap(true);
    // Otherwise a sentence that looks like markup would be shown as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_applyButton->setObjectName(u"suggestionApply"_s);
    m_applyButton->setText(tr("Apply"));
    m_applyButton->setCursor(Qt::PointingHandCursor);
    m_dismissButton->setObjectName(u"suggestionDismiss"_s);
    m_dismissButton->setText(tr("Dismiss"));
    m_dismissButton->setCursor(Qt::PointingHandCursor);
    connect(m_applyButton, &QToolButton::clicked, this, &WyvraSuggestionBanner::apply);
    connect(m_dismissButton, &QToolButton::clicked, this, &WyvraSuggestionBanner::dismiss);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(bannerPadding, bannerPadding, bannerPadding, bannerPadding);
    row->setSpacing(12);
    auto* symbolColumn = new QVBoxLayout;
    symbolColumn->setContentsMargins(0, 2, 0, 0);
    symbolColumn->addWidget(m_symbol);
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(4);
    textColumn->addWidget(m_title);
    textColumn->addWidget(m_text);
    textColumn->addStretch(1);
    row->addLayout(textColumn, 1);
    row->addSpacing(8);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_applyButton, 0, Qt::AlignHCenter);
    buttons->addWidget(m_dismissButton, 0, Qt::AlignHCenter);
    buttons->addStretch(1);
    row->addLayout(buttons);

    m_slide.setDuration(slideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic); // a well damped spring
    // Every tick moves the card, and the value 0 at the end of a slide out hides it.
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_presence = value.toDouble();
        place();
        setVisible(m_presence > 0);
    });
    ui::followAppearance(this, [this] { restyle(); });
}

void WyvraSuggestionBanner::restyle()
{
    const QColor accent = BrandTheme::accent();
    const auto& colors = ui::SystemColors::current();
    m_symbol->setPixmap(symbolPixmap(u"sparkles", 16, accent, devicePixelRatioF()));
    m_title->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
    ui::setTextColor(m_title, colors.secondaryLabel);
    m_text->setFont(ui::font(ui::TextStyle::subheadline));
    ui::setTextColor(m_text, colors.label);
    styleTextButton(m_applyButton, ui::font(ui::TextStyle::subheadline, QFont::Bold), accent);
    styleTextButton(m_dismissButton, ui::font(ui::TextStyle::caption), colors.secondaryLabel);
    relayout();
    update();
}

void WyvraSuggestionBanner::setCorrected(const QString& corrected)
{
    m_corrected = corrected;
    relayout();
}

QString WyvraSuggestionBanner::shownText() const
{
    return m_text->text();
}

void WyvraSuggestionBanner::relayout()
{
    // Before the banner has a real width, the cut is made for the width it would ask for.
    cutFor(width() > 1 ? width() : sizeHint().width());
    updateGeometry();
    place();
}

void WyvraSuggestionBanner::cutFor(int width)
{
    // The text is cut for the column the layout gives it at this width, before the height is
    // taken from it: a cut made for another width would leave lines outside the card.
    layout()->setGeometry(QRect(0, 0, width, std::max(height(), 1)));
    const QString shown = cutToLines(m_corrected, m_text->font(), m_text->contentsRect().width(), maximumLines);
    // Setting the text makes the layout measure again, so an unchanged cut is left alone.
    if (shown != m_text->text())
        m_text->setText(shown);
}

void WyvraSuggestionBanner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QString shown = m_text->text();
    cutFor(width());
    // Sized by someone else to a width whose cut has another number of lines: the height follows.
    if (m_text->text() != shown)
        place();
}

// Measures the text now in the label; it does not cut again for `width`, so callers wanting a
// fitting height call cutFor() first.
int WyvraSuggestionBanner::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

QSize WyvraSuggestionBanner::sizeHint() const
{
    // In a parent 1000 wide this gives 1000 - 2 * 16 = 968, and never less than 200.
    const int width = parentWidget() ? std::max(parentWidget()->width() - 2 * sideMargin, 200) : 480;
    return {width, heightForWidth(width)};
}

void WyvraSuggestionBanner::apply()
{
    if (m_onApply)
        m_onApply();
}

void WyvraSuggestionBanner::dismiss()
{
    if (m_onDismiss)
        m_onDismiss();
}

void WyvraSuggestionBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = ui::roundedRect(box, 14);
    painter.fillPath(shape, withOpacity(colors.secondaryGroupedBackground, 0.96));
    painter.setPen(QPen(withOpacity(BrandTheme::accent(), 0.4), 1));
    painter.drawPath(shape);
}

WyvraSuggestionBanner* WyvraSuggestionBanner::follow(QWidget* area, RichTextController* controller)
{
    auto* banner = new WyvraSuggestionBanner(area);
    banner->m_controller = controller;
    // The buttons only tell the controller; the card leaves when the controller's signal reports
    // that no suggestion is left. m_controller is a QPointer, so a click after the controller is
    // gone does nothing.
    banner->setOnApply([banner] {
        if (banner->m_controller)
            banner->m_controller->applySentenceSuggestion();
    });
    banner->setOnDismiss([banner] {
        if (banner->m_controller)
            banner->m_controller->dismissSentenceSuggestion();
    });
    area->installEventFilter(banner);
    connect(controller, &RichTextController::sentenceSuggestionChanged, banner, &WyvraSuggestionBanner::followController);
    // m_presence starts as 1 for a banner used on its own. Here it must be 0 before
    // followController() runs, or a suggestion already held would appear without its slide.
    banner->m_presence = 0;
    banner->hide();
    banner->followController();
    return banner;
}

void WyvraSuggestionBanner::followController()
{
    if (!m_controller)
        return;
    if (const auto& suggestion = m_controller->sentenceSuggestion()) {
        setCorrected(suggestion->corrected);
        raise();
        slideTo(1);
    } else {
        // The text is not cleared, so the card keeps its words and height while it slides out.
        slideTo(0);
    }
}

void WyvraSuggestionBanner::slideTo(double presence)
{
    // Stopped even when the target equals the present value, since a slide still running would
    // carry the card on to its old target.
    if (m_slide.state() == QAbstractAnimation::Running)
        m_slide.stop();
    if (presence == m_presence)
        return;
    // Starts from where the card stands: a suggestion withdrawn at 0.4 slides from 0.4 to 0
    // without a jump.
    m_slide.setStartValue(m_presence);
    m_slide.setEndValue(presence);
    if (presence > 0)
        show();
    m_slide.start();
}

void WyvraSuggestionBanner::showAt(double presence)
{
    // A running slide would overwrite the held value at its next tick.
    m_slide.stop();
    m_presence = presence;
    setVisible(presence > 0);
    place();
}

void WyvraSuggestionBanner::place()
{
    QWidget* area = parentWidget();
    // Without a controller the banner is placed by whoever owns it, and its geometry is left
    // alone.
    if (!area || !m_controller)
        return;
    const int width = std::max(area->width() - 2 * sideMargin, 100);
    cutFor(width);
    const int height = heightForWidth(width);
    const int shownY = area->height() - bottomMargin - height;
    const int hiddenY = area->height();
    // In an area 600 high with a card of 80, hiddenY is 600 and shownY is 600 - 10 - 80 = 510; at
    // presence 0.5 the top is at 600 - 90 * 0.5 = 555.
    setGeometry(sideMargin, int(hiddenY + (shownY - hiddenY) * m_presence), width, height);
}

bool WyvraSuggestionBanner::eventFilter(QObject* watched, QEvent* event)
{
    // follow() puts the banner in no layout, so it has to follow the area's size itself. The event
    // is only watched, and the area still receives it.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace wyvra
