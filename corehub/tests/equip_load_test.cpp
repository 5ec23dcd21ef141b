// Loading one equipment from its rows (held in memory): levels, arrays and flags, command and
// rule bindings with their missing anchors, table read errors, the identity checksums, and
// both kinds of reload.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/module_app.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "corehub/cur_idx_record.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/yc_record.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

// Builds a command row for station 1, equipment 1. The spaced main_instruction checks trimming,
// and an action such as "开/关" is split into the state-1 and state-0 texts.
SetParmRow Cmd(uint32_t setNo, const std::string& type, const std::string& action = "")
{
    SetParmRow r;
    r.sta_n = 1;
    r.equip_no = 1;
    r.set_no = setNo;
    r.set_nm = "命令" + std::to_string(setNo);
    r.set_type = type;
    r.main_instruction = " SETC ";
    r.action = action;
    return r;
}

// Builds a rule whose input is a point of station 1, equipment 1. The case of kind and targetKind
// is kept as given.
TriggerRow Rule(const std::string& kind, uint32_t point, uint32_t target, const std::string& targetKind,
                uint32_t targetPoint, const std::string& value)
{
    TriggerRow r;
    r.sta_n = 1;
    r.iequip_no = 1;
    r.iycyx_type = kind;
    r.iycyx_no = point;
    r.oequip_no = target;
    r.oycyx_type = targetKind;
    r.oycyx_no = targetPoint;
    r.value = value;
    return r;
}

}  // namespace

TEST(EquipLoad, EmptyEquipmentHasNoArraysAndCompleteFlags)
{
    MemEquipSource none;
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), none));
    EXPECT_EQ(e->GetYCCount(), 0u);
    EXPECT_TRUE(e->YCComplete());
    EXPECT_TRUE(e->YXComplete());
    // With no points both sums stay at 0xFFFF, the value other tests compare against.
    EXPECT_EQ(e->YCCRC(), 0xFFFF);
    EXPECT_EQ(e->YXCRC(), 0xFFFF);
    EXPECT_EQ(e->AlarmLevel(), 4) << "at least 4";
    EXPECT_EQ(e->GetCommuStat(), kCommuInitial);
    EXPECT_TRUE(e->getGuardAtBoot());

    EquipRow off = MakeEquipRow(1, 2);
    off.val_trait = 8;
    std::unique_ptr<CEquip> g(LoadEquip(off, none));
    EXPECT_FALSE(g->getGuardAtBoot());
    EXPECT_FALSE(g->IsGuardOn());
}

TEST(EquipLoad, BindsCommandsAndAttachesRulesReportingMissingAnchors)
{
    MemEquipSource src;
    YCConfig yc = MakeYC(3);
    yc.set_no = 5;  // no setparm row 5: the point has no command, and nothing is said
    YCConfig curve = MakeYC(4, 6);
    curve.curve_rcd = true;
    curve.set_no = 2;
    YXConfig yx = MakeYX(1);
    yx.set_no_r = 1;
    yx.set_no_d = 2;
    src.yc = {yc, curve};
    src.yx = {yx};
    src.setparm = {Cmd(1, "x", "开/关"), Cmd(2, "C")};
    // Only the 'c' rule on point 9, which does not exist, is reported. The 'S' and 'Q' kinds and
    // the other anchored rules raise no message.
    src.triggers = {Rule("C", 3, 1, "X", 1, "1"), Rule("c", 9, 1, "X", 1, "0"), Rule("x", 1, 1, "E", 0, "2"),
                    Rule("E", 0, 1, "C", 4, "10"), Rule("S", 0, 1, "E", 0, "1"), Rule("Q", 0, 1, "E", 0, "1")};
    CMsgRtn msgs;
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src, &msgs));
    ASSERT_EQ(msgs.MsgCount(), 1);
    EXPECT_STREQ(msgs.GetMsg(0), "Corehub: triggers get no archor with C equipno=1 ycyxno=9");
    EXPECT_EQ(e->AlarmLevel(), 6);
    EXPECT_EQ(e->GetYC(3)->GetWritable(), nullptr);
    CSetParmRecord* c2 = e->GetSetParm(2);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(e->GetYC(4)->GetWritable(), c2);
    EXPECT_EQ(c2->GetWorkOnYC(), e->GetYC(4));
    // Command 2 is YC 4's write command (set_no 2) and also YX 1's state-0 command (set_no_d 2).
    EXPECT_EQ(c2->GetWorkOnYX(), e->GetYX(1)) << "one record may drive a YC and a YX";
    EXPECT_EQ(e->GetYX(1)->GetWritableR(), e->GetSetParm(1));
    // "开/关" gives "开" for state 1, and the type "x" is read as "X".
    EXPECT_EQ(e->GetSetParm(1)->ActionR(), "开");
    EXPECT_EQ(e->GetSetParm(1)->Type(), "X");
    EXPECT_EQ(e->GetSetParm(1)->GetMainInstr(), "SETC");
    EXPECT_EQ(e->GetSetParm(7), nullptr);
    ASSERT_EQ(e->CurveEntries().size(), 1u);
    EXPECT_EQ(e->CurveEntries()[0]->YCNo(), 4u);

    // Rules bind to the command records of their targets once all equipment are loaded.
    RegistryScope reg;
    // The registry takes the equipment before _InitEquipSubstruct, which binds rules only among
    // registered equipment, under the write lock.
    CEquip* loaded = reg.Add(e.release());
    {
        EquipWriteGuard lock;
        _InitEquipSubstruct();
    }
    const std::vector<CTriggerRecord*>& rules = loaded->TriggerRecords();
    EXPECT_EQ(rules[0]->GetSetParm(), loaded->GetSetParm(1)) << "X target, value 1: the state-1 command";
    // This is the unanchored 'c' rule on point 9: it is still kept in the list. Its value 0 picks
    // YX 1's set_no_d, 2.
    EXPECT_EQ(rules[1]->GetSetParm(), loaded->GetSetParm(2)) << "value 0: the state-0 command";
    // The value "2" names the command number directly.
    EXPECT_EQ(rules[2]->GetSetParm(), loaded->GetSetParm(2)) << "E target: the command numbered by value";
    EXPECT_EQ(rules[3]->GetSetParm(), loaded->GetSetParm(2)) << "C target: the YC's write command";
}

TEST(EquipLoad, TableReadErrorStopsTheLoadAndKeepsWhatWasMade)
{
    MemEquipSource src;
    src.yc = {MakeYC(1), MakeYC(2)};
    src.yx = {MakeYX(1)};
    src.failTable = "yxp";
    CMsgRtn msgs;
    auto e = std::make_unique<CEquip>();
    // Initialize returns 0 when the YX table fails. The message names the table and equipment 12,
    // and the two YC records made before the failure stay.
    EXPECT_EQ(e->Initialize(MakeEquipRow(1, 12), src, &msgs, true), 0);
    ASSERT_EQ(msgs.MsgCount(), 1);
    EXPECT_STREQ(msgs.GetMsg(0), "Corehub: Error Read YXP(EquipNo=12), Table doesn't exist");
    EXPECT_EQ(e->GetYCCount(), 2u);
}

TEST(EquipLoad, ChecksumsIgnoreWhatDoesNotIdentifyAPoint)
{
    // Each call loads from its own copy, so one load cannot change the source the next one reads.
    auto crcs = [](const MemEquipSource& s, const EquipRow& row) {
        MemEquipSource copy = s;
        std::unique_ptr<CEquip> e(LoadEquip(row, copy));
        return std::tuple{e->EquipCRC(), e->YCCRC(), e->YXCRC()};
    };
    MemEquipSource base;
    YCConfig yc = MakeYC(1);
    yc.yc_nm = "Temp";
    yc.yc_max = 10.004f;
    yc.main_instruction = "1";
    base.yc = {yc};
    base.yx = {MakeYX(1)};
    const EquipRow row = MakeEquipRow(1, 1, "Pump");
    const auto original = crcs(base, row);

    // None of these changes moves a sum: a changed unit, limit, event text or related_pic, the
    // case of YC and equipment names, another YX name and level. yc_max 10.004 against 10.001 is
    // also ignored, as both round to 10.00 at two decimals.
    MemEquipSource same = base;
    same.yc[0].unit = "V";
    same.yc[0].val_max = 55;
    same.yc[0].outmax_evt = "other";
    same.yc[0].yc_nm = "TEMP";
    same.yc[0].yc_max = 10.001f;
    same.yx[0].yx_nm = "门1";
    same.yx[0].level_r = 7;
    EquipRow upper = row;
    upper.equip_nm = "PUMP";
    upper.related_pic = "x.png";
    EXPECT_EQ(crcs(same, upper), original);

    MemEquipSource changed = base;
    // 10.01 differs from 10.004 at the second decimal, so the YC sum changes.
    changed.yc[0].yc_max = 10.01f;
    EXPECT_NE(std::get<1>(crcs(changed, row)), std::get<1>(original));
    changed = base;
    changed.yc[0].main_instruction = "2";
    EXPECT_NE(std::get<1>(crcs(changed, row)), std::get<1>(original));
    changed = base;
    changed.yx[0].inversion = true;
    EXPECT_NE(std::get<2>(crcs(changed, row)), std::get<2>(original));
    EquipRow moved = row;
    moved.equip_addr = "7";
    EXPECT_NE(std::get<0>(crcs(base, moved)), std::get<0>(original));
}

TEST(EquipLoad, FullReloadKeepsStateOnlyWhenTheCountsStay)
{
    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
    src.yc = {MakeYC(1), MakeYC(2)};
    src.yx = {MakeYX(1)};
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src));
    // Position 0 gets 150, which the test expects to put YC 1 in alarm, and position 1 gets 42.
    float v[2] = {150, 42};
    e->UpdateEquipYC(v, 2);
    ASSERT_FALSE(e->GetYC(1)->BeNormal());

    src.yc[0].outmax_evt = "超限";  // a text change: state carried over
    // A full reload (last argument true) with the same point counts returns 1 and carries the
    // values, alarm states, communication state and completeness over.
    EXPECT_EQ(e->ReloadConfig(MakeEquipRow(1, 1), src, nullptr, true), 1);
    // YCValueAt takes the array position: position 1 holds 42 from v[1].
    EXPECT_EQ(e->YCValueAt(1), 42);
    EXPECT_FALSE(e->GetYC(1)->BeNormal()) << "the alarm state is carried over";
    EXPECT_EQ(e->GetCommuStat(), kCommuNormal);
    EXPECT_TRUE(e->YCComplete());

    src.yc.push_back(MakeYC(3));  // a new point: the fresh state of the load
    // The YC count changes from 2 to 3, so nothing is carried: values fall back to the default 50
    // and the set is no longer complete.
    EXPECT_EQ(e->ReloadConfig(MakeEquipRow(1, 1), src, nullptr, true), 1);
    EXPECT_EQ(e->GetYCCount(), 3u);
    EXPECT_EQ(e->YCValueAt(1), 50) << "default values";
    EXPECT_TRUE(e->GetYC(1)->BeNormal());
    EXPECT_FALSE(e->YCComplete());
}

TEST(EquipLoad, ReloadInPlaceKeepsPointRecordsAndReplacesTheRest)
{
    MemEquipSource src;
    YCConfig yc = MakeYC(1);
    yc.curve_rcd = true;
    src.yc = {yc};
    src.setparm = {Cmd(1, "C")};
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src));
    CYCRcord* point = e->GetYC(1);
    src.yc[0].lvl_level = 6;
    src.yc[0].set_no = 1;
    src.yc.push_back(MakeYC(2));  // no record of its own in a reload in place
    // An in-place reload (false) updates the existing YC records from their rows and rebinds them
    // to the newly made command records.
    EXPECT_EQ(e->ReloadConfig(MakeEquipRow(1, 1), src, nullptr, false), 1);
    EXPECT_EQ(e->GetYC(1), point) << "the same record object";
    EXPECT_EQ(point->AlarmLevel(), 6);
    EXPECT_EQ(e->AlarmLevel(), 6);
    EXPECT_EQ(point->GetWritable(), e->GetSetParm(1)) << "bound to the new command record";
    // YC 2's row is read, but the count stays 1 because an in-place reload adds no records.
    EXPECT_EQ(e->GetYCCount(), 1u);
    ASSERT_EQ(e->CurveEntries().size(), 1u);
    EXPECT_EQ(e->CurveEntries()[0]->YCNo(), 1u);
}

TEST(EquipLoad, ReloadInPlaceUnbindsPointsItDoesNotReadAgain)
{
    // Point 1 drives command 1 and has a rule; point 2 has a rule. Each reload below deletes
    // the command and rule records, so no point that is not bound again may keep them.
    MemEquipSource src;
    src.yc = {MakeYC(1), MakeYC(2)};
    src.yc[0].set_no = 1;
    src.setparm = {Cmd(1, "C")};
    src.triggers = {Rule("C", 1, 1, "C", 1, "1"), Rule("C", 2, 1, "C", 1, "2")};
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src));
    ASSERT_NE(e->GetYC(1)->GetWritable(), nullptr);
    ASSERT_TRUE(e->GetYC(2)->Triggers().Has(true));

    // Point 2's row is gone: its record stays, without the deleted rule.
    src.yc.pop_back();
    src.triggers.pop_back();
    // The command and rule records are remade. Only point 1 is bound again, so point 2's record
    // stays without its rule.
    EXPECT_EQ(e->ReloadConfig(MakeEquipRow(1, 1), src, nullptr, false), 1);
    EXPECT_FALSE(e->GetYC(2)->Triggers().Has(true));
    EXPECT_TRUE(e->GetYC(1)->Triggers().Has(true));
    EXPECT_EQ(e->GetYC(1)->GetWritable(), e->GetSetParm(1));

    // A read that fails part-way binds nothing again: nothing may point at the old records.
    src.failTable = "yxp";
    CMsgRtn msgs;
    // The YX table fails part-way, so the reload returns 0 and rebinds nothing; YC 1 loses both
    // its command and its rule.
    EXPECT_EQ(e->ReloadConfig(MakeEquipRow(1, 1), src, &msgs, false), 0);
    EXPECT_EQ(e->GetYC(1)->GetWritable(), nullptr);
    EXPECT_FALSE(e->GetYC(1)->Triggers().Has(true));
}

TEST(EquipLoad, AnUpperLimitBelowTheLowerIsLoggedWithTheNamesOfEquipmentAndPoint)
{
    // The test program is the module: its log is "<[LOG] DIR>/<program>.log".
    const std::string log = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    // Counts the log lines containing part by reading the whole file on each call. Taking the
    // count before and after the load keeps lines from earlier runs out of the result.
    auto lines = [&](const std::string& part) {
        std::ifstream in(log);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    };
    // The warning carries the equipment name and number, the point name and number, and both
    // limits as read.
    const std::string warning = "equipment 倒置限值 (7) point 点1 (1): the upper limit val_max 10 lies below the lower "
                                "limit val_min 90, so the point is in alarm whatever its value";
    const size_t before = lines(warning);
    MemEquipSource src;
    YCConfig crossed = MakeYC(1);
    crossed.yc_nm = "点1";
    crossed.val_min = 90;
    crossed.val_max = 10;
    YCConfig inRange = crossed;  // an alarm inside the limits: crossed limits make it never alarm
    inRange.yc_no = 2;
    inRange.yc_nm = "点2";
    // Point 2 has the same crossed limits but alarms inside its range, so it is never warned
    // about.
    inRange.val_trait = kTraitInRangeAlarm;
    src.yc = {crossed, inRange, MakeYC(3)};
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 7, "倒置限值"), src));
    // Exactly one new line is expected: the warning for point 1.
    EXPECT_EQ(lines(warning), before + 1) << log;
    EXPECT_EQ(lines("point 点2 (2): the upper limit"), 0u);
}
