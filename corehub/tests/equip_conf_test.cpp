// Run-time equipment configuration without a database: the single equipment query and texts
// that are no JSON array. The item-list helpers are tested with common/.
#include <gtest/gtest.h>

#include "corehub/equip_conf.h"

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
