#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace wyvra::llm {

// How many threads a generation should run on this machine as it is. A decoding step waits for its
// slowest thread, and a desktop is never idle: a thread that shares its core with another program is
// put aside now and then and holds everyone up, so the runtime takes the cores nobody else is using.
struct CpuBudget {
    int cpus = 1;           // CPUs this process may run on (its affinity mask)
    int physicalCores = 1;  // cores among them (hardware threads of one core count once)
    int quotaCores = 0;     // the cgroup's CPU quota, rounded up; 0: none
    double busyCores = 0;   // CPUs the system kept busy over the sample

    // The cores this process may use: physical ones, no more than the quota allows.
    int usableCores() const;
    // The usable cores less the busy ones (rounded), at least two (one on a single core).
    int threads() const;
};

// Cumulative busy and total time of one CPU, in /proc/stat's ticks.
struct CpuTimes {
    uint64_t busy = 0;
    uint64_t total = 0;
};

namespace cpuBudget {

// The CPUs in this process's affinity mask.
std::vector<int> allowedCpus();
// /proc/stat's times of the given CPUs (lines "cpuN user nice system idle iowait irq softirq steal
// ..."; idle and iowait count as idle), read from `root` + "/proc/stat". A CPU without a line gets
// zeros.
std::vector<CpuTimes> readTimes(const std::string& root, const std::vector<int>& cpus);
// CPUs kept busy between two readings of the same CPUs.
double busyBetween(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after);
// Distinct (package, core) pairs of the given CPUs under `root` + "/sys/devices/system/cpu"; a CPU
// without topology counts as a core of its own.
int physicalCores(const std::string& root, const std::vector<int>& cpus);
// The CPU quota of the cgroup of this process and its parents, in cores rounded up (0: none):
// cgroup v2's cpu.max ("max 100000", "150000 100000"), or v1's cpu.cfs_quota_us and
// cpu.cfs_period_us. `cgroupFile` is /proc/self/cgroup's text.
int quotaCores(const std::string& root, const std::string& cgroupFile);

// The budget of the machine now, with the load sampled over `sample` (none when it is 0).
CpuBudget measure(std::chrono::milliseconds sample = std::chrono::milliseconds(200));

// WYVRA_LLM_THREADS when it is set to a positive number (at most the usable cores), else the budget's
// threads, measured now.
int chooseThreads();

} // namespace cpuBudget
} // namespace wyvra::llm
