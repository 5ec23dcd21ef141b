// Equipment segments: merging on add (overlap, touch, swallow, station order, the 32-bit wrap)
// and clipping to a window, as tables of additions and expected segment lists.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "corehub/usermng/equip_seg.h"

namespace {

using Seg = std::tuple<uint32_t, uint32_t, uint32_t>;  // station, first, last

// Flattens the array into tuples in index order, so gtest can compare whole lists and print them
// on a mismatch.
std::vector<Seg> Segs(const CEquipSegArr& arr)
{
    std::vector<Seg> out;
    for (int i = 0; i < arr.GetCount(); ++i)
        out.emplace_back(arr.GetAt(i)->GetStaNo(), arr.GetAt(i)->GetEquipNoBgn(), arr.GetAt(i)->GetEquipNoEnd());
    return out;
}

// Adds each segment, deleting those the array merged, and returns the results of the adds.
std::vector<int> AddAll(CEquipSegArr& arr, const std::vector<Seg>& adds)
{
    std::vector<int> results;
    for (const auto& [s, b, e] : adds) {
        auto* seg = new CEquipSeg(s, b, e);
        // A nonzero result means the array now holds seg. Zero means the add was merged into a
        // kept segment or refused, so the caller still owns seg.
        const int taken = arr.AddEquipSeg(seg);
        if (!taken)
            delete seg;
        results.push_back(taken);
    }
    return results;
}

// results holds one AddEquipSeg return value per entry of adds, in the same order.
struct AddCase {
    std::string name;
    std::vector<Seg> adds;
    std::vector<Seg> expected;
    std::vector<int> results;
};

TEST(UsermngEquipSeg, AddMergesOverlappingAndTouchingRanges)
{
    // The largest 32-bit number, used to test segments that reach the top of the range.
    const uint32_t top = 4294967295u;
    const std::vector<AddCase> cases = {
        {"touching ranges merge", {{1, 1, 5}, {1, 6, 9}}, {{1, 1, 9}}, {1, 0}},
        {"a gap keeps two", {{1, 1, 5}, {1, 7, 9}}, {{1, 1, 5}, {1, 7, 9}}, {1, 1}},
        {"widening swallows the next", {{1, 10, 20}, {1, 1, 3}, {1, 4, 9}}, {{1, 1, 20}}, {1, 1, 0}},
        {"stations sort first", {{2, 1, 5}, {1, 1, 5}}, {{1, 1, 5}, {2, 1, 5}}, {1, 1}},
        {"same numbers, other station", {{1, 1, 5}, {2, 6, 9}}, {{1, 1, 5}, {2, 6, 9}}, {1, 1}},
        {"inside changes nothing", {{1, 1, 9}, {1, 3, 4}}, {{1, 1, 9}}, {1, 0}},
        {"covering widens both ends", {{1, 5, 6}, {1, 1, 9}}, {{1, 1, 9}}, {1, 0}},
        {"one add bridges three", {{1, 1, 2}, {1, 5, 6}, {1, 9, 10}, {1, 3, 8}}, {{1, 1, 10}}, {1, 1, 1, 0}},
        {"inserted in the middle", {{1, 1, 2}, {1, 20, 30}, {1, 10, 12}}, {{1, 1, 2}, {1, 10, 12}, {1, 20, 30}}, {1, 1, 1}},
        {"the end of the range touches 0", {{1, 5, top}, {1, 0, 3}}, {{1, 0, top}}, {1, 0}},
    };
    // Each case starts from a fresh array, and SCOPED_TRACE tags any failure with the case name.
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEquipSegArr arr;
        EXPECT_EQ(AddAll(arr, c.adds), c.results);
        EXPECT_EQ(Segs(arr), c.expected);
    }
    CEquipSegArr arr;
    // A null add is refused with 0 and adds nothing, and there is nothing to delete.
    EXPECT_EQ(arr.AddEquipSeg(nullptr), 0);
    EXPECT_EQ(arr.GetCount(), 0);
}

TEST(UsermngEquipSeg, TrimClipsToTheWindowAndDropsOtherStations)
{
    struct TrimCase {
        std::string name;
        Seg window;
        std::vector<Seg> expected;
    };
    // Station 2's segment spans numbers that the station 1 windows also cover. So its
    // disappearance shows that trimming drops other stations rather than clipping them.
    const std::vector<Seg> start = {{1, 1, 5}, {1, 10, 20}, {1, 30, 40}, {2, 1, 100}};
    const std::vector<TrimCase> cases = {
        {"clips both ends", {1, 3, 35}, {{1, 3, 5}, {1, 10, 20}, {1, 30, 35}}},
        {"misses every segment", {1, 21, 29}, {}},
        {"last below first leaves it", {1, 9, 2}, start},
        {"other station", {2, 50, 60}, {{2, 50, 60}}},
        {"one number", {1, 15, 15}, {{1, 15, 15}}},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEquipSegArr arr;
        // Example: the window 1/3..35 cuts 1..5 to 3..5 and 30..40 to 30..35, keeps 10..20 and
        // drops station 2's segment.
        AddAll(arr, start);
        const auto& [s, b, e] = c.window;
        arr.TrimEx(s, b, e);
        EXPECT_EQ(Segs(arr), c.expected);
    }
}

TEST(UsermngEquipSeg, EmptinessEndsAndComparison)
{
    // An all-zero segment and a reversed one (5..4) count as empty, but station 1 with 0..0 does
    // not. A copy from a null pointer is empty.
    EXPECT_TRUE(CEquipSeg(0, 0, 0).IsEmpty());
    EXPECT_FALSE(CEquipSeg(1, 0, 0).IsEmpty());
    EXPECT_TRUE(CEquipSeg(1, 5, 4).IsEmpty());
    EXPECT_TRUE(CEquipSeg(static_cast<const CEquipSeg*>(nullptr)).IsEmpty());

    CEquipSegArr arr;
    EXPECT_EQ(arr.GetEquipNoBgn(), 0u);
    EXPECT_EQ(arr.GetEquipNoEnd(), 0u);
    AddAll(arr, {{2, 1, 3}, {1, 7, 9}});  // the ends do not look at stations
    // Station order puts (1,7,9) first and (2,1,3) last. So the begin is 7 and the end is 3, each
    // taken from its own end segment.
    EXPECT_EQ(arr.GetEquipNoBgn(), 7u);
    EXPECT_EQ(arr.GetEquipNoEnd(), 3u);

    const CEquipSeg seg(2, 10, 20);
    // Compare gives 0 inside the segment. It gives 1 when the station is lower, or the station is
    // the same and the number is below first. It gives -1 when the station is higher or the number
    // is above last.
    EXPECT_EQ(seg.Compare(2, 15), 0);
    EXPECT_EQ(seg.Compare(2, 9), 1);
    EXPECT_EQ(seg.Compare(1, 50), 1);
    EXPECT_EQ(seg.Compare(2, 21), -1);
    EXPECT_EQ(seg.Compare(3, 0), -1);
}

TEST(UsermngEquipSeg, LookUpOfANumber)
{
    CEquipSegArr arr;
    EXPECT_FALSE(arr.BeInvolve(0, 1));
    // The final add, 0/1..3, lands before 0/10..20, so the lookups below also check that an insert
    // at the front is found.
    AddAll(arr, {{0, 10, 20}, {0, 30, 30}, {0, 50, 4294967295u}, {1, 1, 5}, {0, 1, 3}});
    struct Case {
        uint32_t station, number;
        bool in;
    } cases[] = {{0, 0, false}, {0, 1, true}, {0, 3, true}, {0, 4, false}, {0, 10, true}, {0, 20, true},
                 {0, 21, false}, {0, 30, true}, {0, 31, false}, {0, 49, false}, {0, 50, true},
                 {0, 4294967295u, true}, {1, 5, true}, {1, 6, false}, {2, 1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(arr.BeInvolve(c.station, c.number), c.in) << c.station << "/" << c.number;
    // GetEquipSeg returns the segment holding the number, here 10..20 for 15.
    const CEquipSeg* seg = arr.GetEquipSeg(0, 15);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->GetEquipNoBgn(), 10u);
}

}  // namespace
