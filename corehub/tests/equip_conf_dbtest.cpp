// Run-time equipment configuration against the private MariaDB with recording test drivers:
// an update reads its own station's row, reloads an equipment once for several items, sends
// the items to the equipment's driver as one compact array and binds every linkage rule
// again; moves between driver hosts (a new module, an existing one, back again); additions
// outside data acquisition; removals that wait for a user of the equipment; a reload that
// fails becomes events.
#include <gtest/gtest.h>

#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_conf.h"
#include "corehub/equip_registry.h"
#include "corehub/trigger_record.h"
#include "corehub/work_mode.h"
#include "support/runtime_core.h"

using namespace kel::test;

namespace {

using EquipConfDb = RuntimeCore;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

CTriggerRecord* FirstRule(uint32_t sta, uint32_t equip)
{
    CEquip* e = _getEquip(sta, equip);
    return e != nullptr && !e->TriggerRecords().empty() ? e->TriggerRecords()[0] : nullptr;
}

}  // namespace

TEST_F(EquipConfDb, UpdateReadsItsStationsRowReloadsOnceAndBindsEveryRuleAgain)
{
    addEquip(1, 1, "libdrva.so", "泵");
    addEquip(1, 2, "libdrva.so", "阀");
    addEquip(2, 1, "libdrva.so", "别站的泵");
    addYC(1, 1, 1);
    addSetParm(1, 2, 1);
    addRule(1, 1, 1, 2, 1);
    bringUp();
    ASSERT_EQ(FirstRule(1, 1)->GetSetParm(), _getSetParm(1, 2, 1));
    CEquip* valve = _getEquip(1, 2);

    // Only equipment 2 changes, and its item names no renumbering: its command records are
    // replaced, and equipment 1's rule must follow them.
    db.exec("UPDATE equip SET equip_nm='新阀' WHERE sta_n=1 AND equip_no=2");
    db.exec("UPDATE equip SET equip_nm='别站的新泵' WHERE sta_n=2 AND equip_no=1");
    EXPECT_EQ(equip_config_update(std::string(R"([{"sta_n":1,"equip_no":2,"update":{"equip_nm":"新阀"}}])")), 1);
    EXPECT_EQ(_getEquip(1, 2), valve) << "updated in place";
    EXPECT_EQ(valve->EquipNm(), "新阀");
    EXPECT_EQ(FirstRule(1, 1)->GetSetParm(), _getSetParm(1, 2, 1));
    EXPECT_NE(FirstRule(1, 1)->GetSetParm(), nullptr);

    db.exec("UPDATE equip SET equip_nm='新泵' WHERE sta_n=1 AND equip_no=1");
    const std::string items =
        R"([{"sta_n":1,"equip_no":1,"update":{"equip_nm":"P1"}},{"sta_n":1,"equip_no":1,"yc_no":1,"update":{"unit":"C"}}])";
    EXPECT_EQ(equip_config_update(items), 1) << "two items of one equipment both count";
    EXPECT_EQ(_getEquip(1, 1)->EquipNm(), "新泵") << "its own station's row, not station 2's";
    EXPECT_EQ(_getEquip(2, 1)->EquipNm(), "别站的泵");
    const std::string log = driverLog(host("libdrva.so"));
    EXPECT_TRUE(Has(log, "EQUIPCONF UPDATE_EQUIP 1 "
                         R"([{"equip_no":1,"sta_n":1,"update":{"equip_nm":"P1"}},)"
                         R"({"equip_no":1,"sta_n":1,"update":{"unit":"C"},"yc_no":1}])"))
        << log;
    EXPECT_EQ(equip_config_update(std::string(R"([{"sta_n":1,"equip_no":1},{"sta_n":1,"equip_no":5}])")), 0)
        << "equipment 5 is not loaded";
}

TEST_F(EquipConfDb, MovesBetweenDriverHosts)
{
    addEquip(1, 1, "libdrva.so");
    addEquip(1, 2, "libdrva.so");
    bringUp();
    CDrvIf* a = host("libdrva.so");
    CEquip* e = _getEquip(1, 1);

    db.exec("UPDATE equip SET communication_drv='libdrvb.so' WHERE equip_no=1");
    EXPECT_EQ(equip_config_update(std::string(R"([{"sta_n":1,"equip_no":1,"update":{"communication_drv":"libdrvb.so"}}])")), 1);
    CDrvIf* b = host("libdrvb.so");
    ASSERT_NE(b, nullptr) << "a host made for the new module";
    EXPECT_EQ(DrvIfArray.size(), 2u);
    EXPECT_EQ(e->GetDrvIf(), b);
    EXPECT_EQ(b->Started(), 1) << "started in data-acquisition mode";
    std::string log = driverLog(a);
    EXPECT_TRUE(Has(log, "EQUIPCONF RMV_EQUIP 1 ")) << log;
    EXPECT_FALSE(Has(log, "UPDATE_EQUIP")) << "a move is not sent as an update";
    EXPECT_TRUE(Has(driverLog(b), "Initialize\nStart\n"));
    clearLog(a);
    serve(b, "1");  // what a driver serves after it read its rows

    // Back to a host that exists, named in other letters.
    db.exec("UPDATE equip SET communication_drv='libdrva.so' WHERE equip_no=1");
    EXPECT_EQ(equip_config_update(std::string(R"([{"sta_n":1,"equip_no":1,"update":{"communication_drv":"LIBDRVA.SO"}}])")), 1);
    EXPECT_EQ(e->GetDrvIf(), a);
    EXPECT_TRUE(Has(driverLog(a), "EQUIPCONF ADD_EQUIP 1 "));
    EXPECT_TRUE(Has(driverLog(b), "EQUIPCONF RMV_EQUIP 1 "));
    EXPECT_EQ(DrvIfArray.size(), 2u);
}

TEST_F(EquipConfDb, AddLoadsNewRowsAndStartsTheirDriverOnlyInDataAcquisition)
{
    addEquip(1, 1, "libdrva.so");
    addYC(1, 1, 1);
    addRule(1, 1, 1, 3, 1);  // targets equipment 3, which comes later
    bringUp();
    EXPECT_EQ(FirstRule(1, 1)->GetSetParm(), nullptr);

    addEquip(1, 3, "libdrvc.so");
    addSetParm(1, 3, 1);
    CWorkMode* mode = GetWorkMode();
    mode->SetWorkMode(507 & ~CWorkMode::kDataAqu);
    const std::string items = R"([{"sta_n":1,"equip_no":3},{"sta_n":1,"equip_no":1},{"sta_n":1,"equip_no":9}])";
    EXPECT_EQ(equip_config_add(items), 0) << "1 is loaded already, 9 has no row";
    ASSERT_NE(_getEquip(1, 3), nullptr);
    ASSERT_EQ(EquipArray.size(), 2u);
    EXPECT_EQ(EquipArray[1]->EquipNo(), 3u) << "the registry stays sorted";
    CDrvIf* c = host("libdrvc.so");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(_getEquip(1, 3)->GetDrvIf(), c);
    EXPECT_EQ(driverLogSinceRelease(c), "Initialize\n") << "not started outside data acquisition";
    EXPECT_EQ(FirstRule(1, 1)->GetSetParm(), _getSetParm(1, 3, 1)) << "rules of other equipment bound to it";

    mode->SetWorkMode(507);
    EXPECT_TRUE(Has(driverLog(c), "Start"));
    addEquip(1, 4, "libdrva.so");
    EXPECT_EQ(equip_config_add(std::string(R"([{"sta_n":1,"equip_no":4}])")), 1);
    EXPECT_EQ(_getEquip(1, 4)->GetDrvIf(), host("libdrva.so"));
    EXPECT_TRUE(Has(driverLog(host("libdrva.so")), "EQUIPCONF ADD_EQUIP 4 "));
}

TEST_F(EquipConfDb, RemoveWaitsForAUserOfTheEquipmentAndUnbindsItsRules)
{
    addEquip(1, 1, "libdrva.so");
    addEquip(1, 2, "libdrva.so");
    addYC(1, 1, 1);
    addSetParm(1, 2, 1);
    addRule(1, 1, 1, 2, 1);
    bringUp();
    const std::string items = R"([{"sta_n":1,"equip_no":2}])";

    CEquip* held = GetEquip(1, 2);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(equip_config_remove(items), 0) << "still in use after the waits";
    EXPECT_EQ(_getEquip(1, 2), held);
    held->decAccessing();

    EXPECT_EQ(equip_config_remove(items), 1);
    EXPECT_EQ(_getEquip(1, 2), nullptr);
    EXPECT_EQ(FirstRule(1, 1)->GetSetParm(), nullptr) << "no rule keeps the removed command record";
    EXPECT_TRUE(Has(driverLog(host("libdrva.so")), "EQUIPCONF RMV_EQUIP 2 "));
    EXPECT_EQ(equip_config_remove(items), 0) << "not loaded any more";
}

TEST_F(EquipConfDb, AReloadThatFailsBecomesEventsAndIsNotApplied)
{
    addEquip(1, 1, "libdrva.so");
    addEquip(1, 2, "libdrva.so");
    addYC(1, 1, 1);
    addSetParm(1, 1, 1);
    addRule(1, 2, 1, 1, 1);  // equipment 2's rule drives equipment 1's command
    bringUp();
    ASSERT_EQ(FirstRule(1, 2)->GetSetParm(), _getSetParm(1, 1, 1));
    db.exec("RENAME TABLE yxp TO yxp_away");
    const int result = equip_config_update(std::string(R"([{"sta_n":1,"equip_no":1,"update":{"equip_nm":"x"}}])"));
    db.exec("RENAME TABLE yxp_away TO yxp");
    EXPECT_EQ(result, 0);
    std::vector<CEventItem> failed = events.EndingWith("E1_1_0");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, 5);
    EXPECT_EQ(failed[0].alarmscheme, 3u);
    EXPECT_NE(failed[0].event.find("Error Read YXP"), std::string::npos) << failed[0].event;
    EXPECT_FALSE(Has(driverLog(host("libdrva.so")), "UPDATE_EQUIP")) << "a failed update is not passed on";
    // The failed reload deleted equipment 1's command records before the read failed: the
    // other equipment's rule lets go of them rather than keep a dangling pointer.
    EXPECT_EQ(FirstRule(1, 2)->GetSetParm(), nullptr);
}

TEST_F(EquipConfDb, ARenumberedEquipmentIsReadUnderItsNewNumberAndKeepsItsValues)
{
    addEquip(1, 7, "libdrva.so");
    addEquip(1, 9, "libdrva.so");
    addYC(1, 7, 1);
    bringUp();
    CEquip* e = _getEquip(1, 7);
    e->GetDrvIf()->SetParm(7, "YC", "", "42", nullptr);

    // Onto a number another loaded equipment has: refused, nothing changes.
    const std::string onto9 = R"([{"sta_n":1,"equip_no":7,"update":{"equip_no":9}}])";
    EXPECT_EQ(equip_config_update(onto9), 0);
    EXPECT_EQ(_getEquip(1, 7), e);

    db.exec("UPDATE equip SET equip_no=12 WHERE equip_no=7");
    db.exec("UPDATE ycp SET equip_no=12 WHERE equip_no=7");
    const std::string items = R"([{"sta_n":1,"equip_no":7,"update":{"equip_no":12}}])";
    EXPECT_EQ(getEquipConfUpdateEquipNo(items), 12u);
    EXPECT_EQ(equip_config_update(items), 1);
    EXPECT_EQ(_getEquip(1, 7), nullptr);
    ASSERT_EQ(_getEquip(1, 12), e);
    EXPECT_EQ(EquipArray.back(), e) << "sorted again";
    float v = 0;
    EXPECT_EQ(GetYCValue(1, 12, 1, v), 0);
    EXPECT_EQ(v, 42);
}
