#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A desktop of its own for the writing helper's end-to-end tests and benchmark: Xvfb on a display
// it picks itself, openbox as the window manager, the accessibility bus of the current session bus
// switched on, and target programs (Qt and GTK) driven through their standard input.
namespace wyvra::testing {

class AssistantDesktop final {
public:
    // Starts the display and the window manager and points DISPLAY at them; `problem` says what
    // is missing when it fails.
    static std::unique_ptr<AssistantDesktop> start(QString* problem);
    ~AssistantDesktop();

    const QString& display() const { return m_display; }
    // Makes the window the active one (as a click would).
    bool activate(const QString& windowId) const;

private:
    AssistantDesktop() = default;
    QTemporaryDir m_runtime;   // the accessibility bus's socket, away from every other session's
    QString m_display;
    QProcess m_xvfb;
    QProcess m_windowManager;
};

// A target program whose fields the helper reads.
class TargetProgram final {
public:
    enum class Toolkit { qt, gtk };

    // Started and shown; nothing when it did not come up.
    static std::unique_ptr<TargetProgram> start(Toolkit toolkit, QString* problem);
    ~TargetProgram();

    Toolkit toolkit() const { return m_toolkit; }
    QString name() const { return m_toolkit == Toolkit::qt ? QStringLiteral("Qt") : QStringLiteral("GTK"); }
    qint64 processId() const { return m_process.processId(); }
    const QString& windowId() const { return m_windowId; }

    // Sends one command and gives its answer line.
    std::optional<QString> ask(const QString& command);
    // Focuses the field (email, password, notes) of the active window.
    bool focus(const QString& field) { return ask(QStringLiteral("focus ") + field) == QStringLiteral("ok"); }
    bool setText(const QString& field, QString text);
    bool select(const QString& field, int start, int end);
    // Where the program itself shows the field, and the caret before a character of the notes.
    std::optional<QRect> geometry(const QString& field);
    std::optional<QRect> cursor(int position);
    void kill();

private:
    explicit TargetProgram(Toolkit toolkit) : m_toolkit(toolkit) {}
    Toolkit m_toolkit;
    QProcess m_process;
    QString m_windowId;
    int m_unanswered = 0;   // commands whose answers have not been read yet
};

// Runs a tool (xdotool, xprop) on the test's display and gives its output; nothing after 10 s.
QString runTool(const QString& program, const QStringList& arguments);

// A window as the X server places it.
struct DesktopWindow {
    QString id;
    QRect frame;
};
// The visible windows with exactly that title.
QList<DesktopWindow> visibleWindowsTitled(const QString& title);

} // namespace wyvra::testing
