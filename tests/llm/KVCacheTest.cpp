#include "llm/runtime/KVCache.h"
#include "llm/kernels/AttentionKernels.h"
#include "llm/kernels/KernelPath.h"
#include "llm/kernels/QuantizedMatmul.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

using wyvra::llm::KVCache;

namespace {

// A rotating cache that keeps the first four entries, written out on position labels the plain way:
// a buffer of entries, single tokens written over the oldest in place, longer steps put in order,
// cut to limit - 1 and appended, each of their tokens seeing the `limit` entries up to its own.
class RotatingCacheModel {
public:
    explicit RotatingCacheModel(int limit) : m_limit(limit) {}

    // The positions each of the step's `count` tokens sees, sorted.
    std::vector<std::vector<int>> step(int count)
    {
        std::vector<std::vector<int>> seen;
        if (count == 1) {
            if (m_buffer.empty() || (m_offset >= int(m_buffer.size()) && int(m_buffer.size()) < m_limit)) {
                m_buffer.resize(m_buffer.size() + std::min(256, m_limit - m_offset), -1);
                m_next = m_offset;
            }
            if (const int trim = int(m_buffer.size()) - m_limit; trim > 0) {
                m_buffer.erase(m_buffer.begin() + kKeep, m_buffer.begin() + kKeep + trim);
                m_next = m_limit;
            }
            if (m_next == m_limit)
                m_next = kKeep;
            m_buffer[m_next++] = m_offset++;
            std::vector<int> all(m_buffer.begin(), m_buffer.begin() + std::min<size_t>(m_offset, m_buffer.size()));
            std::sort(all.begin(), all.end());
            seen.push_back(all);
            return seen;
        }
        const int before = std::min(m_limit - 1, m_offset);
        if (!m_buffer.empty()) {
            inOrder();
            if (const int trim = int(m_buffer.size()) - m_limit + 1; trim > 0)
                m_buffer.erase(m_buffer.begin() + kKeep, m_buffer.begin() + kKeep + trim);
        }
        for (int i = 0; i < count; ++i)
            m_buffer.push_back(m_offset + i);
        m_offset += count;
        m_next = int(m_buffer.size());
        for (int i = 0; i < count; ++i) {
            std::vector<int> row;
            for (int j = std::max(0, before + i - m_limit + 1); j <= before + i; ++j)
                row.push_back(m_buffer[j]);
            std::sort(row.begin(), row.end());
            seen.push_back(row);
        }
        return seen;
    }

private:
    static constexpr int kKeep = KVCache::kKeep;

    void inOrder()
    {
        if (m_next == int(m_buffer.size()))
            return;
        if (m_next < m_offset) {
            std::rotate(m_buffer.begin() + kKeep, m_buffer.begin() + m_next, m_buffer.end());
            return;
        }
        m_buffer.resize(m_next);
    }

    int m_limit;
    std::vector<int> m_buffer;
    int m_offset = 0, m_next = 0;
};

// Every token of every step sees what the rotating cache shows it, and the ring gives every position
// a step reads or writes a slot of its own: steps of one token, steps that cross the limit, steps
// longer than the limit, in many orders.
TEST(KVCache, SeesWhatTheRotatingCacheShowsEachTokenOfAStep)
{
    struct Case {
        int limit;
        std::vector<int> steps;
    };
    std::vector<Case> cases = {
        {8, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {8, {5, 6, 1, 1, 1, 9, 1, 1, 3, 2, 1, 20, 1, 1}},
        {10, {30, 1, 1, 10, 1, 4, 4, 4, 4, 1}},
        {16, {10, 9, 1, 1, 1, 1, 1, 12, 1, 1, 20, 1, 1, 1, 15, 2, 1}},
        {16, {15, 1, 1, 16, 17, 1, 1, 1}},
    };
    std::mt19937 random(3);
    for (int n = 0; n < 20; ++n) {
        Case c{int(5 + random() % 30), {}};
        for (int s = 0; s < 40; ++s)
            c.steps.push_back(random() % 3 == 0 ? int(1 + random() % (2 * c.limit)) : 1);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const int room = *std::max_element(c.steps.begin(), c.steps.end());
        KVCache cache(1, 1, 1, c.limit, room);
        RotatingCacheModel model(c.limit);
        for (size_t s = 0; s < c.steps.size(); ++s) {
            const int start = cache.position(), count = c.steps[s];
            SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", step " << s << " of " << count << " at " << start);
            const auto expected = model.step(count);
            std::set<int> touched;
            for (int i = 0; i < count; ++i) {
                const int position = start + i;
                const KVCache::Visible v = cache.visible(start, position);
                std::vector<int> seen;
                for (int p = v.keptLow; p <= v.keptHigh; ++p)
                    seen.push_back(p);
                for (int p = v.windowLow; p <= position; ++p)
                    seen.push_back(p);
                ASSERT_EQ(seen, expected[i]) << "position " << position;
                touched.insert(seen.begin(), seen.end());
            }
            std::set<int> slots;
            for (int p : touched)
                slots.insert(cache.slot(p));
            ASSERT_EQ(slots.size(), touched.size()) << "two positions of one step share a slot";
            cache.setPosition(start + count);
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
    wyvra::llm::setActiveIsa(wyvra::llm::defaultIsa());
}

// The scalar conversions are written out by hand; where the compiler has _Float16, its conversions
// are the reference: every half value, every midpoint between neighbours (ties) and a sweep of floats.
TEST(KVCache, ScalarHalfConversionsMatchTheCompilersHalfType)
{
#ifndef __FLT16_MAX__
    GTEST_SKIP() << "this compiler has no _Float16 to compare with";
#else
    const auto reference = [](float value) {
        const _Float16 half = static_cast<_Float16>(std::clamp(value, -65504.f, 65504.f));
        uint16_t bits;
        std::memcpy(&bits, &half, 2);
        return bits;
    };
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        _Float16 half;
        const uint16_t h = uint16_t(bits);
        std::memcpy(&half, &h, 2);
        const float value = float(half);
        if (std::isnan(value)) {
            ASSERT_TRUE(std::isnan(wyvra::llm::fromCacheValue(h))) << bits;
            ASSERT_TRUE(std::isnan(wyvra::llm::fromCacheValue(wyvra::llm::toCacheValue(value)))) << bits;
            continue;
        }
        ASSERT_EQ(wyvra::llm::fromCacheValue(h), value) << bits;
        ASSERT_EQ(wyvra::llm::toCacheValue(value), reference(value)) << bits;
        if ((h & 0x7FFF) < 0x7BFF) {  // the next half away from zero is finite
            _Float16 next;
            const uint16_t n = uint16_t(h + 1);
            std::memcpy(&next, &n, 2);
            const float mid = (value + float(next)) / 2;  // exact: halves carry 11 significant bits
            ASSERT_EQ(wyvra::llm::toCacheValue(mid), reference(mid)) << bits;
        }
    }
    for (uint64_t bits = 0; bits < 0x100000000ull; bits += 0x10001) {
        float value;
        const uint32_t b = uint32_t(bits);
        std::memcpy(&value, &b, 4);
        if (!std::isnan(value)) {
            ASSERT_EQ(wyvra::llm::toCacheValue(value), reference(value)) << bits;
        }
    }
#endif
}

} // namespace
