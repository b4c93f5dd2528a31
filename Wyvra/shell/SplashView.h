#pragma once

#include <QImage>
#include <QParallelAnimationGroup>
#include <QWidget>

#include <functional>

class QPainter;

namespace wyvra {

// The launch animation: in 1.4 s from its first frame on screen the logo springs in, the
// wordmark slides up, the logo pulses once and the whole splash fades out; then onFinish runs,
// once. It takes no input. Nothing cancels it: when the owner removes it early, onFinish still
// runs at 1.4 s.
class SplashView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 1400;

    explicit SplashView(std::function<void()> onFinish, QWidget* parent = nullptr);
    ~SplashView() override;

    qreal logoOpacity() const { return m_logoOpacity; }
    qreal logoScale() const { return m_logoScale; }
    qreal wordmarkOffset() const { return m_wordmarkOffset; }
    qreal wordmarkOpacity() const { return m_wordmarkOpacity; }
    qreal pulse() const { return m_pulse; }
    qreal rootOpacity() const { return m_rootOpacity; }

    // Draws the animation as it stands `ms` after it started, and holds it there (pictures,
    // tests); at durationMs it finishes as it would on its own.
    void showAt(int ms);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addStep(int delayMs, int durationMs, QEasingCurve curve, qreal from, qreal to, qreal SplashView::*value);
    void finish();
    void paintBackground(QPainter& painter, const QRectF& area) const;


    std::function<void()> m_onFinish;
    bool m_finished = false;
    qreal m_logoOpacity = 0;
    qreal m_logoScale = 0.78;
    qreal m_wordmarkOffset = 16;
    qreal m_wordmarkOpacity = 0;
    qreal m_pulse = 1;
    qreal m_rootOpacity = 1;
    QParallelAnimationGroup m_timeline;
    QImage m_background; // drawn once for the fade, at full opacity
};

} // namespace wyvra
