// The small update views: the spinner, progress and verifying rows, the installing overlay and
// the outcome banner.
#include "Wyvra/update/MacUpdateView.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/WyvraLogo.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString viewText(const char* english)
{
    return QCoreApplication::translate("MacUpdateView", english);
}

} // namespace

// ---- Spinner

UpdateSpinner::UpdateSpinner(QWidget* parent)
    : QWidget(parent)
{
    // One step each 80 ms and twelve steps make a full turn in 960 ms. The timer is only set up
    // here; showEvent() starts it.
    setFixedSize(16, 16);
    m_turn.setInterval(80);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
}

void UpdateSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = ui::SystemColors::current().secondaryLabel;
    // With the origin in the middle, each rotate() below turns about the spinner's centre. The
    // lines reach 6.5 out, plus 0.8 for the round cap, which fits the 8 available on each side.
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        const int age = (i - m_step + 12) % 12;
        painter.setPen(QPen(withOpacity(colour, 1.0 - age / 14.0), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        // The rotation adds up over the loop: twelve turns of 30 degrees make the full circle.
        painter.rotate(30);
    }
}

void UpdateSpinner::showEvent(QShowEvent*)
{
    // The timer runs only between show and hide, so a spinner out of sight causes no wake-ups or
    // repaints.
    m_turn.start();
}

void UpdateSpinner::hideEvent(QHideEvent*)
{
    m_turn.stop();
}

// ---- Progress and verifying rows

std::optional<int> downloadPercent(std::optional<double> fraction)
{
    // A missing, infinite or out-of-range fraction counts as unknown. The finiteness test is
    // needed for NaN too, which would pass both comparisons.
    if (!fraction || !std::isfinite(*fraction) || *fraction < 0.0 || *fraction > 1.0)
        return std::nullopt;
    // Rounds down, so 100 appears only for a complete download: 0.999 gives 99.
    return int(std::floor(*fraction * 100.0));
}

// Adds a bar and a line of text to the caller's column. Both depend on downloadPercent(), so they
// switch to the form without a number together.
void addDownloadProgress(QVBoxLayout* column, std::optional<double> fraction, QWidget* parent)
{
    const auto percent = downloadPercent(fraction);
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(u"downloadProgress"_s);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setRange(0, percent ? 1000 : 0); // no fraction: the indeterminate form
    // A percent exists only for a fraction that is present and within 0 to 1, so it can be read
    // here. The bar moves in thousandths, finer than the text: 0.4567 sets it to 456 while the
    // text says 45%.
    if (percent)
        bar->setValue(int(*fraction * 1000.0));
    auto* line = ui::makeLabel(percent ? viewText("Downloading… ") + QString::number(*percent) + u'%' : viewText("Downloading…"),
                               ui::font(ui::TextStyle::caption), {}, parent);
    line->setObjectName(u"downloadText"_s);
    ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
    column->addWidget(bar);
    column->addWidget(line);
}

// The caller chooses the font and puts the row into its own layout; the spinner starts by itself
// once the row is shown.
QWidget* verifyingRow(const QFont& font, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(u"verifyingRow"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new UpdateSpinner(row), 0, Qt::AlignVCenter);
    auto* line = ui::makeLabel(viewText("Checking the download…"), font, {}, row);
    ui::followAppearance(line, [line] { ui::setTextColor(line, ui::SystemColors::current().secondaryLabel); });
    layout->addWidget(line, 1);
    return row;
}

// ---- Installing overlay

MacInstallingOverlay::MacInstallingOverlay(const UpdateRelease& release, QWidget* parent)
    : QWidget(parent)
    , m_release(release)
{
    setObjectName(u"installingOverlay"_s);
    // Together with event() this keeps the mouse from the widgets below: an event that isn't
    // accepted stops here instead of going on to the parent.
    setAttribute(Qt::WA_NoMousePropagation);
    // Keys go to the widget with the focus, so the overlay must be able to take it for event() to
    // see them.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* card = new QWidget(this);
    card->setMaximumWidth(380);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(16);
    auto* logo = new ui::Canvas(
        [](QPainter& painter, const QRectF& box) {
            QPainterPath clip;
            clip.addRoundedRect(box, 13, 13);
            painter.setClipPath(clip);
            ui::paintWyvraLogo(painter, box);
        },
        card);
    logo->setFixedSize(56, 56);
    stack->addWidget(logo, 0, Qt::AlignHCenter);
    stack->addWidget(new UpdateSpinner(card), 0, Qt::AlignHCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(5);
    auto* heading = ui::makeLabel(title(), ui::font(ui::TextStyle::headline), {}, card);
    heading->setObjectName(u"installingTitle"_s);
    heading->setAlignment(Qt::AlignCenter);
    auto* line = ui::makeLabel(viewText("Wyvra will close and reopen automatically. This takes a few seconds."),
                               ui::font(ui::TextStyle::callout), {}, card);
    line->setAlignment(Qt::AlignCenter);
    words->addWidget(heading);
    words->addWidget(line);
    stack->addLayout(words);
    ui::addCentred(column, card, 380);
    column->addStretch(1);
    // Both labels live as long as the overlay, so a single registration colours them together.
    ui::followAppearance(this, [heading, line] {
        ui::setTextColor(heading, ui::SystemColors::current().label);
        ui::setTextColor(line, ui::SystemColors::current().secondaryLabel);
    });
}

QString MacInstallingOverlay::title() const
{
    return viewText("Updating to Wyvra ") + m_release.displayVersion();
}

void MacInstallingOverlay::paintEvent(QPaintEvent*)
{
    // The thin material: the window's background, mostly opaque, over whatever it covers.
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(ui::SystemColors::current().background, 0.86));
}

bool MacInstallingOverlay::event(QEvent* event)
{
    // Every click, wheel turn and key stays here; nothing reaches the window underneath.
    switch (event->type()) {
    // These are taken before QWidget::event() sees them, so Tab doesn't move the focus away
    // either. Other events, painting and resizing among them, must still reach the base class.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

// ---- Outcome banner

MacUpdateOutcomeBanner::MacUpdateOutcomeBanner(UpdateOutcome outcome, std::function<void()> retry,
                                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , m_outcome(std::move(outcome))
    , m_retry(std::move(retry))
    , m_dismiss(std::move(dismiss))
{
    setObjectName(u"outcomeBanner"_s);
    setMaximumWidth(460);
    auto* row = new QHBoxLayout(this);
    // 14 inside the card, which leaves room around itself for its shadow.
    row->setContentsMargins(14 + 12, 14 + 8, 14 + 12, 14 + 16);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    // A plain copy for the painting function, which then needs no access to the banner.
    const bool ok = m_outcome.ok;
    auto* icon = new ui::Canvas(
        [ok](QPainter& painter, const QRectF& box) {
            paintSymbol(painter, box, ok ? u"checkmark.circle.fill" : u"exclamationmark.triangle.fill",
                            ok ? BrandTheme::accent() : ui::SystemColors::current().orange);
        },
        this);
    icon->setFixedSize(22, 22);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    auto* heading = ui::makeLabel(title(), ui::font(ui::TextStyle::subheadline, QFont::DemiBold), {}, this);
    heading->setObjectName(u"bannerTitle"_s);
    stack->addWidget(heading);
    QLabel* body = nullptr;
    // With no detail there is no label at all, so the column leaves no gap. body stays null then,
    // as does again without a retry, and the colouring function below tests both.
    if (!detail().isEmpty()) {
        body = ui::makeLabel(detail(), ui::font(ui::TextStyle::caption), {}, this);
        body->setObjectName(u"bannerDetail"_s);
        stack->addWidget(body);
    }
    QPushButton* again = nullptr;
    if (offersRetry()) {
        stack->addSpacing(2);
        again = new QPushButton(viewText("Try Again"), this);
        again->setObjectName(u"bannerTryAgain"_s);
        again->setFlat(true);
        again->setCursor(Qt::PointingHandCursor);
        again->setFont(ui::font(ui::TextStyle::caption, QFont::DemiBold));
        connect(again, &QPushButton::clicked, this, &MacUpdateOutcomeBanner::tryAgain);
        stack->addWidget(again, 0, Qt::AlignLeft);
    }
    row->addLayout(stack, 1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(u"bannerClose"_s);
    closeButton->setAutoRaise(true);
    closeButton->setIconSize(QSize(12, 12));
    closeButton->setToolTip(viewText("Close"));
    closeButton->setAccessibleName(viewText("Close"));
    connect(closeButton, &QToolButton::clicked, this, &MacUpdateOutcomeBanner::close);
    row->addWidget(closeButton, 0, Qt::AlignTop);

    ui::followAppearance(this, [heading, body, again, closeButton] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(heading, colors.label);
        if (body)
            ui::setTextColor(body, colors.secondaryLabel);
        if (again)
            again->setStyleSheet(u"QPushButton { color: %1; border: none; padding: 0; text-align: left; }"_s.arg(
                BrandTheme::accent().name(QColor::HexArgb)));
        closeButton->setIcon(symbolIcon(u"xmark"_s, colors.secondaryLabel));
    });

    m_autoDismiss.setSingleShot(true);
    m_autoDismiss.setInterval(autoDismissDelay);
    connect(&m_autoDismiss, &QTimer::timeout, this, &MacUpdateOutcomeBanner::close);
    // Only a success goes away by itself. A failure stays until the user closes it or tries again,
    // so its reason can't vanish unread.
    if (m_outcome.ok)
        m_autoDismiss.start();
}

QString MacUpdateOutcomeBanner::title() const
{
    return m_outcome.ok ? viewText("Updated to Wyvra ") + m_outcome.version : viewText("Update didn't finish");
}

QString MacUpdateOutcomeBanner::detail() const
{
    // A failure with a reason shows that reason alone. A success, or a failure without one, shows
    // the first three notes as bullets: five notes give three lines, two give two, and none gives
    // an empty string, for which the constructor makes no label.
    if (!m_outcome.ok && m_outcome.failureReason)
        return *m_outcome.failureReason;
    QStringList lines;
    for (const QString& note : m_outcome.notes.mid(0, 3))
        lines << u"• "_s + note;
    return lines.join(u'\n');
}

// Retries first and then closes. The retry callback must leave the banner alive, because close()
// still uses its members afterwards.
void MacUpdateOutcomeBanner::tryAgain()
{
    if (m_retry)
        m_retry();
    close();
}

// The close button, the timer and tryAgain() all end here. Stopping the timer first keeps it from
// dismissing a second time. The banner doesn't hide itself: taking it off the screen is up to the
// dismiss callback, which comes last so that nothing here touches the banner after it.
void MacUpdateOutcomeBanner::close()
{
    m_autoDismiss.stop();
    if (m_dismiss)
        m_dismiss();
}

void MacUpdateOutcomeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // These insets must match the outer parts of the margins in the constructor, or the content
    // would no longer sit 14 inside the card. A banner of 460 by 100 gives a card of 436 by 76.
    // The bottom inset is the largest because the shadow is shifted down by 4.
    const QRectF card = QRectF(rect()).adjusted(12, 8, -12, -16);
    const auto& colors = ui::SystemColors::current();
    // The shadow goes first so that the card covers its inner part; the faint outline is drawn
    // last, over the fill's edge.
    ui::paintShadow(painter, card, 12, withOpacity(QColor(Qt::black), 0.12), 12, QPointF(0, 4));
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    painter.fillPath(shape, colors.secondaryGroupedBackground);
    painter.setPen(QPen(withOpacity(colors.label, 0.08), 1));
    painter.drawPath(shape);
}

} // namespace wyvra
