#include "llm/runtime/KVCache.h"

#include <gtest/gtest.h>

#include <set>

using wyvra::llm::KVCache;

namespace {

// Past its limit the cache keeps the first positions and a window of the newest; the ring must
// never hand two attended positions the same slot, and a step's later tokens must not overwrite a
// slot its earlier tokens still read.
TEST(KVCache, RingKeepsEveryAttendedPositionOfAStep)
{
    struct Case {
        int limit, stepRoom;
    };
    for (const Case c : {Case{10, 4}, Case{8, 1}, Case{64, 16}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", room " << c.stepRoom);
        KVCache cache(1, 1, 1, c.limit, c.stepRoom);
        for (int position = 0; position < 10 * c.limit; ++position) {
            std::set<int> attended;
            for (int p = 0; p < std::min(KVCache::kKeep, position + 1); ++p)
                attended.insert(cache.slot(p));
            for (int p = cache.windowStart(position); p <= position; ++p)
                attended.insert(cache.slot(p));
            const int count = std::min(position + 1, c.limit);
            ASSERT_EQ(int(attended.size()), count) << "position " << position;
            for (int later = position + 1; later < position + c.stepRoom; ++later)
                ASSERT_EQ(attended.count(cache.slot(later)), 0u) << "position " << position << ", later " << later;
        }
    }
}

} // namespace
