// The item lists of the equipment configuration commands: writing them and reading the new
// number of a renumbered equipment.
#include <gtest/gtest.h>

#include "common/equip_conf_items.h"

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
