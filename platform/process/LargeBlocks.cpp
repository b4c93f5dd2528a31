#include "platform/process/LargeBlocks.h"

#include <malloc.h>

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

} // namespace wyvra::platform
