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

    // The main window's minimum size from the size of its screen: width W − 40 and height H − 100,
    // each kept within 800…1080 and 520…680.
    static QSize mainWindowMinimumSize(QSize screen);
    static void configureMainWindow(QWidget* window);

protected:
    bool event(QEvent* event) override;

private:
    void enteredWindow();

    OnScene m_onScene;
    QPointer<QWidget> m_window; // the window it was last reported in, while still inside it
};

} // namespace wyvra
