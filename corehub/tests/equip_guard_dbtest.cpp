// The stored equipment guard against the private MariaDB: bit value 8 of val_trait of exactly
// that station's equipment is set and cleared, other bits stay, an unreadable table gives 0,
// and the next load takes the stored state.
#include <gtest/gtest.h>

#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "support/runtime_core.h"

using namespace kel::test;

using GuardDb = RuntimeCore;

TEST_F(GuardDb, PersistenceWritesTheGuardBitOfThatEquipmentOnly)
{
    addEquip(1, 1, "libdrva.so");
    addEquip(2, 1, "libdrva.so");
    db.exec("UPDATE equip SET val_trait=3");
    auto trait = [&](unsigned sta) {
        return db.scalar("SELECT val_trait FROM equip WHERE sta_n=? AND equip_no=1", {std::to_string(sta)});
    };

    EXPECT_EQ(CEquip::guardPersistence(1, 1, false), 1);
    EXPECT_EQ(trait(1), "11");
    EXPECT_EQ(trait(2), "3");
    EXPECT_EQ(CEquip::guardPersistence(1, 1, false), 1) << "already off: still ran";
    EXPECT_EQ(trait(1), "11");

    bringUp();
    EXPECT_FALSE(_getEquip(1, 1)->getGuardAtBoot()) << "the next load takes the stored state";
    EXPECT_FALSE(_getEquip(1, 1)->IsGuardOn());
    EXPECT_TRUE(_getEquip(2, 1)->IsGuardOn());

    EXPECT_EQ(CEquip::guardPersistence(1, 1, true), 1);
    EXPECT_EQ(trait(1), "3");

    db.exec("RENAME TABLE equip TO equip_away");
    const int result = CEquip::guardPersistence(1, 1, false);
    db.exec("RENAME TABLE equip_away TO equip");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(trait(1), "3");
}
