/*
 * Starts and drives the separate processes of a test desktop. AssistantDesktop::start() has to
 * come first: it sets DISPLAY in this process, and every program launched later inherits it. A
 * TargetProgram is then driven by a line protocol, one command per line on its standard input and
 * one answer line on its standard output. When a start fails, the caller gets null and a text in
 * `problem`, and the destructor of the half-built object stops what was already running.
 */
#include "tests/support/AssistantDesktop.h"

#include "platform/desktop/AccessibilityBus.h"
#include "tests/support/EventLoopWait.h"

#include "WyvraTestPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QHash>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// Waits for a whole line or for the process to end. canReadLine() is asked again afterwards
// because a process may write its last line and exit at once; that line still counts. A blank line
// gives an empty string, not nullopt.
std::optional<QString> readLine(QProcess& process, int timeoutMs)
{
    const bool arrived = waitUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                                   std::chrono::milliseconds(timeoutMs));
    if (!arrived || !process.canReadLine())
        return std::nullopt;
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Asks politely first and kills after 3 s, so a process that ignores the request holds the test up
// for a limited time.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

std::unique_ptr<AssistantDesktop> AssistantDesktop::start(QString* problem)
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    const QString openbox = QStandardPaths::findExecutable(u"openbox"_s);
    if (xvfb.isEmpty() || openbox.isEmpty()) {
        *problem = u"Xvfb and openbox are needed (scripts/install-deps)"_s;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on each early return
    // destroys the object and thereby stops the processes started so far.
    std::unique_ptr<AssistantDesktop> desktop(new AssistantDesktop());
    // -displayfd 1: Xvfb picks a free display and writes its number on standard output.
    desktop->m_xvfb.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-nolisten"_s, u"tcp"_s});
    const auto number = readLine(desktop->m_xvfb, 20'000);
    if (!number || number->isEmpty()) {
        *problem = u"Xvfb did not start"_s;
        return nullptr;
    }
    // Xvfb prints only the number: "99" becomes the display ":99".
    desktop->m_display = u':' + *number;
    qputenv("DISPLAY", desktop->m_display.toUtf8());
    // The accessibility bus launcher puts its socket in the runtime folder, under a name that other
    // sessions of the same user would share: it gets a folder of this session's own, and our display.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    auto bus = QDBusConnection::sessionBus();
    auto update = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                 u"org.freedesktop.DBus"_s, u"UpdateActivationEnvironment"_s);
    update << QVariant::fromValue(QMap<QString, QString>{{u"XDG_RUNTIME_DIR"_s, desktop->m_runtime.path()},
                                                         {u"DISPLAY"_s, desktop->m_display}});
    // The new values reach only services that the bus starts from now on, so this has to succeed
    // before the accessibility bus is switched on below.
    if (!bus.isConnected() || bus.call(update).type() != QDBusMessage::ReplyMessage) {
        *problem = u"the test has no session bus"_s;
        return nullptr;
    }
    // The state is read back after enabling; anything other than a clear true counts as failure.
    if (!platform::AccessibilityBus::enable() || platform::AccessibilityBus::isEnabledNow() != true) {
        *problem = u"the accessibility bus (at-spi2-core) cannot be switched on on this session bus"_s;
        return nullptr;
    }
    desktop->m_windowManager.start(openbox, {u"--sm-disable"_s, u"--startup"_s, u"echo window-manager-ready"_s});
    // Its messages come on the same output before the line of its start-up command.
    std::optional<QString> started;
    // Other output is skipped until the ready line, which may be the 20th at the latest. A missing
    // line ends the loop early, and the message below then gives the process's own error in place
    // of the last line read.
    for (int lines = 0; lines < 20 && started != u"window-manager-ready"_s; ++lines) {
        started = readLine(desktop->m_windowManager, 20'000);
        if (!started)
            break;
    }
    if (started != u"window-manager-ready"_s) {
        *problem = u"openbox did not start on %1 (%2)"_s.arg(desktop->m_display, started.value_or(desktop->m_windowManager.errorString()));
        return nullptr;
    }
    return desktop;
}

AssistantDesktop::~AssistantDesktop()
{
    // The window manager is a client of the X server, so it goes first; otherwise it would lose
    // its display while running.
    stop(m_windowManager);
    stop(m_xvfb);
}

bool AssistantDesktop::activate(const QString& windowId) const
{
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, windowId});
    // With --sync xdotool returns only once the window is active, so true means that input can
    // follow. A missing tool or a wait over 10 s gives false.
    return xdotool.waitForFinished(10'000) && xdotool.exitCode() == 0;
}

std::unique_ptr<TargetProgram> TargetProgram::start(Toolkit toolkit, QString* problem)
{
    std::unique_ptr<TargetProgram> target(new TargetProgram(toolkit));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both toolkits are held to X11, since on a Wayland session their windows could otherwise open
    // outside the Xvfb display. NO_AT_BRIDGE is removed because it would keep GTK off the
    // accessibility bus.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    environment.insert(u"GDK_BACKEND"_s, u"x11"_s);
    environment.remove(u"NO_AT_BRIDGE"_s);
    target->m_process.setProcessEnvironment(environment);
    // Standard output has to carry answer lines only; errors and warnings go straight to the
    // test's own error output.
    target->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (toolkit == Toolkit::qt) {
        target->m_process.start(QStringLiteral(WYVRA_ASSISTANT_QT_TARGET), {});
    } else {
        // The system's Python, which has the GTK bindings (python3-gi), whatever else is on the path.
        if (!QFile::exists(u"/usr/bin/python3"_s)) {
            *problem = u"/usr/bin/python3 with python3-gi is needed"_s;
            return nullptr;
        }
        target->m_process.start(u"/usr/bin/python3"_s, {QStringLiteral(WYVRA_ASSISTANT_GTK_TARGET)});
    }
    const auto ready = readLine(target->m_process, 30'000);
    if (!ready || !ready->startsWith(u"ready "_s)) {
        *problem = target->name() + u" target did not start"_s;
        return nullptr;
    }
    // Drops the six characters of "ready ": from "ready 12345" the window id "12345" remains.
    target->m_windowId = ready->sliced(6);
    return target;
}

TargetProgram::~TargetProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A target that still runs gets the chance to quit by itself and is killed after 3 s.
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000))
            kill();
    }
}

std::optional<QString> TargetProgram::ask(const QString& command)
{
    if (m_process.state() != QProcess::Running)
        return std::nullopt;
    m_process.write((command + u'\n').toUtf8());
    // The program answers in order: the answers of commands that timed out come first.
    while (true) {
        const std::optional<QString> line = readLine(m_process, 15'000);
        if (!line) {
            // The command was sent, so its answer may still arrive and has to be discarded by a
            // later call.
            ++m_unanswered;
            return std::nullopt;
        }
        // If command A timed out, the count is 1. The next call, for B, reads A's late answer
        // first, drops it and lowers the count to 0; the line after that belongs to B. Without the
        // count, every answer from then on would be taken for that of the following command.
        if (m_unanswered == 0)
            return line;
        --m_unanswered;
    }
}

bool TargetProgram::setText(const QString& field, QString text)
{
    // A line break ends a command, so a raw one would cut the text short and send the rest as a
    // second command.
    text.replace(u'\n', u"\\n"_s);
    return ask(u"text "_s + field + u' ' + text) == u"ok"_s;
}

bool TargetProgram::select(const QString& field, int start, int end)
{
    return ask(u"select %1 %2 %3"_s.arg(field).arg(start).arg(end)) == u"ok"_s;
}

namespace {

std::optional<QRect> rectFrom(const std::optional<QString>& line)
{
    if (!line)
        return std::nullopt;
    // Four numbers are expected: "10 20 300 40" is a rectangle at (10, 20), 300 wide and 40 high.
    // An answer with another number of words, such as a one-word error, gives nullopt.
    const QStringList parts = line->split(u' ');
    if (parts.size() != 4)
        return std::nullopt;
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

} // namespace

std::optional<QRect> TargetProgram::geometry(const QString& field)
{
    return rectFrom(ask(u"geometry "_s + field));
}

std::optional<QRect> TargetProgram::cursor(int position)
{
    return rectFrom(ask(u"cursor notes %1"_s.arg(position)));
}

void TargetProgram::kill()
{
    m_process.kill();
    // Waiting here means the process has normally ended on return, so ask() refuses further
    // commands and the destructor has nothing left to stop.
    m_process.waitForFinished(5000);
}

QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Only the time limit is checked, not the exit code: a tool that fails still returns whatever
    // it printed.
    if (!process.waitForFinished(10'000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QList<DesktopWindow> visibleWindowsTitled(const QString& title)
{
    QList<DesktopWindow> found;
    // xdotool matches names as a regular expression; without the anchors a window whose longer
    // title contains this one would be found too.
    const QStringList ids = runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                QStringLiteral("--name"), u'^' + title + u'$'})
                                .split(u'\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        // The tool prints lines such as "WIDTH=300", split here at the equals sign. A key that is
        // missing reads as 0, so a window that closes between the two xdotool runs is still
        // listed, with an empty frame.
        QHash<QString, int> values;
        for (const QString& line : runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                       .split(u'\n', Qt::SkipEmptyParts))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        found << DesktopWindow{id, QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                                         values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")))};
    }
    return found;
}

} // namespace wyvra::testing
