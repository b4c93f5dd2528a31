#include "llm/runtime/KVCache.h"
#include "llm/kernels/AttentionKernels.h"
#include "llm/kernels/QuantizedMatmul.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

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

// Keys and values are stored as half floats: rounded to the nearest, clamped to the largest finite
// ones, the same on every path (rows of 19 leave a part vector).
TEST(KVCache, StoresHalfFloatsAlikeOnEveryPath)
{
    using wyvra::llm::Isa;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, float>> cases = {
        {0.f, 0.f}, {1.f, 1.f}, {-2.5f, -2.5f}, {1.f + 1.f / 2048, 1.f}, {1.f + 3.f / 2048, 1.f + 2.f / 1024}, // ties to even
        {1.f + 3.f / 4096, 1.f + 1.f / 1024}, {3.14159265f, 3.140625f}, {65504.f, 65504.f},
        {70000.f, 65504.f}, {-1e30f, -65504.f}, {1e-8f, 0.f}, {6e-8f, 5.9604645e-8f}, // smallest subnormal
        {nan, nan},
    };
    std::vector<float> row;
    for (int i = 0; i < 19; ++i)
        row.push_back(cases[i % cases.size()].first);
    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
        if (!wyvra::llm::isaAvailable(isa))
            continue;
        SCOPED_TRACE(wyvra::llm::isaName(isa));
        wyvra::llm::setActiveIsa(isa);
        std::vector<wyvra::llm::CacheValue> stored(row.size());
        wyvra::llm::storeCacheRow(stored.data(), row.data(), int(row.size()));
        for (size_t i = 0; i < row.size(); ++i) {
            const float expected = cases[i % cases.size()].second, back = wyvra::llm::fromCacheValue(stored[i]);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(back)) << "at " << i;
            else
                EXPECT_EQ(back, expected) << "at " << i << " (" << row[i] << ")";
        }
    }
    wyvra::llm::setActiveIsa(wyvra::llm::bestIsa());
}

} // namespace
