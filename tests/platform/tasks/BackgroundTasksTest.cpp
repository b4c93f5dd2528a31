/*
 * Checks the registry of background work: begin() opens a task under a name and gives its id,
 * running() lists the open names, end() closes a task, and checkOverruns() logs those open for too
 * long. Time comes from a manual clock and the log lines from a capture, so ages and messages can
 * be compared exactly.
 */
#include "platform/log/Log.h"
#include "platform/tasks/BackgroundTasks.h"
#include "tests/support/Await.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using wyvra::platform::BackgroundTasks;
using wyvra::testing::ScopedManualClock;
using wyvra::testing::waitUntil;

namespace {

// Members are destroyed in reverse order, so the registry goes before the clock and the log
// capture.
class BackgroundTasksTest : public ::testing::Test {
protected:
    ScopedManualClock clock;
    wyvra::log::Capture capture;
    BackgroundTasks tasks;
};

} // namespace

TEST_F(BackgroundTasksTest, RunningListsOpenTasksOldestFirstUntilTheyEnd)
{
    const auto download = tasks.begin(u"model download"_s);
    const auto answer = tasks.begin(u"keyboard answer"_s);
    const auto upload = tasks.begin(u"attachment upload"_s);
    EXPECT_NE(download, BackgroundTasks::invalidTask);
    EXPECT_EQ(tasks.running(), (QStringList{u"model download"_s, u"keyboard answer"_s, u"attachment upload"_s}));

    tasks.end(answer);
    // A second end() and the invalid id must change nothing: the two other tasks stay listed.
    tasks.end(answer);
    tasks.end(BackgroundTasks::invalidTask);
    EXPECT_EQ(tasks.running(), (QStringList{u"model download"_s, u"attachment upload"_s}));

    tasks.end(download);
    tasks.end(upload);
    EXPECT_TRUE(tasks.running().isEmpty());
}

TEST_F(BackgroundTasksTest, TaskLeftRunningPastTheLimitIsLoggedOnce)
{
    const auto download = tasks.begin(u"model download"_s);
    const auto finished = tasks.begin(u"keyboard answer"_s);
    clock->advance(10);
    tasks.end(finished);

    clock->advance(169.9); // 179.9 s
    tasks.checkOverruns();
    EXPECT_TRUE(capture.lines().isEmpty());

    // 10 + 169.9 + 1.1 = 181 s. The check a minute later adds no second line, and the task ended
    // at 10 s never appears.
    clock->advance(1.1); // 181 s
    tasks.checkOverruns();
    clock->advance(60);
    tasks.checkOverruns();
    EXPECT_EQ(capture.lines(), QStringList{u"[BackgroundTasks] task model download still running after 181 s"_s});

    tasks.end(download);
}

TEST_F(BackgroundTasksTest, TasksBegunAndEndedFromManyThreadsAllEnd)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                tasks.end(tasks.begin(u"task %1.%2"_s.arg(t).arg(i)));
        });
    }
    // Begun while the threads may still be busy; it has to outlast their 800 begins and ends.
    const auto open = tasks.begin(u"still open"_s);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(tasks.running(), QStringList{u"still open"_s});
    tasks.end(open);
}

TEST(BackgroundTasks, RegistryNoticesAnOverrunByItself)
{
    ScopedManualClock clock;
    wyvra::log::Capture capture;
    BackgroundTasks tasks(1s);
    const auto answer = tasks.begin(u"keyboard answer"_s);
    clock->advance(5);

    // Nothing here calls checkOverruns(): the line has to come from the registry's own check, in
    // real time, while the manual clock stands at 5 s.
    EXPECT_TRUE(waitUntil([&] { return !capture.lines().isEmpty(); }));
    EXPECT_EQ(capture.lines(), QStringList{u"[BackgroundTasks] task keyboard answer still running after 5 s"_s});
    tasks.end(answer);
}
