// The yardstick of the start-up benchmark: the least a Qt Widgets program does to show a main
// window with a menu bar, reporting its first frame the way wyvra does. Built a second time with
// WYVRA_BASELINE_READS_SECRET, it first reads one of wyvra's secrets through libsecret, as a
// signed-in start must read its token: the fair yardstick for a signed-in wyvra.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#ifdef WYVRA_BASELINE_READS_SECRET
#include <libsecret/secret.h>
#endif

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
#ifdef WYVRA_BASELINE_READS_SECRET
    // Any one of wyvra's items, over an opened session, as wyvra reads its own.
    SecretSchema schema{};
    schema.name = "com.orvane.wyvra.GenericPassword";
    schema.flags = SECRET_SCHEMA_NONE;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, nullptr);
    if (!secret) {
        std::fprintf(stderr, "the baseline read no secret: %s\n", error ? error->message : "no item");
        return 1;
    }
    secret_password_free(secret);
    if (error)
        g_error_free(error);
#endif
    Window window;
    window.show();
    return application.exec();
}
