#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace wyvra::llm {

namespace {

constexpr int kSpinRounds = 20000;
constexpr int64_t kClaimRoom = 0xFFFF;

} // namespace

int ThreadPool::defaultThreadCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(int threads)
{
    const int total = threads > 0 ? threads : defaultThreadCount();
    for (int i = 1; i < total; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1);
        m_wake.notify_all();
    }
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
        const int64_t begin = index * m_chunk;
        (*m_fn)(begin, std::min(m_count, begin + m_chunk));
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
    grain = std::max<int64_t>(1, grain);
    const int threads = size();
    if (threads == 1 || count <= grain) {
        fn(0, count);
        return;
    }
    // About four chunks per thread: enough to even out uneven cores, few enough to keep rows together.
    // Chunk counts are held in 16 bits of the claim word, with room for the claims that find no
    // chunk left: at most two per thread (one late from an earlier loop, one of its own), which
    // must not carry into the count.
    const int64_t maxChunks = std::max<int64_t>(1, kClaimRoom - 2 * int64_t(threads));
    const int64_t chunk = std::max({grain, (count + 4 * threads - 1) / (4 * threads), (count + maxChunks - 1) / maxChunks});
    m_fn = &fn;
    m_count = count;
    m_chunk = chunk;
    const int64_t chunks = (count + chunk - 1) / chunk;
    m_chunksDone.store(0, std::memory_order_relaxed);
    m_next.store(uint64_t(++m_loop) << 32 | uint64_t(chunks) << 16, std::memory_order_release);
    // Sequentially consistent with the sleeper's count and check, so no wake-up is lost.
    m_generation.fetch_add(1);
    if (m_sleeping.load() > 0) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    runChunks();
    while (m_chunksDone.load(std::memory_order_acquire) < chunks)
        _mm_pause();
    m_fn = nullptr;
}

void ThreadPool::workerLoop()
{
    uint64_t seen = 0; // the generation at construction: a worker that starts late still sees a stop
    for (;;) {
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen && spins < kSpinRounds) {
            _mm_pause();
            ++spins;
        }
        if (m_generation.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(m_mutex);
            m_sleeping.fetch_add(1);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
            m_sleeping.fetch_sub(1, std::memory_order_acq_rel);
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop.load(std::memory_order_acquire))
            return;
        runChunks();
    }
}

} // namespace wyvra::llm
