#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <immintrin.h>

namespace wyvra::llm {

namespace {

constexpr int kSpinRounds = 20000;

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

void ThreadPool::runChunks(uint32_t loop)
{
    uint64_t next = m_next.load(std::memory_order_acquire);
    for (;;) {
        // The chunk count comes from the same word as the index: a count read apart could belong
        // to the loop being set up next, and let a late worker claim a chunk past this one's end.
        const int64_t index = int64_t(next & 0xFFFF);
        if (uint32_t(next >> 32) != loop || index >= int64_t((next >> 16) & 0xFFFF))
            return;
        if (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The chunk is ours: the loop cannot end, nor its fields change, before we report it done.
        const int64_t begin = index * m_chunk;
        (*m_fn)(begin, std::min(m_count, begin + m_chunk));
        m_chunksDone.fetch_add(1, std::memory_order_acq_rel);
        next = m_next.load(std::memory_order_acquire);
    }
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
    // Chunk counts are held in 16 bits of the claim word.
    const int64_t chunk = std::max({grain, (count + 4 * threads - 1) / (4 * threads), (count + 0xFFFE) / 0xFFFF});
    m_fn = &fn;
    m_count = count;
    m_chunk = chunk;
    const int64_t chunks = (count + chunk - 1) / chunk;
    m_chunksDone.store(0, std::memory_order_relaxed);
    const uint32_t loop = ++m_loop;
    m_next.store(uint64_t(loop) << 32 | uint64_t(chunks) << 16, std::memory_order_release);
    // Sequentially consistent with the sleeper's count and check, so no wake-up is lost.
    m_generation.fetch_add(1);
    if (m_sleeping.load() > 0) {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    runChunks(loop);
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
        runChunks(uint32_t(m_next.load(std::memory_order_acquire) >> 32));
    }
}

} // namespace wyvra::llm
