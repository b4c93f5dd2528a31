#include "llm/runtime/CpuBudget.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace wyvra::llm {
namespace {

using TemporaryFolder = ::wyvra::testing::TemporaryFolder;

void write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The threads are the usable cores less the busy ones: hardware threads of one core count once, the
// quota caps the cores, and there are two threads however busy the machine is (one on a single core).
TEST(CpuBudget, TakesTheCoresNobodyElseUses)
{
    struct Case {
        const char* what;
        CpuBudget budget;
        int usable, threads;
    };
    const Case cases[] = {
        {"quiet machine", {8, 8, 0, 0.2}, 8, 8},
        {"four cores busy", {8, 8, 0, 4.3}, 8, 4},
        {"busy rounds to the nearest core", {8, 8, 0, 3.6}, 8, 4},
        {"everything busy", {8, 8, 0, 8.0}, 8, 2},
        {"more busy than there are cores", {8, 8, 0, 11.5}, 8, 2},
        {"seven of eight busy", {8, 8, 0, 7.0}, 8, 2},
        {"a single core, busy", {1, 1, 0, 1.0}, 1, 1},
        {"quota of one core", {8, 8, 1, 5.0}, 1, 1},
        {"two hardware threads per core", {16, 8, 0, 2.0}, 8, 6},
        {"quota of three cores", {8, 8, 3, 1.0}, 3, 2},
        {"affinity to two CPUs", {2, 2, 0, 0.0}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.budget.usableCores(), c.usable);
        EXPECT_EQ(c.budget.threads(), c.threads);
    }
}

// Busy time per CPU between two readings of /proc/stat: idle and iowait are idle, everything else
// (steal included) busy; CPUs outside the process's set do not count.
TEST(CpuBudget, MeasuresBusyCoresFromProcStat)
{
    TemporaryFolder before, after;
    //                         user nice system idle iowait irq softirq steal guest guest_nice
    write(before.file("proc/stat"), "cpu  1 2 3 4 5 6 7 8 0 0\n"
                                    "cpu0 100 0 0 100 0 0 0 0 0 0\n"
                                    "cpu1 100 0 0 100 0 0 0 0 0 0\n"
                                    "cpu2 100 0 0 100 0 0 0 0 0 0\n"
                                    "cpu3 100 0 0 100 0 0 0 0 0 0\n"
                                    "intr 12345\n");
    write(after.file("proc/stat"), "cpu  9 9 9 9 9 9 9 9 0 0\n"
                                   "cpu0 180 10 10 100 0 0 0 0 0 0\n"  // all busy
                                   "cpu1 100 0 0 150 50 0 0 0 0 0\n"   // idle or waiting for disk
                                   "cpu2 110 0 0 150 0 5 5 30 0 0\n"   // half: interrupts and steal
                                   "cpu3 200 0 0 100 0 0 0 0 0 0\n"    // not ours
                                   "intr 12399\n");
    const std::vector<int> cpus = {0, 1, 2};
    const auto first = cpuBudget::readTimes(before.path(), cpus), second = cpuBudget::readTimes(after.path(), cpus);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].busy, 100u);
    EXPECT_EQ(first[0].total, 200u);
    EXPECT_DOUBLE_EQ(cpuBudget::busyBetween(first, second), 1.5);
    // A reading that did not move (or a CPU without a line) adds nothing.
    EXPECT_DOUBLE_EQ(cpuBudget::busyBetween(first, first), 0.0);
    EXPECT_DOUBLE_EQ(cpuBudget::busyBetween(first, cpuBudget::readTimes(after.path(), {7})), 0.0);
}

TEST(CpuBudget, CountsPhysicalCoresOfTheAllowedCpus)
{
    TemporaryFolder root;
    // CPUs 0-3 are two cores with two hardware threads each; CPU 4 has no topology.
    const int core[] = {0, 0, 1, 1};
    for (int cpu = 0; cpu < 4; ++cpu) {
        const std::string topology = root.file("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/");
        write(topology + "physical_package_id", "0\n");
        write(topology + "core_id", std::to_string(core[cpu]) + "\n");
    }
    EXPECT_EQ(cpuBudget::physicalCores(root.path(), {0, 1, 2, 3}), 2);
    EXPECT_EQ(cpuBudget::physicalCores(root.path(), {1, 2}), 2);
    EXPECT_EQ(cpuBudget::physicalCores(root.path(), {0, 1}), 1);
    EXPECT_EQ(cpuBudget::physicalCores(root.path(), {0, 1, 4}), 2);
}

// The smallest quota of the process's cgroup and its parents, in whole cores rounded up.
TEST(CpuBudget, ReadsTheCgroupQuota)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string cgroup;
        int cores;
    };
    const std::vector<Case> cases = {
        {"v2 without a limit", {{"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}}, "0::/user.slice\n", 0},
        {"v2 limit of 1.5 cores", {{"sys/fs/cgroup/app/cpu.max", "150000 100000\n"}}, "0::/app\n", 2},
        {"v2 limit on a parent",
         {{"sys/fs/cgroup/a/cpu.max", "300000 100000\n"}, {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
         "0::/a/b\n", 3},
        {"v2 smallest up the tree",
         {{"sys/fs/cgroup/a/cpu.max", "200000 100000\n"}, {"sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}},
         "0::/a/b\n", 2},
        {"v1 without a limit",
         {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"}, {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/x\n3:cpu,cpuacct:/\n0::/\n", 0},
        {"v1 limit of 4 cores",
         {{"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "400000\n"}, {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/job\n", 4},
        {"no cgroup files", {}, "0::/\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder root;
        for (const auto& [path, text] : c.files)
            write(root.file(path), text);
        EXPECT_EQ(cpuBudget::quotaCores(root.path(), c.cgroup), c.cores);
    }
}

// WYVRA_LLM_THREADS sets the thread count, never to more than the cores.
TEST(CpuBudget, SettingChoosesTheThreads)
{
    const int cores = cpuBudget::measure(std::chrono::milliseconds(0)).usableCores();
    ::setenv("WYVRA_LLM_THREADS", "1", 1);
    EXPECT_EQ(cpuBudget::chooseThreads(), 1);
    ::setenv("WYVRA_LLM_THREADS", "100000", 1);
    EXPECT_EQ(cpuBudget::chooseThreads(), cores);
    ::unsetenv("WYVRA_LLM_THREADS");
    const int chosen = cpuBudget::chooseThreads();
    EXPECT_GE(chosen, 1);
    EXPECT_LE(chosen, cores);
}

} // namespace
} // namespace wyvra::llm
