// Loading equipment from the private MariaDB: every column the core reads, Chinese texts,
// negative debounce times, an enumeration, a curve point, commands and rules, into the
// registry; the checksums read from the database equal those of the same rows in memory; the
// start-up load in blocks.
#include <gtest/gtest.h>

#include <cppconn/connection.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <algorithm>
#include <memory>

#include "common/dbhold_client.h"
#include "common/msg_rtn.h"
#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/cur_idx_record.h"
#include "corehub/drv_if.h"
#include "corehub/event_dump.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/trigger_record.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class EquipLoadDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tables are emptied before the rows go in, so rows left by an earlier run cannot add
        // points, commands or rules to equipment 101 and change the counts checked below.
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers"});
        // Station 1, equipment 101. The database address 'A1' is upper case. The twin built in
        // memory below uses 'a1', and its checksum must still match this row.
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, equip_addr, "
                "related_pic, proc_advice, out_of_contact, contacted, alarm_scheme, val_trait) VALUES "
                "(1, 101, '一号水泵', 'libpushdrv.so', '5000', 'A1', '泵房.png', '请检查水泵', '通讯中断', "
                "'通讯恢复', 7, 0)");
        // YC 1 maps raw 0..100 onto physical 4..20 and alarms outside 0.1..1.6. It has alarm time
        // -1 (blind for good), restore time -5, curve_rcd 1 and set_no 1. YC 2 enumerates 0 and 1
        // to texts, with limits 0.5..1.5, so a value of 0 is an alarm.
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, mapping, yc_min, yc_max, physic_min, "
                "physic_max, val_min, val_max, restore_min, restore_max, `precision`, safe_bgn, safe_end, "
                "alarm_acceptable_time, restore_acceptable_time, alarm_repeat_time, val_trait, enumerate, "
                "main_instruction, minor_instruction, lvl_level, alarm_scheme, outmin_evt, outmax_evt, "
                "related_pic, proc_advice, curve_rcd, set_no) VALUES "
                "(1, 101, 1, '出水压力', 'MPa', 1, 0, 100, 4, 20, 0.1, 1.6, 0.2, 1.5, 0.01, "
                "'2000-01-01 22:00:00', '2000-01-01 06:00:00', -1, -5, 5, 0, '', 'P1', '', 5, 3, "
                "'压力过低%.2f', '压力过高%.2f', '压力.png', '检查管路', 1, 1), "
                "(1, 101, 2, '运行状态', '', 0, 0, 100, 0, 0, 0.5, 1.5, 0.5, 1.5, 1, '', '', 0, 0, 0, 0, "
                "'{\"0\":\"停止\",\"1\":\"运行\"}', '', '', 3, 3, '', '', '', '', 0, 0)");
        // The door YX has inversion 1, and both its states point at command 2 (set_no_r and
        // set_no_d are 2).
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, inversion, alarm_scheme, level_d, level_r, "
                "alarm_acceptable_time, restore_acceptable_time, alarm_repeat_time, evt_01, evt_10, "
                "proc_advice_r, proc_advice_d, initval, val_trait, set_no_r, set_no_d) VALUES "
                "(1, 101, 1, '门磁', 1, 3, 0, 5, -1, 0, 0, '打开', '关闭', '巡视', '', 0, 2, 2, 2)");
        // The spaces around ' SETP ' and ' [V] ' and the lower-case type 'c' are checked after the
        // load as trimmed and upper-cased. The action '开门/关门' is split at the slash into the two
        // state actions.
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, "
                "minor_instruction, record, action, value, reactive_time) VALUES "
                "(1, 101, 1, '设定压力', 'c', ' SETP ', '', 1, '设定', ' [V] ', 10), "
                "(1, 101, 2, '开关门', 'x', 'DOOR', '', 0, '开门/关门', '', 8)");
        // Two rules on YC 1 differ only in the case of their kind ('C' and 'c'). The third rule is
        // on point 0 with kind 'e', so the load must order rules by point before kind.
        db.exec("INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, delay, oequip_no, oycyx_no, "
                "oycyx_type, value, oorder) VALUES (1, 101, 1, 'C', 500, 101, 1, 'X', '1', 1), "
                "(1, 101, 1, 'c', 0, 101, 1, 'X', '0', 2), (1, 101, 0, 'e', 0, 101, 0, 'E', '1', 1)");
    }
    // ycyxevt is emptied as well, since the alarm test stores its event row there.
    void TearDown() override { db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "ycyxevt"}); }

    // Loads every equipment row into the registry, as the start-up load does.
    CEquip* LoadFromDatabase()
    {
        // Returns the last equipment read in sta_n, equip_no order. It returns nullptr when there
        // is no pool, no connection or no row; the caller takes what is returned.
        CDbhold* pool = getCoreHubApp()->getDbHold();
        if (pool == nullptr) {
            return nullptr;
        }
        sql::Connection* conn = pool->getConnection(8000);
        if (conn == nullptr) {
            return nullptr;
        }
        CEquip* e = nullptr;
        {
            // The statement and result set live in this inner block, so they are destroyed before
            // the connection goes back to the pool.
            std::unique_ptr<sql::Statement> st(conn->createStatement());
            std::unique_ptr<sql::ResultSet> rows(st->executeQuery(
                "SELECT sta_n,equip_no,equip_nm,communication_drv,local_addr,remote_addr,equip_addr,related_pic,"
                "proc_advice,out_of_contact,contacted,alarm_scheme,val_trait FROM equip ORDER BY sta_n, equip_no"));
            // The write lock covers both the row loop and _InitEquipSubstruct. _InitEquipSubstruct
            // binds rules to the command records of their targets, so it runs only after every row
            // is loaded.
            EquipWriteGuard lock;
            while (rows->next()) {
                e = _loadEquip(st.get(), rows.get());
            }
            _InitEquipSubstruct();
        }
        // The connection is returned only on this path; both early returns happen before a
        // connection is held.
        pool->releaseConnection(conn);
        return e;
    }

    TestDb db;
};

}  // namespace

TEST_F(EquipLoadDb, LoadsEveryColumnIntoTheRegistry)
{
    RegistryScope reg;
    CEquip* e = LoadFromDatabase();
    ASSERT_NE(e, nullptr);
    reg.Adopt(e);

    EXPECT_EQ(e->EquipNm(), "一号水泵");
    EXPECT_EQ(e->ProcAdvice(), "请检查水泵");
    // 5 is YC 1's lvl_level and not the row's alarm_scheme 7.
    EXPECT_EQ(e->AlarmLevel(), 5);
    ASSERT_EQ(e->GetYCCount(), 2u);
    CYCRcord* pressure = e->GetYC(1);
    EXPECT_EQ(pressure->Name(), "出水压力");
    EXPECT_TRUE(pressure->BeBlindPermanently()) << "alarm_acceptable_time -1";
    // Physical 12 on the 4..20 scale: (12 - 4) / 16 * 100 = 50.
    EXPECT_FLOAT_EQ(pressure->PhysicToYC(12), 50);
    EXPECT_TRUE(pressure->OutOfRange(1.7f));
    // The message is the point name, then outmax_evt formatted with %.2f, then the unit.
    EXPECT_EQ(pressure->GetAlarmMsg(1.75f), "出水压力压力过高1.75MPa");
    // The point is blind for good from its -1 alarm time, so it must be awakened before SetAlarm
    // can raise anything.
    pressure->Awaken();
    pressure->SetAlarm(1, 0);
    EXPECT_TRUE(pressure->SetAlarm(0, 0)) << "a negative restore time restores at once";
    EXPECT_TRUE(e->GetYC(2)->BeEnum());
    // Enumerated value 1 turns into the text '运行' after the name.
    EXPECT_EQ(e->GetYC(2)->GetAlarmMsg(1), "运行状态运行");
    // Only YC 1 has curve_rcd set.
    ASSERT_EQ(e->CurveEntries().size(), 1u);

    CYXRcord* door = e->GetYX(1);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->Name(), "门磁");
    EXPECT_TRUE(door->BeInversion());
    EXPECT_TRUE(door->BeManualRstReq());
    EXPECT_EQ(door->AlarmLevel(0), 1u);

    CSetParmRecord* setp = e->GetSetParm(1);
    ASSERT_NE(setp, nullptr);
    EXPECT_EQ(setp->GetMainInstr(), "SETP");
    EXPECT_EQ(setp->GetValue(), "[V]");
    EXPECT_EQ(setp->Type(), "C");
    EXPECT_EQ(setp->ReactiveTime(), 10u);
    // YC 1's set_no 1 binds it to command 1 as its write command.
    EXPECT_EQ(pressure->GetWritable(), setp);
    CSetParmRecord* doorCmd = e->GetSetParm(2);
    EXPECT_EQ(doorCmd->ActionR(), "开门");
    EXPECT_EQ(doorCmd->ActionD(), "关门");
    EXPECT_FALSE(doorCmd->BeEvtRcd());
    EXPECT_EQ(door->GetWritableR(), doorCmd);

    const std::vector<CTriggerRecord*>& rules = e->TriggerRecords();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0]->InputKind(), "e") << "ordered by point, then kind (case-sensitive), then order";
    EXPECT_EQ(rules[1]->InputKind(), "C");
    EXPECT_EQ(rules[1]->Delay(), 500);
    EXPECT_EQ(rules[2]->InputKind(), "c");
    // Rule 'e' targets an E point with value '1', so it takes the command numbered 1. Rule 'C'
    // targets YX 1 with value '1', so it takes that YX's state-1 command, 2.
    EXPECT_EQ(rules[0]->GetSetParm(), setp);
    EXPECT_EQ(rules[1]->GetSetParm(), doorCmd);

    // The checksums read from the database equal those of the same rows held in memory.
    MemEquipSource mem;
    // The twin's points copy only the fields that identify a point. Limits, texts and levels keep
    // MakeYC's defaults and must not move the sums.
    YCConfig p = MakeYC(1);
    p.yc_nm = "出水压力";
    p.mapping = true;
    p.yc_min = 0;
    p.yc_max = 100;
    p.physic_min = 4;
    p.physic_max = 20;
    p.main_instruction = "P1";
    YCConfig s = MakeYC(2);
    s.yc_nm = "运行状态";
    s.yc_max = 100;
    YXConfig d = MakeYX(1);
    d.yx_nm = "门磁";
    d.inversion = true;
    mem.yc = {p, s};
    mem.yx = {d};
    EquipRow row = MakeEquipRow(1, 101, "一号水泵");
    row.communication_drv = "libpushdrv.so";
    row.local_addr = "5000";
    row.equip_addr = "a1";
    std::unique_ptr<CEquip> twin(LoadEquip(row, mem));
    EXPECT_EQ(twin->EquipCRC(), e->EquipCRC());
    EXPECT_EQ(twin->YCCRC(), e->YCCRC());
    EXPECT_EQ(twin->YXCRC(), e->YXCRC());
}

// The whole road of a value: a driver module pushes values into the equipment loaded from the
// database, and the alarm it raises is routed and stored as a ycyxevt row.
TEST_F(EquipLoadDb, ADriversValueRaisesAStoredAlarm)
{
    CCoreHubApp* app = getCoreHubApp();
    // The plugin path is pointed at the test plugins so allocateDrv finds libpushdrv.so there. It
    // is restored at the end, after the driver is deleted.
    const std::string savedPath = app->GetPath();
    app->SetPath(std::string(KEL_BIN_DIR) + "/testplugins");
    RegistryScope reg;
    CEquip* e = LoadFromDatabase();
    ASSERT_NE(e, nullptr);
    reg.Adopt(e);
    CDrvIf* drv = allocateDrv("libpushdrv.so", e, 1);
    ASSERT_NE(drv, nullptr);

    CMsgRtn msgs;
    // YC 2 falls to 0, below its 0.5 limit, and its enumeration names 0 '停止'. The stored event
    // text is therefore '运行状态停止' at lvl_level 3.
    drv->SetParm(101, "YC", "", "1.0,0", &msgs);  // YC 2 turns from 运行 to 停止: an alarm
    // The alarm is routed and written apart from this call, so the count is polled for up to 20 s.
    // value_or("0") covers a query that yields no value.
    EXPECT_TRUE(waitFor(
        [&] {
            return db.scalar("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=101 AND ycyx_no=2 AND ycyx_type='C' "
                             "AND event='运行状态停止' AND lvl_level=3").value_or("0") == "1";
        },
        20s));
    float v = -1;
    EXPECT_EQ(GetYCValue(1, 101, 1, v), 0);
    EXPECT_EQ(v, 1.0f);

    {
        // The driver is removed from DrvIfArray and detached from the equipment under the write
        // lock before it is stopped and deleted.
        EquipWriteGuard lock;
        DrvIfArray.erase(std::remove(DrvIfArray.begin(), DrvIfArray.end(), drv), DrvIfArray.end());
        e->AttachDrv(nullptr);
    }
    drv->Stop();
    drv->ReleaseAll();
    delete drv;
    ReleaseEventStore();
    app->SetPath(savedPath);
}

// The start-up load reads the point, command and rule rows of many equipment at once, in blocks
// read ahead on connections of their own. Over more than one block of station 1 with gaps in
// the numbers, rows of numbers that are no equipment, and a second station, every equipment
// must get exactly its own rows, in their order; an unreadable table fails every equipment's
// read of it and nothing else.
TEST_F(EquipLoadDb, LoadingInBlocksGivesEachEquipmentItsOwnRows)
{
    db.truncate({"equip", "ycp", "yxp", "setparm", "triggers"});
    // Numbers 1..600 minus the 85 multiples of 7 give 515 equipment on station 1.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) SELECT 1, seq, CONCAT('E', seq) FROM seq_1_to_600 "
            "WHERE seq % 7 <> 0");
    // Station 2 reuses number 3, so rows must be matched on station and number together. With 700
    // it adds 2 equipment, 517 in all.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (2, 3, 'E3'), (2, 700, 'E700')");
    // YC rows also for the numbers that are no equipment (multiples of 7, and 2/500).
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm) SELECT s.seq, e.seq, p.seq, CONCAT('C', e.seq, '_', "
            "p.seq) FROM seq_1_to_2 s, seq_1_to_700 e, seq_1_to_3 p WHERE p.seq <= e.seq % 4 AND (s.seq = 1 AND "
            "e.seq <= 600 OR s.seq = 2 AND e.seq IN (3, 500, 700))");
    // YX rows exist on station 1 only. Each number gets no % 3 of them, so 5 gets X5_1 and X5_2.
    db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm) SELECT 1, e.seq, p.seq, CONCAT('X', e.seq, '_', p.seq) "
            "FROM seq_1_to_600 e, seq_1_to_2 p WHERE p.seq <= e.seq % 3");
    db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm) SELECT 1, seq, 1, CONCAT('S', seq) "
            "FROM seq_1_to_600 WHERE seq % 5 = 0");
    // Each multiple of 11 gets rule 'e' with order 1 and rule 'E' with order 2. The expected order
    // E, e shows the kind sorts before the order, in byte order ('E' is below 'e').
    db.exec("INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, oequip_no, oycyx_type, value, oorder) "
            "SELECT 1, seq, 0, k.t, seq, 'E', CONCAT(k.t, seq), k.o FROM seq_1_to_600, (SELECT 'e' t, 1 o UNION "
            "SELECT 'E', 2) k WHERE seq % 11 = 0");
    // Deletes every equipment and driver and empties both arrays, so the next LoadAllEquip starts
    // from an empty registry.
    auto release = [] {
        EquipWriteGuard lock;
        for (CEquip* e : EquipArray)
            delete e;
        EquipArray.clear();
        for (CDrvIf* d : DrvIfArray)
            delete d;
        DrvIfArray.clear();
    };

    ASSERT_EQ(LoadAllEquip(1), 0);
    {
        EquipReadGuard lock;
        ASSERT_EQ(EquipArray.size(), 515u + 2u);
        for (CEquip* e : EquipArray) {
            const uint32_t no = e->EquipNo();
            const bool first = e->StaNo() == 1;
            SCOPED_TRACE(std::to_string(e->StaNo()) + "/" + std::to_string(no));
            // For example, equipment 3 gets C3_1..C3_3 on either station. Equipment 700 on station
            // 2 gets none, since 700 % 4 = 0. The ycp rows of station 2's number 500 and of
            // multiples of 7 belong to no equipment and must land nowhere.
            ASSERT_EQ(e->GetYCCount(), no % 4);
            for (uint32_t k = 1; k <= no % 4; ++k)
                EXPECT_EQ(e->YCRecords()[k - 1]->Name(), "C" + std::to_string(no) + "_" + std::to_string(k));
            ASSERT_EQ(e->GetYXCount(), first ? no % 3 : 0u);
            for (uint32_t k = 1; k <= e->GetYXCount(); ++k)
                EXPECT_EQ(e->YXRecords()[k - 1]->Name(), "X" + std::to_string(no) + "_" + std::to_string(k));
            EXPECT_EQ(e->SetParmRecords().size(), first && no % 5 == 0 ? 1u : 0u);
            const std::vector<CTriggerRecord*>& rules = e->TriggerRecords();
            ASSERT_EQ(rules.size(), first && no % 11 == 0 ? 2u : 0u);
            if (!rules.empty()) {
                EXPECT_EQ(rules[0]->InputKind(), "E") << "ordered by kind (binary), then order";
                EXPECT_EQ(rules[1]->InputKind(), "e");
            }
        }
    }
    release();

    // yxp is unreadable only for this one load. It is renamed back at once so TearDown can still
    // truncate it.
    db.exec("RENAME TABLE yxp TO yxp_away");
    const int loaded = LoadAllEquip(1);
    db.exec("RENAME TABLE yxp_away TO yxp");
    // The load still returns 0 and keeps all 517 equipment with their YC rows; only the YX read
    // fails for each of them.
    EXPECT_EQ(loaded, 0);
    {
        EquipReadGuard lock;
        ASSERT_EQ(EquipArray.size(), 517u);
        for (CEquip* e : EquipArray) {
            EXPECT_EQ(e->GetYCCount(), e->EquipNo() % 4) << e->EquipNo();
            EXPECT_EQ(e->GetYXCount(), 0u) << e->EquipNo();
        }
    }
    release();
}
