// The arena of the value road's arrays: what it hands out is zeroed and line-aligned, whether
// fresh, given back before or too large for a slab.
#include <gtest/gtest.h>

#include <cstdint>

#include "corehub/point_arena.h"

TEST(PointArena, ArraysAreZeroedAlignedAndReusedBySize)
{
    for (size_t count : {size_t(1), size_t(333), size_t(300000)}) {  // the last is too big for a slab
        float* first = nullptr;
        {
            PointArray<float> a = MakePointArray<float>(count);
            first = a.get();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u) << count;
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(a[i], 0.0f) << count << "/" << i;
                a[i] = 1.5f;
            }
        }
        PointArray<float> b = MakePointArray<float>(count);
        if (count < 300000) {
            EXPECT_EQ(b.get(), first) << "a block given back serves the next array of its size";
        }
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(b[i], 0.0f) << count << "/" << i;
        }
    }
}
