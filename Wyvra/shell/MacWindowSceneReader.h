#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace wyvra {

// An invisible view that tells which window it is shown in: each time it is put into a window
// (shown in one, or moved into another) it calls onScene with that window. Leaving a window calls
// nothing. The main view places one behind its content and configures its window through it.
class MacWindowSceneReader final : public QWidget {
    Q_OBJECT
public:
    using OnScene = std::function<void(QWidget* window)>;

    explicit MacWindowSceneReader(OnScene onScene, QWidget* parent = nullptr);
    // Takes effect the next time the reader enters a window; calls nothing now.
    void setOnScene(OnScene onScene);

    // Room left for the window manager's title bar, and for the frame's sides, when a window is
    // sized to the screen.
    static constexpr int titleBarAllowance = 40;
    static constexpr int frameSidesAllowance = 8;

    // The main window's minimum size on a screen whose free area (less panels and docks) is
    // `available`: small enough to tile the window on half of a 1366 × 768 screen, 640 × 520,
    // and never more than the free area less the window's frame.
    static QSize mainWindowMinimumSize(QSize available);
    static void configureMainWindow(QWidget* window);

protected:
    bool event(QEvent* event) override;

private:
    void enteredWindow();

    OnScene m_onScene;
    QPointer<QWidget> m_window; // the window it was last reported in, while still inside it
};

} // namespace wyvra
