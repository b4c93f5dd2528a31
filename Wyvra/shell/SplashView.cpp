#include "Wyvra/shell/SplashView.h"

#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/WyvraLogo.h"
#include "Wyvra/ui/Color.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>

namespace wyvra {

namespace {

constexpr qreal logoSide = 96;
constexpr qreal spacing = 14;

// A spring with response 0.55 s and damping 0.72 overshoots by about 4 %: an ease-out-back with
// a small overshoot is the nearest curve.
QEasingCurve springIn()
{
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(0.9);
    return curve;
}

// Draws what `paint` draws at `opacity`, as one layer: painted at full opacity into an image over
// `bounds` (in the untransformed painter's coordinates), which is then drawn at `opacity`. Qt's
// raster engine keeps a colour table for every gradient and opacity it has filled, up to 60 of
// 12 KB each, for the life of the process: gradients filled at each frame's opacity of a fade
// would fill it.
void paintFaded(QPainter& painter, const QRectF& bounds, qreal opacity, const std::function<void(QPainter&)>& paint)
{
    if (opacity <= 0)
        return;
    if (opacity >= 1) {
        painter.save();
        paint(painter);
        painter.restore();
        return;
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QRectF device(0, 0, painter.device()->width(), painter.device()->height());
    // Whole device pixels, so that the layer lands on the pixel grid at any scale.
    const QRect pixels = QRectF(bounds.intersected(device).topLeft() * ratio, bounds.intersected(device).size() * ratio)
                             .toAlignedRect();
    if (pixels.isEmpty())
        return;
    QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    const QPointF origin = QPointF(pixels.topLeft()) / ratio;
    {
        QPainter inside(&layer);
        inside.setRenderHints(painter.renderHints());
        inside.translate(-origin);
        paint(inside);
    }
    painter.save();
    painter.setOpacity(opacity);
    painter.drawImage(origin, layer);
    painter.restore();
}

} // namespace

SplashView::SplashView(std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent)
    , m_onFinish(std::move(onFinish))
{
    setObjectName(QStringLiteral("splashView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Time (ms), length (ms), curve, from, to, value.
    addStep(0, 550, springIn(), 0, 1, &SplashView::m_logoOpacity);
    addStep(0, 550, springIn(), 0.78, 1, &SplashView::m_logoScale);
    addStep(200, 400, QEasingCurve::OutQuad, 16, 0, &SplashView::m_wordmarkOffset);
    addStep(200, 400, QEasingCurve::OutQuad, 0, 1, &SplashView::m_wordmarkOpacity);
    addStep(450, 550, QEasingCurve::InOutQuad, 1, 1.04, &SplashView::m_pulse);
    addStep(1000, 400, QEasingCurve::InOutQuad, 1.04, 1, &SplashView::m_pulse);
    addStep(1000, 400, QEasingCurve::InQuad, 1, 0, &SplashView::m_rootOpacity);
    connect(&m_timeline, &QAbstractAnimation::finished, this, &SplashView::finish);
}

SplashView::~SplashView()
{
    // Removed early: the owner still hears the end at the time it was due.
    if (!m_finished && m_timeline.state() != QAbstractAnimation::Stopped && m_onFinish)
        QTimer::singleShot(std::max(0, durationMs - m_timeline.currentTime()), qApp, m_onFinish);
}

void SplashView::addStep(int delayMs, int lengthMs, QEasingCurve curve, qreal from, qreal to, qreal SplashView::*value)
{
    auto* sequence = new QSequentialAnimationGroup(&m_timeline);
    if (delayMs > 0)
        sequence->addPause(delayMs);
    auto* animation = new QVariantAnimation(sequence);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(lengthMs);
    animation->setEasingCurve(curve);
    // Values before a step starts stay as they are; a step only writes while it runs.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, value, animation](const QVariant& v) {
        if (animation->state() == QAbstractAnimation::Running || animation->currentTime() > 0) {
            this->*value = v.toReal();
            update();
        }
    });
    sequence->addAnimation(animation);
}


void SplashView::showAt(int ms)
{
    if (m_timeline.state() == QAbstractAnimation::Stopped && !m_finished)
        m_timeline.start();
    m_timeline.pause();
    m_timeline.setCurrentTime(std::clamp(ms, 0, durationMs));
    if (ms >= durationMs && !m_finished) {
        m_timeline.stop();
        finish();
    }
    update();
}

void SplashView::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_onFinish)
        m_onFinish();
}

void SplashView::paintBackground(QPainter& painter, const QRectF& area) const
{
    const QColor accent = BrandTheme::accent();
    painter.fillRect(area, ui::SystemColors::current().background);
    QLinearGradient wash(area.topLeft(), area.bottomRight());
    wash.setColorAt(0, withOpacity(accent, 0.18));
    wash.setColorAt(1, ui::SystemColors::current().background);
    painter.fillRect(area, wash);
    ui::paintGlow(painter, area.center() - QPointF(0, 120), 320, withOpacity(accent, 0.2), 110);
}

void SplashView::paintEvent(QPaintEvent*)
{
    const QColor accent = BrandTheme::accent();
    const QColor deep = BrandTheme::deepAccent();
    // The timeline starts with the first frame on screen, not when the window was asked to
    // show: a cold start can take a while between the two.
    if (m_timeline.state() == QAbstractAnimation::Stopped && !m_finished && m_timeline.currentTime() == 0)
        m_timeline.start();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());

    // Each element fades as a whole, drawn at full opacity into a layer (see paintFaded); the
    // background, the same in every frame of the fade, is drawn into its layer once.
    if (m_rootOpacity >= 1) {
        paintBackground(p, area);
    } else if (m_rootOpacity > 0) {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
        if (m_background.size() != pixels || m_background.devicePixelRatio() != ratio) {
            m_background = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_background.setDevicePixelRatio(ratio);
            m_background.fill(Qt::transparent);
            QPainter layer(&m_background);
            layer.setRenderHint(QPainter::Antialiasing);
            paintBackground(layer, area);
        }
        p.save();
        p.setOpacity(m_rootOpacity);
        p.drawImage(QPointF(0, 0), m_background);
        p.restore();
    }

    // The first frames show only the background: the mark and the word fade in after them, and
    // what would be drawn at no opacity is not drawn (the word's font is not even loaded).
    const qreal logoOpacity = m_rootOpacity * std::clamp(m_logoOpacity, 0.0, 1.0);
    const qreal wordOpacity = m_rootOpacity * m_wordmarkOpacity;
    if (logoOpacity <= 0 && wordOpacity <= 0)
        return;

    // The stack: logo, 14, wordmark; centred as a whole.
    const QFont wordFont = ui::systemFont(28, QFont::Bold, true);
    const QFontMetricsF metrics(wordFont);
    const qreal stackHeight = logoSide + spacing + metrics.height();
    const qreal top = area.center().y() - stackHeight / 2;
    const QPointF logoCenter(area.center().x(), top + logoSide / 2);

    if (logoOpacity > 0) {
        const qreal scale = m_logoScale * m_pulse;
        const QRectF logo(-logoSide / 2, -logoSide / 2, logoSide, logoSide);
        constexpr qreal shadowBlur = 18;
        const QPointF shadowOffset(0, 8);
        QTransform placed;
        placed.translate(logoCenter.x(), logoCenter.y());
        placed.scale(scale, scale);
        const qreal reach = shadowBlur + std::abs(shadowOffset.y()) + 1;
        const QRectF bounds = placed.mapRect(logo.adjusted(-reach, -reach, reach, reach));
        paintFaded(p, bounds, logoOpacity, [&](QPainter& painter) {
            painter.setTransform(placed, true);
            ui::paintShadow(painter, logo, logoSide * 0.23, withOpacity(accent, 0.35), shadowBlur, shadowOffset);
            ui::paintWyvraLogo(painter, logo);
        });
    }
    if (wordOpacity <= 0)
        return;

    const QString word = tr("Wyvra");
    const qreal wordWidth = metrics.horizontalAdvance(word);
    const QPointF baseline(area.center().x() - wordWidth / 2, top + logoSide + spacing + metrics.ascent() + m_wordmarkOffset);
    QPainterPath text;
    text.addText(baseline, wordFont, word);
    QLinearGradient fill(QPointF(baseline.x(), 0), QPointF(baseline.x() + wordWidth, 0));
    fill.setColorAt(0, accent);
    fill.setColorAt(1, deep);
    paintFaded(p, text.boundingRect().adjusted(-2, -2, 2, 2), wordOpacity, [&](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.fillPath(text, fill);
    });
}

} // namespace wyvra
