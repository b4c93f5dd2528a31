#include "platform/process/LargeBlocks.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace wyvra::platform {

namespace {

int holds = 0;

// glibc's own ceilings for its adjusting thresholds on 64-bit systems: where it settles anyway
// once a large block has been freed.
constexpr int mapCeiling = 32 * 1024 * 1024;
constexpr int trimCeiling = 2 * mapCeiling;
// While held: larger than any block an editor makes.
constexpr int heldThreshold = 1024 * 1024 * 1024;

} // namespace

LargeBlocksHold::LargeBlocksHold()
{
    if (holds++ > 0)
        return;
    mallopt(M_MMAP_THRESHOLD, heldThreshold);
    mallopt(M_TRIM_THRESHOLD, heldThreshold);
}

LargeBlocksHold::~LargeBlocksHold()
{
    if (--holds > 0)
        return;
    mallopt(M_MMAP_THRESHOLD, mapCeiling);
    mallopt(M_TRIM_THRESHOLD, trimCeiling);
    malloc_trim(0);
}

int LargeBlocksHold::held()
{
    return holds;
}

std::shared_future<void> LargeBlocksHold::prefault(std::size_t bytes)
{
    std::promise<void> done;
    std::shared_future<void> ready = done.get_future().share();
    // Taken here, from this thread's heap, and untouched: a block this large only moves the
    // heap's end. The other thread writes a byte a page and gives the block back to that heap,
    // which keeps it (the hold) for the blocks this thread takes next.
    void* block = holds > 0 && bytes > 0 ? std::malloc(bytes) : nullptr;
    if (!block) {
        done.set_value();
        return ready;
    }
    std::thread([block, bytes, done = std::move(done)]() mutable {
        const auto page = std::size_t(sysconf(_SC_PAGESIZE));
        auto* bytesOf = static_cast<volatile char*>(block);
        for (std::size_t at = 0; at < bytes; at += page)
            bytesOf[at] = 0;
        std::free(block);
        done.set_value();
    }).detach();
    return ready;
}

} // namespace wyvra::platform
