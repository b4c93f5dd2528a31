#include "llm/runtime/ThreadPool.h"

#include "llm/runtime/CpuBudget.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <immintrin.h>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wyvra::llm {

namespace {

constexpr int64_t kClaimRoom = 0xFFFF;
// Chunks per loop at most: far below what the claim word holds.
constexpr int64_t kMaxChunks = 1024;
// A waiting thread spins this long (the gaps between the loops of a step are shorter), then yields
// its core between looks for a while (the gaps between steps), then sleeps.
constexpr auto kSpin = std::chrono::microseconds(30);
constexpr auto kYield = std::chrono::microseconds(2000);

using Clock = std::chrono::steady_clock;

// Waits until done() holds: spins, then yields; sleeps only through `sleep` once the yielding has
// gone on for kYield (never, when it is null).
template <typename Done, typename Sleep>
void await(Done done, Sleep sleep)
{
    const auto start = Clock::now();
    while (!done()) {
        for (int i = 0; i < 16 && !done(); ++i)
            _mm_pause();
        const auto waited = Clock::now() - start;
        if (waited < kSpin)
            continue;
        if (waited < kYield || !sleep())
            sched_yield();
    }
}

void futexWait(std::atomic<uint32_t>& word, uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

int ThreadPool::defaultThreadCount()
{
    static const int threads = cpuBudget::chooseThreads();
    return threads;
}

ThreadPool::ThreadPool(int threads)
{
    const int total = threads > 0 ? threads : defaultThreadCount();
    m_bounds.reserve(kMaxChunks + 1);
    for (int i = 1; i < total; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    m_stop.store(true, std::memory_order_release);
    m_generation.fetch_add(1);
    futexWakeAll(m_generation);
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runChunks()
{
    int64_t done = 0;
    for (;;) {
        // One atomic add claims a chunk of whichever loop is current: its number, chunk count and
        // the claimed index come back in one word. A worker that arrives late and so claims in the
        // next loop, or past the end of a finished one, runs exactly what that word says; the
        // loop's fields are published before its word, and cannot change before its chunks are
        // reported done.
        const uint64_t word = m_next.fetch_add(1, std::memory_order_acq_rel);
        const int64_t index = int64_t(word & 0xFFFF);
        if (index >= int64_t((word >> 16) & 0xFFFF))
            break;
        (*m_fn)(m_bounds[size_t(index)], m_bounds[size_t(index) + 1]);
        ++done;
    }
    // Reported once, when no chunk is left: every report moves a line that all threads share. All
    // the chunks counted belong to one loop, which cannot end while they are unreported.
    if (done > 0)
        m_chunksDone.fetch_add(done, std::memory_order_acq_rel);
}

void ThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& fn)
{
    if (count <= 0)
        return;
    const int threads = size();
    grain = std::max({int64_t(1), grain, (count + kMaxChunks - 1) / kMaxChunks});
    if (threads == 1 || count <= grain) {
        fn(0, count);
        return;
    }
    static_assert(kMaxChunks < kClaimRoom / 2, "the claim word needs room for the claims that find no chunk");
    // Each chunk is a share of what is left, so they shrink down to the grain towards the end of the
    // loop: threads that run at different speeds, or one the system put aside for a moment, still
    // finish together.
    const int64_t spread = 2 * int64_t(threads);
    m_bounds.clear();
    m_bounds.push_back(0);
    for (int64_t done = 0; done < count;) {
        const int64_t rest = count - done;
        int64_t chunk = std::max(grain, (rest + spread - 1) / spread);
        if (rest - chunk < grain)
            chunk = rest;
        done += chunk;
        m_bounds.push_back(done);
    }
    const int64_t chunks = int64_t(m_bounds.size()) - 1;
    m_fn = &fn;
    m_chunksDone.store(0, std::memory_order_relaxed);
    m_next.store(uint64_t(++m_loop) << 32 | uint64_t(chunks) << 16, std::memory_order_release);
    // Sequentially consistent with the sleeper's count and check, so no wake-up is lost.
    m_generation.fetch_add(1);
    if (m_sleeping.load() > 0)
        futexWakeAll(m_generation);
    runChunks();
    await([&] { return m_chunksDone.load(std::memory_order_acquire) >= chunks; }, [] { return false; });
    m_fn = nullptr;
}

void ThreadPool::awaitGeneration(uint32_t seen)
{
    auto moved = [&] { return m_generation.load(std::memory_order_acquire) != seen; };
    await(moved, [&] {
        m_sleeping.fetch_add(1);
        if (m_generation.load() == seen)
            futexWait(m_generation, seen);
        m_sleeping.fetch_sub(1, std::memory_order_acq_rel);
        return true;
    });
}

void ThreadPool::workerLoop()
{
    uint32_t seen = 0; // the generation at construction: a worker that starts late still sees a stop
    for (;;) {
        awaitGeneration(seen);
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop.load(std::memory_order_acquire))
            return;
        runChunks();
    }
}

} // namespace wyvra::llm
