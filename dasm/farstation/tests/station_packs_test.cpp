// The payload handlers of types 0, 1, 2, 3 and 7 over real UDP, one table per type of good,
// short and lying payloads, each row on a station of its own; the invalidation of type 1
// with counts that a crafted type 0 made huge (no write may leave the tables: run it under
// AddressSanitizer too); identity records past the end of the table.
#include <gtest/gtest.h>

#include "link_args.h"
#include "link_bench.h"

namespace farstation_test {
namespace {

using farstation::CRemoteStation;
using farstation::EquipIdentity;

// Each TEST_F builds its own fixture and LinkBench, so no station state carries from one test to
// the next.
class Packs : public ::testing::Test {
protected:
    // Row stations are numbered from 100 on.
    std::shared_ptr<CRemoteStation> Station(uint32_t row)
    {
        // Looks the station up with creation allowed, so the test holds it before any datagram
        // reaches it; row 3, for example, is station 103.
        return bench.mng.GetStation(100 + row, true);
    }
    void Send(uint32_t row, const std::string& kind, Json::Value args)
    {
        // Overwrites any station already in args, so the case tables never set one themselves.
        args["sta"] = 100 + row;
        bench.Send(kind, std::move(args));
    }
    // Counts announced for slots 0-3 and an identity table that is complete (no equipment),
    // so that status bytes can be read.
    void Announce(uint32_t row, const std::vector<std::pair<uint32_t, uint32_t>>& counts)
    {
        // The totals of 100 and equip_count 4 are sent whatever counts holds, and counts may be
        // empty; each pair is {YC, YX} for the next slot from 0.
        Send(row, "sizes",
             J({{"equip_count", 4}, {"yc_total", 100}, {"yx_total", 100}, {"counts", Pairs(counts)}}));
        Send(row, "identity", J({{"equip_count", 0}}));
    }

    LinkBench bench;
};

// Totals are fixed at 10 YC and 5 YX, which Type0SizesAndSlices expects back whenever the sizes
// were stored.
Json::Value Sizes(uint32_t equip, uint32_t firstSlot, const std::vector<std::pair<uint32_t, uint32_t>>& counts)
{
    return J({{"equip_count", equip}, {"yc_total", 10}, {"yx_total", 5}, {"first_slot", firstSlot},
              {"counts", Pairs(counts)}});
}

TEST_F(Packs, Type0SizesAndSlices)
{
    struct Case {
        const char* what;
        Json::Value args;
        bool sizes;                     // sizes received and totals stored
        std::vector<uint32_t> valid;    // slots whose counts were taken
        std::vector<uint32_t> invalid;  // slots that must stay unannounced
    } cases[] = {
        {"good", Sizes(3, 0, {{4, 2}, {6, 3}, {0, 0}}), true, {0, 1, 2}, {3}},
        {"short of its header words", With(Sizes(3, 0, {}), {{"total", 29}}), false, {}, {0}},
        {"slice length lies", With(Sizes(3, 0, {{4, 2}, {6, 3}}), {{"slice_len", 24}}), true, {}, {0, 1}},
        {"slice ends at the last slot", Sizes(3, 2559, {{1, 1}}), true, {2559}, {2558}},
        {"slice past the table", Sizes(3, 2559, {{1, 1}, {1, 1}}), true, {}, {2559}},
        {"offset near 2^32", With(Sizes(3, 0, {{1, 1}}), {{"offset", 0xFFFFFFF8u}}), true, {}, {0}},
        {"slice under one entry", With(Sizes(3, 0, {}), {{"slice_len", 7}, {"pad", 7}}), true, {}, {0}},
    };
    // The row number advances once per case, so case n is station 100+n.
    uint32_t row = 0;
    for (const Case& c : cases) {
        auto st = Station(row);
        Send(row++, "sizes", c.args);
        // Only a datagram short of its header words leaves the sizes unreceived; a bad slice still
        // stores the totals but takes no slot from it.
        EXPECT_EQ(st->SizesReceived(), c.sizes) << c.what;
        EXPECT_EQ(st->RemoteEquipCount(), c.sizes ? 3u : 0u) << c.what;
        EXPECT_EQ(st->RemoteYcTotal(), c.sizes ? 10u : 0u) << c.what;
        for (uint32_t slot : c.valid)
            EXPECT_TRUE(st->EquipYCCountValid(slot) && st->EquipYXCountValid(slot)) << c.what << " " << slot;
        for (uint32_t slot : c.invalid)
            EXPECT_FALSE(st->EquipYCCountValid(slot) || st->EquipYXCountValid(slot)) << c.what << " " << slot;
    }
    // Row 0 is the "good" case, the same station the loop sent to first.
    auto good = Station(0);
    // Slot 1 was announced as {6, 3}.
    EXPECT_EQ(good->GetEquipYCCount(1), 6u);
    EXPECT_EQ(good->GetEquipYXCount(1), 3u);
    // Slot 7 was never announced, so its count reads as 0.
    EXPECT_EQ(good->GetEquipYCCount(7), 0u);
}

Json::Value Status(uint32_t first, const std::vector<uint32_t>& states)
{
    return J({{"first_slot", first}, {"states", UIntArray(states)}});
}

TEST_F(Packs, Type1StatusBytesAndAliveness)
{
    struct Case {
        const char* what;
        Json::Value args;
        std::vector<std::pair<uint32_t, int>> stat;  // slot and byte, -1 for none
    } cases[] = {
        {"good", Status(0, {0, 4}), {{0, 0}, {1, 4}}},
        {"short of its header words", With(Status(0, {}), {{"cut", 1}}), {{0, -1}}},
        {"count lies", With(Status(0, {1, 2}), {{"count", 3}}), {{0, -1}, {1, -1}}},
        {"count 0", Status(0, {}), {{0, -1}}},
        {"first slot past the table", Status(2560, {1}), {{0, -1}}},
        {"cut at the end of the table", Status(2559, {5, 6}), {{2559, 5}, {0, -1}}},
    };
    // Made before any datagram is sent, so every restoration event raised in the loop is recorded.
    EventRecorder events;
    uint32_t row = 0;
    for (const Case& c : cases) {
        auto st = Station(row);
        // No counts, but the identity announcement completes the table so that status bytes become
        // readable.
        Announce(row, {});
        // Each case starts lost, so each one should raise exactly one restoration.
        st->SetCommuStatus(CRemoteStation::kLinkLost);
        Send(row++, "status", c.args);
        for (const auto& [slot, byte] : c.stat) {
            // 0xEE is a marker value and is only compared when a byte is expected.
            uint8_t got = 0xEE;
            EXPECT_EQ(st->GetEquipStat(slot, &got), byte >= 0) << c.what << " " << slot;
            if (byte >= 0) {
                EXPECT_EQ(got, byte) << c.what << " " << slot;
            }
        }
        // Taken or not, the datagram restores the lost link.
        EXPECT_EQ(st->LinkState(), CRemoteStation::kLinkConnected) << c.what;
    }
    // Six cases and six stations each set lost should give six events with code 506.
    size_t restored = 0;
    for (const RaisedEvent& e : events.Take())
        restored += e.code == 506 ? 1 : 0;
    EXPECT_EQ(restored, std::size(cases));
}

// YC values at indices 0-4 and YX states at 0-2 received twice and snapshot.
void FillValues(LinkBench& bench, uint32_t sta)
{
    // Each batch is sent twice because a value needs two receptions before it is usable.
    for (int i = 0; i < 2; ++i) {
        bench.Send("yc", J({{"sta", sta}, {"first_index", 0}, {"values", Floats({1, 2, 3, 4, 5})}}));
        bench.Send("yx", J({{"sta", sta}, {"first_index", 0}, {"states", UIntArray({1, 1, 1})}}));
    }
}

// Refreshes the read snapshot first; UsableYX does not, and here it always runs after UsableYC.
std::vector<bool> UsableYC(CRemoteStation& st, uint32_t n)
{
    st.RefreshReadBuf();
    std::vector<bool> out;
    float v = 0;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(st.GetYC(i, &v));
    return out;
}

std::vector<bool> UsableYX(CRemoteStation& st, uint32_t n)
{
    std::vector<bool> out;
    uint8_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(st.GetYX(i, &v));
    return out;
}

TEST_F(Packs, Type1FailureInvalidatesTheSlotsValuesWithinTheTables)
{
    // Slot 0: 2 YC, 1 YX; slot 1: 3 YC, 2 YX. Slot 1 failing clears YC 2-4 and YX 1-2.
    auto st = Station(0);
    Announce(0, {{2, 1}, {3, 2}});
    FillValues(bench, 100);
    // Slot 0 reports 0, slot 1 reports 0x20, and only slot 1's values are expected to be cleared.
    Send(0, "status", Status(0, {0, 0x20}));
    EXPECT_EQ(UsableYC(*st, 5), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(UsableYX(*st, 3), (std::vector<bool>{true, false, false}));

    // Crafted counts: slot 0 announces 0xFFFFF000 YC, slot 1 0x2000. In 32 bits slot 1's
    // offset plus its count wraps to 0x1000 and looks inside the table.
    auto crafted = Station(1);
    Announce(1, {{0xFFFFF000u, 0xFFFFF000u}, {0x2000, 0x2000}});
    FillValues(bench, 101);
    Send(1, "status", Status(0, {0, 0x20}));
    // All five YC values stay usable, yet the status byte of slot 1 is still stored.
    EXPECT_EQ(UsableYC(*crafted, 5), (std::vector<bool>(5, true)));  // nothing fits: nothing cleared
    EXPECT_EQ(UsableYX(*crafted, 3), (std::vector<bool>(3, true)));
    uint8_t byte = 0;
    EXPECT_TRUE(crafted->GetEquipStat(1, &byte));
    EXPECT_EQ(byte, 0x20);

    // Slot 0 announces 0x20000 YC (beyond the table), slot 1 nothing: "from its offset to the
    // end" starts past the table and clears nothing; the datagram stops at slot 1.
    auto past = Station(2);
    // One equipment with a count far beyond the table, followed by three status bytes.
    Send(2, "sizes", J({{"equip_count", 1}, {"yc_total", 1}, {"yx_total", 1},
                        {"counts", Pairs({{0x20000, 0x20000}})}}));
    Send(2, "identity", J({{"equip_count", 0}}));
    FillValues(bench, 102);
    Send(2, "status", Status(0, {0, 0x20, 0}));
    EXPECT_EQ(UsableYC(*past, 5), (std::vector<bool>(5, true)));
    // Slot 0's byte is stored, and neither slot 1 nor slot 2 gets one.
    EXPECT_TRUE(past->GetEquipStat(0, &byte));
    EXPECT_FALSE(past->GetEquipStat(1, &byte));
    EXPECT_FALSE(past->GetEquipStat(2, &byte));

    // No sizes at all: a failing slot clears every YC and YX counter and stops there.
    auto bare = Station(3);
    // No Announce here, so the station has no counts to bound the clearing.
    FillValues(bench, 103);
    Send(3, "status", Status(0, {0, 0x20, 0}));
    EXPECT_EQ(UsableYC(*bare, 5), (std::vector<bool>(5, false)));
    EXPECT_EQ(UsableYX(*bare, 3), (std::vector<bool>(3, false)));
}

TEST_F(Packs, Type2And3Segments)
{
    struct Case {
        const char* what;
        const char* kind;
        Json::Value args;
        std::vector<std::pair<uint32_t, double>> usable;  // index and value, sent twice
        std::vector<uint32_t> unusable;
    } cases[] = {
        {"yc good", "yc", J({{"first_index", 4}, {"values", Floats({1.5, 2.5})}}), {{4, 1.5}, {5, 2.5}}, {3, 6}},
        {"yc short", "yc", J({{"first_index", 0}, {"values", Floats({})}, {"cut", 1}}), {}, {0}},
        {"yc count lies", "yc", J({{"first_index", 0}, {"values", Floats({1})}, {"count", 8}}), {}, {0, 1}},
        {"yc count 0", "yc", J({{"first_index", 0}, {"values", Floats({})}}), {}, {0}},
        {"yc offset past the table", "yc", J({{"byte_offset", 327680}, {"values", Floats({1})}}), {}, {0}},
        {"yc cut at the table's end", "yc", J({{"first_index", 81919}, {"values", Floats({7, 8})}}), {{81919, 7}}, {0}},
        {"yx good", "yx", J({{"first_index", 9}, {"states", UIntArray({1, 0})}}), {{9, 1}, {10, 0}}, {8, 11}},
        {"yx short", "yx", J({{"first_index", 0}, {"states", UIntArray({})}, {"cut", 1}}), {}, {0}},
        {"yx count lies", "yx", J({{"first_index", 0}, {"states", UIntArray({1})}, {"count", 2}}), {}, {0}},
        {"yx first past the table", "yx", J({{"first_index", 81920}, {"states", UIntArray({1})}}), {}, {0}},
        {"yx cut at the table's end", "yx", J({{"first_index", 81919}, {"states", UIntArray({1, 1})}}), {{81919, 1}}, {0}},
    };
    uint32_t row = 0;
    for (const Case& c : cases) {
        auto st = Station(row);
        // Each case starts lost; the check below expects even refused segments to restore the
        // link.
        st->SetCommuStatus(CRemoteStation::kLinkLost);
        // Sent twice so that good values become usable.
        Send(row, c.kind, c.args);
        Send(row++, c.kind, c.args);
        EXPECT_EQ(st->LinkState(), CRemoteStation::kLinkConnected) << c.what;
        st->RefreshReadBuf();
        // The kind picks the float or the byte getter for the same index list.
        const bool yc = std::string(c.kind) == "yc";
        for (const auto& [index, value] : c.usable) {
            float f = 0;
            uint8_t b = 0;
            ASSERT_TRUE(yc ? st->GetYC(index, &f) : st->GetYX(index, &b)) << c.what << " " << index;
            EXPECT_EQ(yc ? f : b, value) << c.what << " " << index;
        }
        for (uint32_t index : c.unusable) {
            float f = 0;
            uint8_t b = 0;
            EXPECT_FALSE(yc ? st->GetYC(index, &f) : st->GetYX(index, &b)) << c.what << " " << index;
        }
    }
}

// Each key is offset from key by its own amount, so record 20 decodes to 20 through 25 and every
// field can be told apart.
Json::Value Record(int32_t equipNo, uint32_t key)
{
    return J({{"equip_no", equipNo}, {"name_key", key}, {"attr_key", key + 1}, {"yc_count", 3},
              {"yx_count", 4}, {"yc_key", key + 2}, {"yc_detail_key", key + 3},
              {"yx_key", key + 4}, {"yx_detail_key", key + 5}});
}

Json::Value Identity(uint32_t equip, uint32_t first, std::vector<Json::Value> records)
{
    Json::Value list(Json::arrayValue);
    for (Json::Value& r : records)
        list.append(r);
    // The fixed cfg_time is what the cases expect back unless the header is cut.
    return J({{"cfg_time", 1700000000u}, {"equip_count", equip}, {"first_slot", first}, {"records", list}});
}

// The table has 2560 slots: 2561 equipment take no record, and two records from 2559 keep only the
// first. A length of 30 with 6 bytes of padding holds one whole 24-byte record.
TEST_F(Packs, Type7IdentityRecords)
{
    struct Case {
        const char* what;
        Json::Value args;
        uint32_t cfgTime;
        uint32_t equipCount;
        std::vector<uint32_t> valid;
        std::vector<uint32_t> invalid;
        bool complete;
    } cases[] = {
        {"good", Identity(2, 0, {Record(5, 10), Record(6, 20)}), 1700000000u, 2, {0, 1}, {2}, true},
        {"no equipment", Identity(0, 0, {}), 1700000000u, 0, {}, {0}, true},
        {"short of its header words", With(Identity(2, 0, {}), {{"cut", 1}}), 0, 0, {}, {0}, false},
        {"length lies", With(Identity(1, 0, {Record(5, 10)}), {{"length", 48}}), 1700000000u, 1, {}, {0}, false},
        {"too many equipment", Identity(2561, 0, {Record(5, 10)}), 1700000000u, 2561, {}, {0}, false},
        {"records past the table are cut", Identity(2560, 2559, {Record(5, 10), Record(6, 20)}),
         1700000000u, 2560, {2559}, {0}, false},
        {"first slot past the table", Identity(1, 5000, {Record(5, 10)}), 1700000000u, 1, {}, {0}, false},
        {"whole records only", With(Identity(1, 0, {Record(5, 10)}), {{"length", 30}, {"pad", 6}}),
         1700000000u, 1, {0}, {1}, true},
    };
    uint32_t row = 0;
    for (const Case& c : cases) {
        auto st = Station(row);
        Send(row++, "identity", c.args);
        // The configuration time is stored whenever the header words arrive, even when the records
        // are refused.
        EXPECT_EQ(st->RemoteCfgTime(), c.cfgTime) << c.what;
        EXPECT_EQ(st->RemoteEquipCount(), c.equipCount) << c.what;
        EXPECT_EQ(st->IdentitiesComplete(), c.complete) << c.what;
        for (uint32_t slot : c.valid)
            EXPECT_TRUE(st->EquipDistinguishValid(slot)) << c.what << " " << slot;
        for (uint32_t slot : c.invalid)
            EXPECT_FALSE(st->EquipDistinguishValid(slot)) << c.what << " " << slot;
    }
    // One identity record is 24 bytes, so a 23-byte buffer yields 0 and a 24-byte one yields 24.
    uint8_t rec[24] = {};
    auto good = Station(0);
    EXPECT_EQ(good->GetEquipDistinguishCode(1, rec, 23), 0);
    ASSERT_EQ(good->GetEquipDistinguishCode(1, rec, 24), 24);
    EquipIdentity id = EquipIdentity::Decode(rec);
    EXPECT_EQ(id.equipNo, 6);
    EXPECT_EQ(id.nameKey, 20);
    EXPECT_EQ(id.attrKey, 21);
    EXPECT_EQ(id.ycCount, 3);
    EXPECT_EQ(id.yxCount, 4);
    EXPECT_EQ(id.ycKey, 22);
    EXPECT_EQ(id.ycDetailKey, 23);
    EXPECT_EQ(id.yxKey, 24);
    EXPECT_EQ(id.yxDetailKey, 25);
    // Row 5 is the cut case, whose one kept record, equip_no 5, sits in slot 2559.
    auto cut = Station(5);
    ASSERT_EQ(cut->GetEquipDistinguishCode(2559, rec, 24), 24);
    EXPECT_EQ(EquipIdentity::Decode(rec).equipNo, 5);
}

}  // namespace
}  // namespace farstation_test
