#include "platform/process/LargeBlocks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace wyvra::platform {
namespace {

// The share of the pages of [data, data + bytes) that are resident.
double residentShare(const void* data, std::size_t bytes)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (last <= first)
        return 0;
    std::vector<unsigned char> pages((last - first) / page);
    if (mincore(reinterpret_cast<void*>(first), last - first, pages.data()) != 0)
        return 0;
    std::size_t resident = 0;
    for (const unsigned char p : pages)
        resident += p & 1;
    return double(resident) / double(pages.size());
}

// A long document's first save takes tens of megabytes at once: made resident beforehand, they
// are not faulted in while the user waits. Without a hold the heap would give them back, so
// nothing is done.
TEST(LargeBlocks, ThePrefaultedHeapHandsOutResidentMemoryWhileHeld)
{
    constexpr std::size_t bytes = std::size_t(48) << 20;
    {
        void* unheld = nullptr;
        LargeBlocksHold::prefault(bytes).wait();
        unheld = std::malloc(bytes); // above the usual ceiling: mapped afresh
        ASSERT_NE(unheld, nullptr);
        EXPECT_LT(residentShare(unheld, bytes), 0.1);
        std::free(unheld);
    }
    LargeBlocksHold hold;
    LargeBlocksHold::prefault(bytes).wait();
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(residentShare(block, bytes), 0.9);
    std::free(block);
}

} // namespace
} // namespace wyvra::platform
