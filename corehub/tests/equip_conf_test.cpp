// Run-time equipment configuration without a database: the item-list helpers, the single
// equipment query, and texts that are no JSON array.
#include <gtest/gtest.h>

#include "corehub/equip_conf.h"

TEST(EquipConfItems, MakeWritesCompactArraysInListOrder)
{
    EXPECT_EQ(makeEquipConfItems({{1, 3}, {1, 4}}), R"([{"equip_no":3,"sta_n":1},{"equip_no":4,"sta_n":1}])");
    EXPECT_EQ(makeEquipConfItems({}), "[]");
}

TEST(EquipConfItems, TheNewNumberOfTheFirstRenumberedEquipment)
{
    const std::pair<const char*, unsigned> cases[] = {
        {R"([{"sta_n":1,"equip_no":5,"yc_no":2,"update":{"equip_no":9}},
             {"sta_n":1,"equip_no":5,"update":{"equip_no":7}}])", 7},
        {R"([{"sta_n":1,"equip_no":5,"yx_no":1,"update":{"equip_no":9}}])", 0},  // a YX item
        {R"([{"sta_n":1,"equip_no":5,"update":{"equip_nm":"x"}}])", 0},
        {R"([{"sta_n":1,"equip_no":-5,"update":{"equip_no":7}}])", 0},           // not unsigned
        {R"([{"sta_n":1,"equip_no":5,"update":{"equip_no":"7"}}])", 0},          // a text
        {R"({"sta_n":1,"equip_no":5,"update":{"equip_no":7}})", 0},              // no array
        {"not json", 0},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(getEquipConfUpdateEquipNo(std::string(json)), expected) << json;
    }
}

TEST(EquipConfItems, TextsThatAreNoArrayChangeNothing)
{
    for (const char* text : {"", "{}", "nonsense", "[1,", "7"}) {
        EXPECT_EQ(equip_config_update(std::string(text)), 0) << text;
        EXPECT_EQ(equip_config_add(std::string(text)), 0) << text;
        EXPECT_EQ(equip_config_remove(std::string(text)), 0) << text;
    }
    // Items that name no loaded equipment: nothing to remove, so not every item was applied.
    EXPECT_EQ(equip_config_remove(std::string(R"([{"sta_n":1,"equip_no":77},3])")), 0);
    EXPECT_EQ(equip_config_remove(std::string("[]")), 1) << "every item of an empty list";
}

TEST(EquipConfItems, OneEquipmentIsReadByStationAndNumber)
{
    EXPECT_EQ(EquipQuery("WHERE sta_n=2 AND equip_no=5"),
              "SELECT sta_n,equip_no,equip_nm,communication_drv,local_addr,remote_addr,equip_addr,related_pic,"
              "proc_advice,out_of_contact,contacted,alarm_scheme,val_trait FROM equip WHERE sta_n=2 AND equip_no=5 "
              "ORDER BY sta_n, equip_no");
    const std::string all = EquipQuery("");
    EXPECT_EQ(all.substr(all.find(" FROM ")), " FROM equip ORDER BY sta_n, equip_no");
}
