// Clusters of equal YC sets, their digest and the TDengine names built from it. The digests
// below were computed independently (CRC-16/MODBUS and MD5 over the little-endian numbers).
#include "corehub/datarec/equip_cluster.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Both ends are included: Range(1, 2000) holds 2000 numbers.
std::vector<unsigned> Range(unsigned first, unsigned last)
{
    std::vector<unsigned> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Pairs of one equipment and each YC, in the given order.
EquipYcList ListOf(unsigned equip, const std::vector<unsigned>& ycs)
{
    EquipYcList list;
    for (unsigned yc : ycs)
        list.emplace_back(equip, yc);
    return list;
}

}  // namespace

TEST(EquipCluster, DigestOfTheSortedYcSet)
{
    // Each digest is 20 hex characters; an empty set gives an empty digest.
    EXPECT_EQ(calcClusterDigest({1, 2, 3}), "90d9e59d0a384c26951e");
    EXPECT_EQ(calcClusterDigest({1, 2}), "a0191318b81190e10694");
    EXPECT_EQ(calcClusterDigest({7}), "d3d1fe369f9ce5af630d");
    EXPECT_EQ(calcClusterDigest({}), "");
}

TEST(EquipCluster, EqualYcSetsShareOneSuperTable)
{
    // Equipment 10 lists its YCs as 3, 1, 2 yet shares the cluster of equipment 11, since the
    // digest is taken over the sorted set.
    EquipYcList list = ListOf(10, {3, 1, 2});
    for (auto p : ListOf(11, {1, 2, 3}))
        list.push_back(p);
    for (auto p : ListOf(12, {1, 2}))
        list.push_back(p);
    CEquipClusterMng mng(list);
    // One cluster for {1, 2, 3} and one for {1, 2}.
    ASSERT_EQ(mng.clusters().size(), 2u);

    STableMap stables;
    // A super table is named st plus the digest and one exists per cluster; getSTable returns how
    // many it filled in.
    EXPECT_EQ(mng.getSTable(stables), 2);
    EXPECT_EQ(stables.count("st90d9e59d0a384c26951e"), 1u);
    EXPECT_EQ(stables["st90d9e59d0a384c26951e"], (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(stables.count("sta0191318b81190e10694"), 1u);

    SubTableMap tables;
    // Sub tables are one per equipment, named t, the equipment number, an underscore and the
    // cluster digest.
    EXPECT_EQ(mng.getTable(tables), 3);
    const SubTableSpec& t10 = tables.at("t10_90d9e59d0a384c26951e");
    EXPECT_EQ(t10.stable, "st90d9e59d0a384c26951e");
    EXPECT_EQ(t10.ycs, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(tables.count("t11_90d9e59d0a384c26951e"), 1u);
    EXPECT_EQ(tables.at("t12_a0191318b81190e10694").ycs, (std::vector<unsigned>{1, 2}));
}

TEST(EquipCluster, SplitAboveTwoThousandColumns)
{
    {
        // 2000 YCs still fit one super table with no suffix; at 2001 the set splits into parts
        // suffixed 0 and 1, the second holding only YC 2001.
        CEquipClusterMng exact(ListOf(5, Range(1, 2000)));
        STableMap stables;
        EXPECT_EQ(exact.getSTable(stables), 1);
        EXPECT_EQ(stables.begin()->first, "st5c6b9826ac1420e00455");
        EXPECT_EQ(stables.begin()->second.size(), 2000u);
    }
    CEquipClusterMng split(ListOf(5, Range(1, 2001)));
    const std::string d = "6cab156fd63fe6b477ca";
    STableMap stables;
    EXPECT_EQ(split.getSTable(stables), 2);
    EXPECT_EQ(stables.at("st" + d + "0").size(), 2000u);
    EXPECT_EQ(stables.at("st" + d + "1"), (std::vector<unsigned>{2001}));

    SubTableMap tables;
    EXPECT_EQ(split.getTable(tables), 2);
    const SubTableSpec& first = tables.at("t5_" + d + "0");
    EXPECT_EQ(first.stable, "st" + d + "0");
    EXPECT_EQ(first.ycs.front(), 1u);
    EXPECT_EQ(first.ycs.back(), 2000u);
    const SubTableSpec& second = tables.at("t5_" + d + "1");
    EXPECT_EQ(second.ycs, (std::vector<unsigned>{2001}));

    // getTableForYC picks the part that holds the YC: 2000 is the last column of part 0, 2001 the
    // only column of part 1.
    auto a = split.getTableForYC(5, 2000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getTable(), "t5_" + d + "0");
    auto b = split.getTableForYC(5, 2001);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getTable(), "t5_" + d + "1");
    EXPECT_EQ(b->count(), 1u);
}

TEST(EquipCluster, TableOfAYc)
{
    // The YCs 10, 20 and 40 sit at column indexes 0, 1 and 2.
    CEquipClusterMng mng(ListOf(3, {10, 20, 40}));
    auto t = mng.getTableForYC(3, 20);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getTable(), "t3_" + calcClusterDigest({10, 20, 40}));
    EXPECT_EQ(t->count(), 3u);
    // Between two recorded YCs but not recorded itself, another equipment, outside the set.
    EXPECT_FALSE(mng.getTableForYC(3, 30));
    EXPECT_FALSE(mng.getTableForYC(4, 20));
    EXPECT_FALSE(mng.getTableForYC(3, 50));

    // The writer's tests on a sub-table: a range test for membership, columns by index.
    EXPECT_TRUE(t->isMember(3, 30));
    // 41 lies past the last recorded YC 40, while 30, above 10 and below 40, counts as a member.
    EXPECT_FALSE(t->isMember(3, 41));
    EXPECT_FALSE(t->isMember(4, 20));
    // Against index 1, where YC 20 sits, 30 is pending and 10 is not; index 3 lies past the three
    // columns.
    EXPECT_TRUE(t->isYCPending(30, 1));
    EXPECT_FALSE(t->isYCPending(10, 1));
    EXPECT_FALSE(t->isYCPending(99, 3));
    // 20 is just pending at its own index 1, 30 is not.
    EXPECT_TRUE(t->isYCJustPending(20, 1));
    EXPECT_FALSE(t->isYCJustPending(30, 1));
}
