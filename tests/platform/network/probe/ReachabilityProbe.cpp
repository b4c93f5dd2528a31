// wyvra-reachability-probe: starts the system's path monitor and the sessions' connectivity monitor
// in a process that links nothing else (the tests' own binary links GIO through libsecret), then
// says which of GLib's I/O libraries were loaded before and after:
//   gio before: <paths, or none>
//   satisfied <0|1>
//   <the connectivity monitor's log line>
//   gio after: <paths, or none>
#include "platform/log/Log.h"
#include "platform/network/NetworkPathMonitor.h"
#include "platform/network/detail/ConnectivityMonitor.h"
#include "platform/network/detail/NetworkThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

QString loadedGio()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return u"unreadable"_s;
    QStringList paths;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at >= 0 && line.contains("libgio-2.0") && !paths.contains(QString::fromUtf8(line.mid(at))))
            paths.append(QString::fromUtf8(line.mid(at)));
    }
    return paths.isEmpty() ? u"none"_s : paths.join(u' ');
}

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs the event loop until `done` holds or ten seconds pass.
bool waitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    say(u"gio before: "_s + loadedGio());
    log::Capture logged;

    std::optional<bool> satisfied;
    auto path = platform::NetworkPathMonitor::make();
    path->start([&satisfied](bool now) { satisfied = now; });
    platform::detail::NetworkThread::whileRunning([](QThread*, QObject* context) {
        QMetaObject::invokeMethod(context, [] { platform::detail::ConnectivityMonitor::instance(); },
                                  Qt::BlockingQueuedConnection);
    });
    const auto monitorSaid = [&logged] {
        return logged.countContaining(u"[UrlSession] reachability from"_s)
            + logged.countContaining(u"[UrlSession] no reachability backend"_s);
    };
    if (!waitFor([&] { return satisfied.has_value() && monitorSaid() > 0; })) {
        say(u"no report"_s);
        return 1;
    }
    say(u"satisfied %1"_s.arg(int(*satisfied)));
    for (const QString& line : logged.lines()) {
        if (line.startsWith(u"[UrlSession]"_s))
            say(line);
    }
    say(u"gio after: "_s + loadedGio());
    return 0;
}
