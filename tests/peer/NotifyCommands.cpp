// Cross-process notifications from a second process.
//   notify post <name>              posts the name, prints "posted" once it has left the process
//   notify wait <name> <timeout-ms> prints "ready" once it observes, then "received" when the
//                                   name arrives (exit 0) or "timeout" (exit 1)
// Both exit 3 when there is no session bus.
#include "tests/peer/PeerCommands.h"

#include "platform/notify/NotifyCenter.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using wyvra::platform::NotifyCenter;

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int post(const QString& name)
{
    auto center = NotifyCenter::onSessionBus();
    if (!center->isOnBus())
        return 3;
    center->post(name);
    center->flush();
    say("posted");
    return 0;
}

int wait(const QString& name, int timeoutMs)
{
    auto center = NotifyCenter::onSessionBus();
    if (!center->isOnBus())
        return 3;
    bool received = false;
    center->observe(name, nullptr, [&] {
        received = true;
        QCoreApplication::quit();
    });
    center->flush(); // our match rule is in place before the other side is told to post
    say("ready");
    QTimer::singleShot(timeoutMs, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    say(received ? "received" : "timeout");
    return received ? 0 : 1;
}

int runNotify(const QStringList& args)
{
    if (args.size() == 2 && args[0] == QLatin1StringView("post"))
        return post(args[1]);
    if (args.size() == 3 && args[0] == QLatin1StringView("wait"))
        return wait(args[1], args[2].toInt());
    std::fputs("usage: notify post <name> | notify wait <name> <timeout-ms>\n", stderr);
    return 2;
}

wyvra::peer::PeerArea notifyArea("notify", &runNotify);

} // namespace
