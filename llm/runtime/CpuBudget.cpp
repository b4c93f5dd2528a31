/*
 * Works out a thread count from the affinity mask, the core topology, the cgroup quota and the
 * load in /proc/stat. measure() fetches the allowed CPUs first, because the topology and both load
 * readings cover that same list, and CpuBudget then combines the numbers. The readers take a root
 * folder to prefix to their paths, empty for the live system. A file that cannot be read imposes
 * no limit: it counts as no quota, no load or a core of its own.
 */
#include "llm/runtime/CpuBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <sched.h>

namespace wyvra::llm {

int CpuBudget::usableCores() const
{
    const int cores = std::max(1, std::min(cpus, physicalCores));
    return quotaCores > 0 ? std::min(cores, quotaCores) : cores;
}

int CpuBudget::threads() const
{
    // Never fewer than two where two cores exist: when every core is taken, the scheduler shares
    // them per thread, so a lone thread gets less of the machine than two do.
    const int floor = std::min(2, usableCores());
    // With 8 usable cores and 2.6 busy, 3 are subtracted and 5 remain; with 7.5 busy the
    // difference is 0 and the floor lifts it to 2. The floor never exceeds usableCores(), which
    // keeps clamp's bounds in order.
    return std::clamp(usableCores() - int(std::lround(busyCores)), floor, usableCores());
}

namespace cpuBudget {

namespace {

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool readNumber(const std::string& path, long long& value)
{
    std::ifstream file(path);
    return bool(file >> value);
}

// Cores a quota of `quota` per `period` microseconds gives, rounded up; 0 for none.
int coresOf(long long quota, long long period)
{
    // cgroup v1 writes -1 for an unlimited quota, which ends here as 0.
    if (quota <= 0 || period <= 0)
        return 0;
    // 150000 per 100000 gives 249999 / 100000, so 2 cores.
    return int(std::max<long long>(1, (quota + period - 1) / period));
}

// The quota in `file` of each folder from `path` up to `mount`, the smallest one (0: none).
template <typename ReadQuota>
int smallestQuotaUp(const std::string& mount, std::string path, ReadQuota readQuota)
{
    int smallest = 0;
    for (;;) {
        const int cores = readQuota(mount + path);
        if (cores > 0)
            smallest = smallest > 0 ? std::min(smallest, cores) : cores;
        // Tested after the read so that the mount's own folder is included: "/a/b" is followed by
        // "/a", then "/", and the walk ends.
        if (path.empty() || path == "/")
            return smallest;
        const auto slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

} // namespace

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    }
    // The mask can be unavailable, for instance when the kernel's is larger than cpu_set_t. CPUs
    // are then numbered from 0, and at least one is returned because hardware_concurrency() may be
    // 0.
    if (cpus.empty())
        for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu)
            cpus.push_back(int(cpu));
    return cpus;
}

std::vector<CpuTimes> readTimes(const std::string& root, const std::vector<int>& cpus)
{
    std::vector<CpuTimes> times(cpus.size());
    std::istringstream stat(readText(root + "/proc/stat"));
    std::string line;
    while (std::getline(stat, line)) {
        // Skips the aggregate "cpu " line, whose fourth character is a space; counting it would
        // add up all CPUs again.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        // The guest fields that follow are left unread, as Linux already includes them in user and
        // nice.
        fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        const auto it = std::find(cpus.begin(), cpus.end(), cpu);
        if (it == cpus.end())
            continue;
        // Results are placed by position in `cpus`, not by CPU number, so two readings of the same
        // list can be compared index by index.
        CpuTimes& t = times[size_t(it - cpus.begin())];
        // Time taken by the hypervisor (steal) is time this machine could not use either.
        t.busy = user + nice + system + irq + softirq + steal;
        t.total = t.busy + idle + iowait;
    }
    return times;
}

double busyBetween(const std::vector<CpuTimes>& before, const std::vector<CpuTimes>& after)
{
    double busy = 0;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        // The counters are unsigned, so a backward step would wrap to a huge difference, and an
        // unchanged total would divide by zero. CPUs without a line, all zeros, drop out here too.
        if (after[i].total <= before[i].total || after[i].busy < before[i].busy)
            continue;
        // 50 busy ticks out of 200 add 0.25. The cap matters when idle or iowait falls between
        // readings, making the total grow by less than the busy time.
        busy += std::min(1.0, double(after[i].busy - before[i].busy) / double(after[i].total - before[i].total));
    }
    return busy;
}

int physicalCores(const std::string& root, const std::vector<int>& cpus)
{
    // Core ids repeat across packages, so only the pair identifies a core; two hardware threads of
    // one core insert the same pair.
    std::set<std::pair<long long, long long>> cores;
    int alone = 0;
    for (int cpu : cpus) {
        const std::string topology = root + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long long package = 0, core = 0;
        if (readNumber(topology + "physical_package_id", package) && readNumber(topology + "core_id", core))
            cores.insert({package, core});
        else
            ++alone;
    }
    return std::max(1, int(cores.size()) + alone);
}

int quotaCores(const std::string& root, const std::string& cgroupFile)
{
    const std::string mount = root + "/sys/fs/cgroup";
    int smallest = 0;
    auto consider = [&](int cores) {
        // 0 means no quota and must not win the minimum.
        if (cores > 0)
            smallest = smallest > 0 ? std::min(smallest, cores) : cores;
    };
    std::istringstream lines(cgroupFile);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy:controllers:path"
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // cgroup v2's entry has the form "0::/path", with no controllers named.
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            consider(smallestQuotaUp(mount, path, [](const std::string& folder) {
                std::istringstream max(readText(folder + "/cpu.max"));
                std::string quota;
                long long period = 0;
                if (!(max >> quota >> period) || quota == "max")
                    return 0;
                return coresOf(std::atoll(quota.c_str()), period);
            }));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        // Whole names are compared, so "cpuset" or "cpuacct" alone does not match.
        while (std::getline(names, name, ','))
            cpu = cpu || name == "cpu";
        if (!cpu)
            continue;
        // The v1 hierarchy may be mounted under its joined controller names, such as
        // "cpu,cpuacct", or plain "cpu"; a folder that does not exist yields 0.
        for (const std::string& hierarchy : {mount + "/" + controllers, mount + "/cpu"}) {
            consider(smallestQuotaUp(hierarchy, path, [](const std::string& folder) {
                long long quota = 0, period = 0;
                if (!readNumber(folder + "/cpu.cfs_quota_us", quota) || !readNumber(folder + "/cpu.cfs_period_us", period))
                    return 0;
                return coresOf(quota, period);
            }));
        }
    }
    return smallest;
}

CpuBudget measure(std::chrono::milliseconds sample)
{
    const std::vector<int> cpus = allowedCpus();
    CpuBudget budget;
    budget.cpus = int(cpus.size());
    budget.physicalCores = physicalCores("", cpus);
    budget.quotaCores = quotaCores("", readText("/proc/self/cgroup"));
    // Sampling blocks the caller for the whole interval; without it busyCores stays 0.
    if (sample.count() > 0) {
        const std::vector<CpuTimes> before = readTimes("", cpus);
        std::this_thread::sleep_for(sample);
        budget.busyCores = busyBetween(before, readTimes("", cpus));
    }
    return budget;
}

int chooseThreads()
{
    const char* setting = std::getenv("WYVRA_LLM_THREADS");
    // atoi gives 0 for text that is not a number, which falls through to measuring. The load is
    // not sampled here since usableCores() ignores it: a setting of 16 with 6 usable cores gives
    // 6.
    if (setting && std::atoi(setting) > 0)
        return std::min(std::atoi(setting), measure(std::chrono::milliseconds(0)).usableCores());
    return measure().threads();
}

} // namespace cpuBudget
} // namespace wyvra::llm
