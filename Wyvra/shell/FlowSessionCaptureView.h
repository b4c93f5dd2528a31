#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class QLabel;

namespace wyvra {

namespace ui {
class Canvas;
class ContentButton;
} // namespace ui

// Bars that rise and fall as a wave from the leading end while the microphone listens.
class ListeningWaveform final : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidth = 4;
    static constexpr int barSpacing = 5;
    static constexpr qreal lowHeight = 8;
    static constexpr qreal highHeight = 28;
    static constexpr int cycleMs = 450;   // one way, ease-in-out
    static constexpr int barDelayMs = 80; // each bar after the one before it

    ListeningWaveform(QColor tint, int bars, QWidget* parent = nullptr);

    bool animating() const { return m_animating; }
    void setTint(const QColor& tint);
    // A bar's height `ms` after the waveform started moving.
    static qreal barHeight(int index, qint64 ms);
    // Draws the wave as it stands `ms` after it started (pictures).
    void showAt(qint64 ms);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QColor m_tint;
    int m_bars;
    bool m_animating = false;
    QElapsedTimer m_clock;
    qint64 m_frozenAt = -1;
    QBasicTimer m_frame;
};

// The sheet shown while the application takes dictation for the keyboard: the microphone's and
// the recognition's state, the words so far or delivered, and the hint to swipe back to the app
// being typed in. It owns no state: every redraw reads the voice session. "Stop"/"End session"
// ends the session and closes; "Done" only closes (the session goes on); "Try again" after an
// error starts the session again.
class FlowSessionCaptureView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetHeight = 320;

    // The voice session's operations; the root window wires them to the voice session manager.
    struct Voice {
        std::function<void()> stop;               // stops the capture and publishes the end
        std::function<void()> armAndStart;        // a continuous flow session
        std::function<void()> beginIntentSession; // one utterance, ending at a pause
    };

    FlowSessionCaptureView(Voice voice, std::function<void()> onClose, QWidget* parent = nullptr);

    QString statusTitle() const;
    QString statusDetail() const;
    QString statusSymbol() const;
    QColor phaseColor() const;
    QString hint() const;
    QString leadingTitle() const;
    QString trailingTitle() const;

    void leadingPressed();
    void trailingPressed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Voice m_voice;
    std::function<void()> m_onClose;
    ui::Canvas* m_badge = nullptr;
    ListeningWaveform* m_waveform = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_hint = nullptr;
    ui::ContentButton* m_leading = nullptr;
    ui::ContentButton* m_trailing = nullptr;
};

} // namespace wyvra
