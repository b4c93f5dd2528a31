/*
 * Checks the ways back to the main thread: post() queues a callback there, and resume() moves a
 * coroutine there. The tests run on the main thread themselves, so posted work gets its turn only
 * while waitUntil() or await() is waiting, and results are read after that.
 */
#include "platform/time/MainThread.h"
#include "tests/support/Await.h"

#include <QCoro/QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wyvra::platform;
using wyvra::testing::await;
using wyvra::testing::waitUntil;

namespace {

// Continues the awaiting coroutine on a fresh thread, as a callback from a library thread would.
struct ResumeOnOtherThread {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        // The handle is captured by value, and the thread is detached because the coroutine
        // carries on by itself with nobody to join it.
        std::thread([awaiting] { awaiting.resume(); }).detach();
    }
    void await_resume() const noexcept {}
};

QCoro::Task<std::pair<bool, bool>> hopOffAndBack()
{
    co_await ResumeOnOtherThread{};
    // Noted between the two hops, since after resume() the answer would be that of the main
    // thread.
    const bool offMain = !MainThread::isCurrent();
    co_await MainThread::resume();
    co_return std::pair{offMain, MainThread::isCurrent()};
}

} // namespace

TEST(MainThread, WorkPostedFromAnotherThreadRunsOnTheMainThread)
{
    std::atomic<bool> ranOnMain = false;
    std::atomic<bool> ran = false;
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isCurrent());
        MainThread::post([&] {
            // Set before ran, so that the answer is there once the wait sees ran.
            ranOnMain = MainThread::isCurrent();
            ran = true;
        });
    });
    // The main thread is blocked here, so post() must return without waiting for the work;
    // otherwise neither thread would go on.
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, WorkPostedOnTheMainThreadRunsLaterNotInline)
{
    bool ran = false;
    MainThread::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}

TEST(MainThread, WorkIsDroppedWhenItsContextIsGone)
{
    bool ran = false;
    bool marker = false;
    {
        QObject context;
        MainThread::post(&context, [&] { ran = true; });
    }
    MainThread::post([&] { marker = true; }); // runs after the dropped work would have
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_FALSE(ran);
}

TEST(MainThread, ResumeBringsACoroutineBackToTheMainThread)
{
    const auto [wasOffMain, backOnMain] = await(hopOffAndBack());
    EXPECT_TRUE(wasOffMain);
    EXPECT_TRUE(backOnMain);
}
