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
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void ThreadPool::runChunks()
{
    for (;;) {
        const int64_t begin = m_next.fetch_add(m_chunk, std::memory_order_relaxed);
        if (begin >= m_count)
            break;
        (*m_fn)(begin, std::min(m_count, begin + m_chunk));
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
    const int64_t chunk = std::max(grain, (count + 4 * threads - 1) / (4 * threads));
    m_fn = &fn;
    m_count = count;
    m_chunk = chunk;
    m_next.store(0, std::memory_order_relaxed);
    m_busy.store(int(m_workers.size()), std::memory_order_relaxed);
    {
        std::lock_guard lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    runChunks();
    while (m_busy.load(std::memory_order_acquire) > 0)
        _mm_pause();
    m_fn = nullptr;
}

void ThreadPool::workerLoop()
{
    uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen && spins < kSpinRounds) {
            _mm_pause();
            ++spins;
        }
        if (m_generation.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop)
            return;
        runChunks();
        m_busy.fetch_sub(1, std::memory_order_acq_rel);
    }
}

} // namespace wyvra::llm
