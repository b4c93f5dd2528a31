#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace wyvra::llm {

// Workers that split one loop at a time. A decode step runs a few hundred short loops, and on a
// desktop some core is always busy with another program, so no thread may hold up a loop for long:
// - a loop is cut into more chunks than threads, ever smaller towards its end, and each thread claims
//   the next chunk when it is free, so a thread the system puts aside holds up only the chunk it has;
// - a loop is done when its chunks are, not when every worker has looked in;
// - waiting threads spin only briefly, then yield their core, and workers idle between steps sleep
//   on a futex, so they do not take the core of a thread that has work or of another program.
class ThreadPool {
public:
    // threads <= 0: defaultThreadCount(). The calling thread counts as one of them.
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }

    // Calls fn(begin, end) over [0, count) in chunks of at least `grain`, on all threads; returns
    // when every chunk is done. Not reentrant: one loop at a time.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

    // The threads that serve best on this machine: WYVRA_LLM_THREADS, or the cores this process may
    // use less those other programs keep busy (cpuBudget::chooseThreads). Chosen once per run.
    static int defaultThreadCount();

private:
    void workerLoop();
    // Claims and runs chunks of the current loop until none is left.
    void runChunks();
    // Waits until the generation moves on from `seen`: spins, yields, then sleeps.
    void awaitGeneration(uint32_t seen);

    static constexpr size_t kLine = 64;

    std::vector<std::thread> m_workers;
    // The loop's number (high 32 bits), its chunk count (16 bits) and its next unclaimed chunk
    // (low 16 bits), claimed together by one atomic add: whoever claims learns which loop the
    // chunk belongs to and whether it exists. Each contended word has a cache line of its own.
    alignas(kLine) std::atomic<uint64_t> m_next{0};
    alignas(kLine) std::atomic<int64_t> m_chunksDone{0};
    // Moves on once per loop; workers that sleep wait on it as a futex.
    alignas(kLine) std::atomic<uint32_t> m_generation{0};
    std::atomic<int> m_sleeping{0};
    std::atomic<bool> m_stop{false};
    // The current loop, written before its claim word and read-only while it runs: chunk i covers
    // [m_bounds[i], m_bounds[i + 1]).
    alignas(kLine) const std::function<void(int64_t, int64_t)>* m_fn = nullptr;
    std::vector<int64_t> m_bounds;
    uint32_t m_loop = 0;
};

} // namespace wyvra::llm
