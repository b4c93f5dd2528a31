/*
 * Shows the state of the shared voice session as a sheet with a badge, an animated waveform, texts
 * and two buttons. The sheet keeps no copy of the phase: each change of the session, or of the
 * appearance, leads to refresh, which asks the status functions again and writes their answers
 * into the widgets. The buttons act through the closures in m_voice and m_onClose, and the result
 * comes back as another change of the session. The waveform runs on its own clock and is visible
 * just while the session is listening.
 */
#include "Wyvra/shell/FlowSessionCaptureView.h"

#include "Wyvra/appgroup/VoiceBridge.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/voice/VoiceSessionState.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Phase = VoiceSessionState::Phase;

// Read-only access for the functions that turn the session into words, symbols and colours; the
// sheet acts on the session through the closures in m_voice instead.
const VoiceSessionState& session()
{
    return VoiceSessionState::shared();
}

} // namespace

// -------------------------------------------------------------------------------- the waveform

ListeningWaveform::ListeningWaveform(QColor tint, int bars, QWidget* parent)
    : QWidget(parent)
    , m_tint(std::move(tint))
    , m_bars(std::max(0, bars))
{
    setObjectName(u"listeningWaveform"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ListeningWaveform::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

QSize ListeningWaveform::sizeHint() const
{
    // Seven bars need seven widths but six gaps; the lower limit of zero keeps an empty waveform
    // from getting a negative gap. The height is that of a fully grown bar, so the movement never
    // changes the layout.
    return QSize(m_bars * barWidth + std::max(0, m_bars - 1) * barSpacing, int(highHeight));
}

// Gives the height of one bar at a moment, from its arguments alone, so the same time draws the
// same picture. Each bar starts barDelayMs after the one before it and rests at lowHeight until
// then, which makes the wave travel from left to right.
qreal ListeningWaveform::barHeight(int index, qint64 ms)
{
    const qint64 t = ms - qint64(index) * barDelayMs;
    if (t <= 0)
        return lowHeight;
    // Up for one cycle, down for the next, forever.
    const qint64 inCycle = t % (2 * cycleMs);
    // Progress rises from 0 to 1 in the first cycle and falls back in the second. At 1.75 cycles
    // it is 2 - 1.75 = 0.25, which the easing turns into 0.125, so the bar stands an eighth of the
    // way above lowHeight.
    const qreal progress = inCycle < cycleMs ? qreal(inCycle) / cycleMs : qreal(2 * cycleMs - inCycle) / cycleMs;
    return lowHeight + (highHeight - lowHeight) * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
}

// Holds the wave at a fixed moment. It works before or after the widget is shown, because
// showEvent leaves a frozen wave alone. The time must be zero or more, since a negative m_frozenAt
// means that the wave runs live.
void ListeningWaveform::showAt(qint64 ms)
{
    m_animating = true;
    m_frame.stop();
    m_frozenAt = ms;
    update();
}

void ListeningWaveform::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_frozenAt >= 0)
        return;
    m_animating = true;
    // Restarting the clock makes the wave begin from rest each time the widget appears.
    m_clock.start();
    // The timer just asks for repaints, about sixty a second. Heights come from the clock, so late
    // or skipped ticks make the movement coarser but not slower.
    m_frame.start(16, this);
}

void ListeningWaveform::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_frame.stop(); // the endless movement runs only while shown
}

void ListeningWaveform::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_frame.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void ListeningWaveform::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_tint);
    // A frozen time wins over the clock, and the clock is read only once showEvent has started it.
    // Until then the bars are drawn at lowHeight.
    const qint64 ms = m_frozenAt >= 0 ? m_frozenAt : (m_animating ? m_clock.elapsed() : 0);
    const qreal total = sizeHint().width();
    // Centres the row of bars when the widget is wider than its hint.
    qreal x = (width() - total) / 2;
    for (int i = 0; i < m_bars; ++i) {
        const qreal h = m_animating ? barHeight(i, ms) : lowHeight;
        p.drawPath(ui::roundedRect(QRectF(x, (height() - h) / 2, barWidth, h), barWidth / 2.0));
        x += barWidth + barSpacing;
    }
}

// ---------------------------------------------------------------------------------- the sheet

FlowSessionCaptureView::FlowSessionCaptureView(Voice voice, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_voice(std::move(voice))
    , m_onClose(std::move(onClose))
{
    setObjectName(u"flowSessionCapture"_s);
    // The sheet's height, grown where the words or the hint need more lines.
    setMinimumHeight(sheetHeight);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(16);
    // The column's one stretch sits at the top, so spare height gathers there and the content
    // stays at the lower edge.
    column->addStretch(1);

    // The closure asks for the phase's colour and symbol while painting, so the badge stores
    // nothing and refresh needs only to request a repaint.
    m_badge = new ui::Canvas([this](QPainter& p, const QRectF& area) {
        const QColor color = phaseColor();
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(color, 0.16));
        p.drawEllipse(area);
        paintSymbol(p, area.adjusted(18, 18, -18, -18), statusSymbol(), color);
    });
    m_badge->setFixedSize(64, 64);
    column->addWidget(m_badge, 0, Qt::AlignHCenter);

    m_waveform = new ListeningWaveform(BrandTheme::accent(), 7, this);
    column->addWidget(m_waveform, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // The labels start out empty and without a colour; refresh supplies both.
    m_title = ui::makeLabel({}, ui::font(ui::TextStyle::title3, QFont::Bold), {}, this);
    m_title->setObjectName(u"statusTitle"_s);
    m_title->setAlignment(Qt::AlignHCenter);
    m_detail = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline), {}, this);
    m_detail->setObjectName(u"statusDetail"_s);
    m_detail->setAlignment(Qt::AlignHCenter);
    texts->addWidget(m_title);
    ui::addCentred(texts, m_detail, 320);
    column->addLayout(texts);

    m_hint = ui::makeLabel({}, ui::font(ui::TextStyle::footnote), {}, this);
    m_hint->setObjectName(u"hint"_s);
    m_hint->setAlignment(Qt::AlignHCenter);
    ui::addCentred(column, m_hint, 320);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_leading = new ui::ContentButton(this);
    m_leading->setObjectName(u"leadingButton"_s);
    m_leading->setLook([] {
        ui::ContentButton::Look look;
        const auto& colors = ui::SystemColors::current();
        look.fill = [&colors](const QRectF&) { return QBrush(withOpacity(colors.label, 0.08)); };
        look.foreground = colors.label;
        look.radius = 14;
        look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
        look.fixedHeight = 46;
        look.expanding = true;
        return look;
    });
    connect(m_leading, &QAbstractButton::clicked, this, &FlowSessionCaptureView::leadingPressed);
    m_trailing = new ui::ContentButton(this);
    m_trailing->setObjectName(u"trailingButton"_s);
    m_trailing->setLook([] {
        ui::ContentButton::Look look;
        const QColor accent = BrandTheme::accent();
        look.fill = [accent](const QRectF&) { return QBrush(accent); };
        look.foreground = Qt::white;
        look.radius = 14;
        look.font = ui::font(ui::TextStyle::body, QFont::DemiBold);
        look.fixedHeight = 46;
        look.expanding = true;
        return look;
    });
    connect(m_trailing, &QAbstractButton::clicked, this, &FlowSessionCaptureView::trailingPressed);
    // Equal stretch keeps both buttons the same width, whatever the length of their titles.
    buttons->addWidget(m_leading, 1);
    buttons->addWidget(m_trailing, 1);
    column->addLayout(buttons);

    // Both signals end in the same full refresh, so neither has to say what changed. Qt drops this
    // connection when the sheet is destroyed.
    connect(&VoiceSessionState::shared(), &VoiceSessionState::changed, this, &FlowSessionCaptureView::refresh);
    ui::followAppearance(this, [this] { refresh(); });
}

QString FlowSessionCaptureView::statusTitle() const
{
    switch (session().phase()) {
    case Phase::idle: return tr("Mic is ready");
    case Phase::listening: return tr("Listening");
    case Phase::finalizing: return tr("One sec…");
    // The ended phase covers two situations: with no delivered text it is presented as a session
    // about to start, otherwise as a finished one. statusDetail makes the same test, and the two
    // must agree or title and detail would contradict each other.
    case Phase::ended: return session().deliveredText().isEmpty() ? tr("Starting…") : tr("Done");
    case Phase::error: return tr("Voice Needs Attention");
    }
    return {};
}

QString FlowSessionCaptureView::statusDetail() const
{
    switch (session().phase()) {
    case Phase::idle: return tr("Mic is on. Switch back — the keyboard mic now listens in place.");
    // The recognised words replace the prompt as soon as there are some.
    case Phase::listening: return session().partial().isEmpty() ? tr("Speak now.") : session().partial();
    case Phase::finalizing: return tr("Wrapping up your words.");
    case Phase::ended:
        if (session().deliveredText().isEmpty())
            return tr("Preparing the microphone…");
        // The text goes in with a single arg call, so a "%1" among the spoken words is left as it
        // is.
        return tr("“%1” is in place where your cursor was. The mic is off.").arg(session().deliveredText());
    case Phase::error: return session().errorMessage();
    }
    return {};
}

QString FlowSessionCaptureView::statusSymbol() const
{
    switch (session().phase()) {
    case Phase::idle: return u"checkmark.circle.fill"_s;
    case Phase::error: return u"exclamationmark.triangle.fill"_s;
    // Listening, finalizing and ended share the waveform symbol; phaseColor groups the phases the
    // same way, so a phase given its own symbol probably needs its own colour there too.
    default: return u"waveform"_s;
    }
}

QColor FlowSessionCaptureView::phaseColor() const
{
    const auto& colors = ui::SystemColors::current();
    switch (session().phase()) {
    case Phase::idle: return colors.green;
    case Phase::error: return colors.orange;
    default: return BrandTheme::accent();
    }
}

QString FlowSessionCaptureView::hint() const
{
    // Intent mode is the session that ends by itself at a pause, so the hint promises that the
    // microphone turns off; the other hint promises continued listening. leadingTitle follows the
    // same flag.
    if (session().intentMode())
        return tr("Switch back to your app and keep talking — Wyvra stops when you pause, the mic turns off, and your "
                  "words drop in where the cursor is.");
    return tr("Switch back to your app — Wyvra keeps listening, and your words drop in where the cursor is.");
}

QString FlowSessionCaptureView::leadingTitle() const
{
    return session().intentMode() ? tr("Stop") : tr("End session");
}

QString FlowSessionCaptureView::trailingTitle() const
{
    // The title must follow the same test as trailingPressed, which retries in the error phase and
    // closes in the others.
    return session().phase() == Phase::error ? tr("Try again") : tr("Done");
}

void FlowSessionCaptureView::leadingPressed()
{
    // The session is stopped before the sheet is asked to close, whatever the phase. Both closures
    // may be empty, and calling an empty std::function would throw.
    if (m_voice.stop)
        m_voice.stop();
    if (m_onClose)
        m_onClose();
}

void FlowSessionCaptureView::trailingPressed()
{
    if (session().phase() != Phase::error) {
        if (m_onClose)
            m_onClose(); // the session goes on
        return;
    }
    // Start again the way the root window does when it opens the sheet.
    const auto& start = WyvraDataService::voiceFlowSessionEnabled() ? m_voice.armAndStart : m_voice.beginIntentSession;
    // A retry leaves the sheet open, and the new session's changes then update it through refresh.
    if (start)
        start();
}

// Rewrites everything that depends on the session or the appearance, and can be called at any
// time, as it keeps nothing from the previous call.
void FlowSessionCaptureView::refresh()
{
    const auto& colors = ui::SystemColors::current();
    m_title->setText(statusTitle());
    m_title->setFont(ui::font(ui::TextStyle::title3, QFont::Bold));
    ui::setTextColor(m_title, colors.label);
    m_detail->setText(statusDetail());
    // The font has to be set before the height limit below, which is measured from it: a line
    // spacing of 19.2 gives 115.2, rounded up to 116 so that the sixth line is not clipped.
    m_detail->setFont(ui::font(ui::TextStyle::subheadline));
    ui::setTextColor(m_detail, colors.secondaryLabel);
    // At most six lines of recognised text.
    m_detail->setMaximumHeight(int(std::ceil(QFontMetricsF(m_detail->font()).lineSpacing() * 6)));
    m_hint->setText(hint());
    m_hint->setFont(ui::font(ui::TextStyle::footnote));
    ui::setTextColor(m_hint, colors.secondaryLabel);
    m_leading->setText(leadingTitle());
    m_trailing->setText(trailingTitle());
    m_waveform->setTint(BrandTheme::accent());
    // Hiding the waveform also stops its timer, and showing it again starts the wave afresh.
    m_waveform->setVisible(session().phase() == Phase::listening);
    m_badge->update();
    update();
}

void FlowSessionCaptureView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the rounded shape is filled; the corners outside it are left unpainted.
    p.fillPath(ui::roundedRect(QRectF(rect()), 28), ui::SystemColors::current().secondaryGroupedBackground);
}

} // namespace wyvra
