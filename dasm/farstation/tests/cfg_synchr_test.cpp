// The configuration synchronisation's decisions without a database: which upload request a
// station's differences make (12 against 13 changed positions, at most one local equipment,
// count and number differences, nothing to ask), the "EQUIPCONF" sets a stored upload gives
// (a full package, a partial one with renumbered rows above it), pictures without the
// station's folder, the bound area with its floor name, and mode DUAL deciding by the
// configuration stamps.
#include <gtest/gtest.h>
#include <json/json.h>

#include "cfg_package.h"
#include "cfg_synchr.h"
#include "link_args.h"
#include "link_bench.h"
#include "remote_station.h"

namespace farstation_test {
namespace {

using farstation::CfgDiffSummary;
using farstation::CfgUploadRequest;
using farstation::ComputeEquipConfChanges;

CfgDiffSummary Diff(uint8_t bits, uint32_t changed)
{
    CfgDiffSummary d;
    d.bits = bits;
    for (uint32_t p = 0; p < changed; ++p)
        d.changed.push_back(p * 2);  // every other position
    return d;
}

TEST(CfgUploadRequest, WholeOrChangedPositions)
{
    const std::string whole = R"({"CmdBody":{"Command":"GetAllEquipCfg"}})";
    struct Case {
        const char* what;
        CfgDiffSummary diff;
        uint32_t localCount;
        std::string expected;  // "" nothing, "partial" the changed positions
    } cases[] = {
        {"13 changed positions", Diff(0x01, 13), 20, whole},
        {"12 changed positions", Diff(0x04, 12), 20, "partial"},
        {"one local equipment", Diff(0x01, 1), 1, whole},
        {"no local equipment", Diff(0x08, 1), 0, whole},
        {"equipment count differs", Diff(0x02, 1), 20, whole},
        {"equipment number differs", Diff(0x10 | 0x01, 1), 20, whole},
        {"no difference", Diff(0, 0), 1, ""},
        {"no difference, many local", Diff(0, 0), 20, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = CfgUploadRequest(c.diff, c.localCount);
        if (c.expected != "partial") {
            EXPECT_EQ(got, c.expected);
            continue;
        }
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(got, v)) << got;
        EXPECT_EQ(v["CmdBody"]["Command"].asString(), "GetEquipCfg");
        const Json::Value& equips = v["CmdBody"]["equips"];
        ASSERT_EQ(equips.size(), c.diff.changed.size());
        for (Json::ArrayIndex i = 0; i < equips.size(); ++i) {
            EXPECT_EQ(equips[i].getMemberNames(), std::vector<std::string>{"EquipNo"});
            EXPECT_EQ(equips[i]["EquipNo"].asUInt(), c.diff.changed[i]);
        }
    }
}

TEST(EquipConfChanges, FullAndPartialPackages)
{
    using V = std::vector<uint32_t>;
    int asked = 0;
    auto rows = [&asked](V numbers) {
        return [&asked, numbers] {
            ++asked;
            return numbers;
        };
    };
    // Full package for a count difference: rows 10 and 11 before, 10 and 12 written.
    auto full = ComputeEquipConfChanges({10, 11}, {10, 12}, true, rows({10, 12}));
    EXPECT_EQ(full.removed, V{11});
    EXPECT_EQ(full.updated, V{10});
    EXPECT_EQ(full.added, V{12});
    // Partial package for a YC count difference holding 10 and 12; rows 10-13 afterwards:
    // 11 and 13 were renumbered.
    auto partial = ComputeEquipConfChanges({10, 12}, {10, 12}, true, rows({13, 10, 11, 12}));
    EXPECT_EQ(partial.updated, (V{10, 11, 12, 13}));
    EXPECT_TRUE(partial.removed.empty());
    EXPECT_TRUE(partial.added.empty());
    EXPECT_EQ(asked, 2);
    // A pure key difference renumbers nothing: the database is not asked.
    auto keys = ComputeEquipConfChanges({12, 10}, {10}, false, rows({10, 11, 12, 13}));
    EXPECT_EQ(keys.updated, V{10});
    EXPECT_EQ(keys.removed, V{12});
    EXPECT_EQ(asked, 2);
    // Only number 0 touched: no lower bound, nothing added from the rows.
    auto zero = ComputeEquipConfChanges({}, {0}, true, rows({0, 5}));
    EXPECT_EQ(zero.added, V{0});
    EXPECT_TRUE(zero.updated.empty());
}

TEST(PictureWithoutFolder, OnlyTheStationsOwnFolder)
{
    using farstation::PictureWithoutFolder;
    EXPECT_EQ(PictureWithoutFolder("12\\plan.png", 12, 1), "plan.png");
    EXPECT_EQ(PictureWithoutFolder("13\\plan.png", 12, 1), "13\\plan.png");
    EXPECT_EQ(PictureWithoutFolder("12\\", 12, 1), "12\\");
    EXPECT_EQ(PictureWithoutFolder("123\\plan.png", 12, 1), "123\\plan.png");
    EXPECT_EQ(PictureWithoutFolder("12\\plan.png", 12, 0), "12\\plan.png");
    EXPECT_EQ(PictureWithoutFolder("", 12, 1), "");
}

TEST(BindedArea, FloorNameBeforeTheAreaCutAtACharacter)
{
    using farstation::GetBindedArea;
    const std::string name25(25, 'F');
    farstation::FloorNameLookup floors = [&](uint32_t building, uint32_t floor)
        -> std::optional<std::string> {
        if (building == 7 && floor == 1)
            return name25;
        if (building == 7 && floor == 2)
            return std::string("一二三四五六七八九");  // 27 bytes
        return std::nullopt;
    };
    EXPECT_EQ(GetBindedArea(floors, 7, 1, "0123456789"), name25 + "01234");
    // 27 + 6 bytes: the cut falls inside the second Chinese character of the area.
    EXPECT_EQ(GetBindedArea(floors, 7, 2, "东区"), "一二三四五六七八九东");
    const std::string longArea(40, 'a');
    EXPECT_EQ(GetBindedArea(floors, 8, 1, longArea), longArea);
    EXPECT_EQ(GetBindedArea({}, 7, 1, "x"), "x");
}

// DUAL: the station's configuration stamp (first word of its identity datagram) against the
// local one (the station object's creation): older goes down, newer up, equal or 0 nothing.
TEST(DualMode, TheNewerConfigurationWins)
{
    using farstation::CRemoteStation;
    LinkBench bench([](uint32_t) {
        farstation::StationSettings s;
        s.cfgSynchrMode = farstation::kSynchrModeDual;
        s.cfgSynchrGrade = farstation::kSynchrGradeNormal;
        return s;
    });
    CRemoteStation& station = *bench.station;
    const uint32_t local = station.LocalCfgTime();
    const struct {
        uint32_t stamp;
        CRemoteStation::SynchrAction action;
    } cases[] = {{0, CRemoteStation::kSynchrNothing},
                 {local - 1, CRemoteStation::kSynchrDownload},
                 {local, CRemoteStation::kSynchrNothing},
                 {local + 1, CRemoteStation::kSynchrUpload}};
    Json::Value records(Json::arrayValue);
    records.append(J({{"equip_no", 1}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        bench.Send("identity", J({{"cfg_time", c.stamp}, {"equip_count", 1}, {"records", records}}));
        ASSERT_EQ(station.RemoteCfgTime(), c.stamp);
        station.CheckEquipSynchrTmp(CRemoteStation::kCfgKeysDiffer, 0);
        EXPECT_EQ(station.ProcCfgChg(), c.action);
    }
}

}  // namespace
}  // namespace farstation_test
