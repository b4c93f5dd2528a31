/*
 * Waits by running a nested event loop that a 5 ms timer wakes to test the condition, so sockets
 * and timers on this thread go on working.
 */
#include "tests/support/EventLoopWait.h"

#include "platform/time/MainThread.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace wyvra::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    if (condition())
        return true;
    const QDeadlineTimer deadline(timeout);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return condition();
}

bool deliverPosted()
{
    // Shared with the posted work, which may still run after the wait has timed out and this
    // function has returned.
    auto reached = std::make_shared<bool>(false);
    platform::MainThread::post([reached] { *reached = true; });
    return waitUntil([reached] { return *reached; });
}

} // namespace wyvra::testing
