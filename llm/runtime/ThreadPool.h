#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wyvra::llm {

// Workers that split one loop at a time. A decode step runs a few hundred short loops, so idle
// workers spin briefly before they sleep: waking a sleeping thread costs more than most loops.
// A loop is done when its chunks are, not when every worker has looked in: on a busy machine a
// worker the system has put aside must not hold up the others.
class ThreadPool {
public:
    // threads <= 0: one per core. The calling thread counts as one of them.
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(m_workers.size()) + 1; }

    // Calls fn(begin, end) over [0, count) in chunks of at least `grain`, on all threads; returns
    // when every chunk is done. Not reentrant: one loop at a time.
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

    static int defaultThreadCount();

private:
    void workerLoop();
    // Claims and runs chunks of the current loop until none is left.
    void runChunks();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int> m_sleeping{0};
    // The loop's number (high 32 bits), its chunk count (16 bits) and its next unclaimed chunk
    // (low 16 bits), claimed together by one atomic add: whoever claims learns which loop the
    // chunk belongs to and whether it exists.
    std::atomic<uint64_t> m_next{0};
    std::atomic<int64_t> m_chunksDone{0};
    std::atomic<bool> m_stop{false};
    uint32_t m_loop = 0;
    const std::function<void(int64_t, int64_t)>* m_fn = nullptr;
    int64_t m_count = 0;
    int64_t m_chunk = 1;
};

} // namespace wyvra::llm
