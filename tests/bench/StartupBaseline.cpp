// The yardstick of the start-up benchmark: the least a Qt Widgets program does to show a main
// window with a menu bar, reporting its first frame the way wyvra does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

class Window final : public QMainWindow {
public:
    Window()
    {
        menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Quit"));
        setCentralWidget(new QLabel(QStringLiteral("Baseline"), this));
        resize(1080, 720);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == windowHandle() && event->type() == QEvent::Expose && !m_reported && windowHandle()->isExposed()) {
            m_reported = true;
            QTimer::singleShot(0, this, [] {
                std::fputs("wyvra: first frame\n", stdout);
                std::fflush(stdout);
            });
        }
        return QMainWindow::eventFilter(watched, event);
    }
    void showEvent(QShowEvent* event) override
    {
        QMainWindow::showEvent(event);
        if (windowHandle())
            windowHandle()->installEventFilter(this);
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    window.show();
    return application.exec();
}
