/*
 * Checks a queue that runs its work one item at a time on a thread of its own. async() leaves work
 * behind, sync() waits for its value or its exception, and run() is awaited by a coroutine, which
 * then continues on the main thread. They share one order, so a sync() also waits for the work
 * queued before it, and the tests use that before they read results. The thread starts with the
 * first work, and the destructor runs what is still queued.
 */
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"
#include "tests/support/Await.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra::platform;
using wyvra::testing::await;

namespace {

class SerialQueueTest : public ::testing::Test {
protected:
    SerialQueue queue{u"com.orvane.wyvra.aimemory"_s};
};

QCoro::Task<std::pair<int, bool>> computeOnQueue(SerialQueue& queue, std::atomic<bool>& workOnQueue)
{
    const int value = co_await queue.run([&] {
        workOnQueue = queue.isCurrent();
        return 42;
    });
    co_return std::pair{value, MainThread::isCurrent()};
}

QCoro::Task<QString> failOnQueue(SerialQueue& queue)
{
    try {
        // The exception leaves the queue's thread and is thrown again at the co_await, where the
        // coroutine can catch it.
        co_await queue.run([] { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QString();
}

} // namespace

TEST_F(SerialQueueTest, RunsWorkOneAtATimeInTheOrderItWasQueued)
{
    // Needs no lock, because only work on the queue touches it; the copy below is taken there too.
    std::vector<int> order;
    std::atomic<int> active = 0;
    std::atomic<int> mostActive = 0;
    // Queued from two threads: each thread's items keep their order, and none overlap.
    std::thread other([&] {
        for (int i = 1000; i < 1100; ++i)
            queue.async([&, i] { order.push_back(i); });
    });
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            // Had two of these items run at once, active would have reached 2 and mostActive would
            // show it.
            mostActive = std::max(mostActive.load(), ++active);
            order.push_back(i);
            --active;
        });
    }
    // Joined first, so that all 200 items are queued before the sync() that copies the list.
    other.join();

    const std::vector<int> seen = queue.sync([&] { return order; });
    ASSERT_EQ(seen.size(), 200u);
    std::vector<int> mine, theirs;
    for (int value : seen)
        (value < 1000 ? mine : theirs).push_back(value);
    // How the two threads' items interleave is left open; only the order within each half is
    // checked.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(mine[i], i);
        EXPECT_EQ(theirs[i], 1000 + i);
    }
    EXPECT_EQ(mostActive, 1);
}

TEST_F(SerialQueueTest, SyncGivesTheValueComputedOnTheQueueThread)
{
    const auto [onQueue, threadLabel] = queue.sync([&] {
        return std::pair{queue.isCurrent(), QThread::currentThread()->objectName()};
    });
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(threadLabel, u"com.orvane.wyvra.aimemory"_s);
    EXPECT_FALSE(queue.isCurrent());

    // Linux allows a thread name 15 characters and a terminator. The label has 25, so the system
    // gets its last part alone.
    char nativeName[16] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), nativeName, sizeof nativeName); });
    EXPECT_STREQ(nativeName, "aimemory");
}

TEST_F(SerialQueueTest, SyncFromWorkOnTheSameQueueRunsInlineInsteadOfDeadlocking)
{
    // The inner calls are already on the queue's thread, where waiting for a turn would never end.
    // The innermost gives 7, the middle one adds 1, and the outer one passes on 8.
    const int value = queue.sync([&] { return queue.sync([&] { return queue.sync([] { return 7; }) + 1; }); });
    EXPECT_EQ(value, 8);

    std::atomic<int> fromAsync = 0;
    queue.async([&] { fromAsync = queue.sync([] { return 5; }); });
    // Empty, but it returns only after the async work queued before it has run.
    queue.sync([] {});
    EXPECT_EQ(fromAsync, 5);
}

TEST_F(SerialQueueTest, SyncRethrowsWhatTheWorkThrewAndTheQueueCarriesOn)
{
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("locked"); }), std::runtime_error);
    queue.async([] { throw std::logic_error("lost"); }); // logged, not fatal
    // An answer shows that the thread outlived both exceptions.
    EXPECT_EQ(queue.sync([] { return 3; }), 3);
}

TEST_F(SerialQueueTest, RunDoesTheWorkOnTheQueueAndResumesOnTheMainThread)
{
    std::atomic<bool> workOnQueue = false;
    const auto [value, resumedOnMain] = await(computeOnQueue(queue, workOnQueue));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(workOnQueue);
    EXPECT_TRUE(resumedOnMain);

    EXPECT_EQ(await(failOnQueue(queue)), u"disk full"_s);
}

TEST(SerialQueue, DestroyingTheQueueRunsTheWorkAlreadyQueued)
{
    // Both outlive the queue, whose destructor still runs work that refers to them.
    std::atomic<int> ran = 0;
    std::atomic<bool> release = false;
    {
        SerialQueue queue(u"com.orvane.wyvra.activity"_s);
        queue.async([&] {
            while (!release)
                std::this_thread::yield();
        });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        release = true; // the rest is still queued when the queue goes away
    }
    EXPECT_EQ(ran, 50);
}

namespace {

// The names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        // A thread may end between the listing and this open; its name is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

TEST(SerialQueue, AQueueStartsItsThreadWithItsFirstWork)
{
    SerialQueue queue(u"com.orvane.wyvra.lazyprobe"_s);
    // No other queue here has this name, so finding it means that this queue's thread exists.
    EXPECT_FALSE(threadNames().contains(u"lazyprobe"_s));
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
    EXPECT_TRUE(threadNames().contains(u"lazyprobe"_s));
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, AQueueNeverUsedGoesAwayAtOnce)
{
    // The destructor has to cope with a thread that was never started; the test passes by getting
    // past it.
    SerialQueue queue(u"com.orvane.wyvra.unused"_s);
}
