#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>

namespace wyvra::ui {

// Says whether a view's endless decoration (the login's breathing glow) may move now: while the
// view is shown in a window that is on screen (not hidden, minimised or unexposed) and the user
// did something in that window (a key, the pointer, activating it) within the last `restAfter`.
// Otherwise the decoration holds still, so an idle window costs next to nothing.
class AmbientMotion final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds restAfter{12000};

    explicit AmbientMotion(QWidget* view);

    bool allowed() const { return m_allowed; }
    // The view can be seen at all: shown, its window exposed and not minimised.
    bool onScreen() const;

    // A shorter rest for tests; zero puts `restAfter` back.
    static void setRestAfterForTesting(std::chrono::milliseconds rest);

Q_SIGNALS:
    void allowedChanged(bool allowed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void userActed();
    void restTimeout();
    void reconsider();

    QWidget* m_view;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    bool m_shown = false; // a spontaneous hide (minimising) leaves isVisible() true
    bool m_recent = false;
    QElapsedTimer m_sinceInput;
    QTimer m_rest;
    bool m_allowed = false;
};

} // namespace wyvra::ui
