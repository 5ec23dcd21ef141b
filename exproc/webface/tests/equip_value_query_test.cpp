// The "/equipvalue" request's two readers: every text the direct scan accepts must give the
// query the value tree gives, and texts outside the plain form must be left to the tree (the
// answers themselves are checked through the route table in web_routes_dbtest.cpp).
#include <gtest/gtest.h>

#include <json/value.h>

#include "common/json_text.h"
#include "equip_value_query.h"

namespace webface {
namespace {

bool FromTree(const std::string& text, EquipValueQuery& query)
{
    Json::Value root;
    return ParseJsonText(text, root) && root.isObject() && EquipValueQueryFromJson(root, query);
}

std::vector<unsigned> Points(const EquipValueQuery& q, size_t begin, size_t end)
{
    return {q.points.begin() + static_cast<long>(begin), q.points.begin() + static_cast<long>(end)};
}

TEST(EquipValueQuery, ScanGivesTheTreesQueryOrLeavesTheText)
{
    struct Case {
        const char* text;
        bool scanned;
    } cases[] = {
        {R"({"equips":[{"equip":{"no":1,"yc":[1,2,3],"yx":[4]}},{"equip":{"no":2,"yc":[5]}}]})", true},
        {" {\n\t\"equips\" : [ { \"equip\" : { \"yx\" : [ 4 ] , \"no\" : 1 , \"yc\" : [ ] } } ] }\r\n ", true},
        {R"({"equips":[{"equip":{"yc":[1]}},{"equip":{}},{"equip":{"no":0}}]})", true},  // no "no": skipped
        {R"({"equips":[{"equip":{"no":4294967295,"yc":[0,4294967295]}}]})", true},
        {R"({"equips":[{"equip":{"no":4294967296}}]})", false},  // beyond 32 bits
        {R"({"equips":[{"equip":{"no":5,"yc":[1,"2",9]}}]})", false},
        {R"({"equips":[{"equip":{"no":5,"yc":[1.0,-1,2e0,07]}}]})", false},
        {R"({"equips":[{"equip":{"no":5,"no":6}}]})", false},  // the tree keeps the last
        {R"({"equips":[{"equip":{"no":5,"chan":[1]}}]})", false},
        {R"({"equips":[{"equip":{"no":5},"x":1}]})", false},
        {R"({"equips":[7,{"equip":{"no":5}}]})", false},
        {R"({"\u0065quips":[{"equip":{"no":5}}]})", false},
        {R"({"equips":[{"equip":{"no":5}}] /* note */})", false},
        {R"({"equips":[{"equip":{"no":5}}]} trailing)", false},
        {R"({"other":1,"equips":[{"equip":{"no":5}}]})", false},
        {R"({"equips":[{"equip":{"no":5}}],"equips":[{"equip":{"no":6}}]})", false},
        {R"({"equips":[]})", false},
        {R"({"equips":[{"equip":{"no":5}})", false},  // cut short
        {"", false},
    };
    for (const Case& c : cases) {
        EquipValueQuery scanned;
        EquipValueQuery tree;
        EXPECT_EQ(ScanEquipValueQuery(c.text, scanned), c.scanned) << c.text;
        if (c.scanned) {
            ASSERT_TRUE(FromTree(c.text, tree)) << c.text;
            EXPECT_TRUE(scanned == tree) << c.text;
        }
    }
}

TEST(EquipValueQuery, TreeKeepsTheUnsignedNumbersInOrder)
{
    EquipValueQuery q;
    ASSERT_TRUE(FromTree(R"({"equips":[{"equip":{"no":5,"yc":[3,"2",1.0,-1,9],"yx":[2,1]}},"x",{"equip":{"no":"6"}},)"
                         R"({"equip":{"no":6,"yx":[1]}}]})",
                         q));
    ASSERT_EQ(q.equips.size(), 2u);
    EXPECT_EQ(q.equips[0].no, 5u);
    EXPECT_EQ(Points(q, q.equips[0].ycBegin, q.equips[0].ycEnd), (std::vector<unsigned>{3, 1, 9}));
    EXPECT_EQ(Points(q, q.equips[0].yxBegin, q.equips[0].yxEnd), (std::vector<unsigned>{2, 1}));
    EXPECT_EQ(q.equips[1].no, 6u);
    EXPECT_TRUE(Points(q, q.equips[1].ycBegin, q.equips[1].ycEnd).empty());
    EXPECT_FALSE(FromTree(R"({"equips":[]})", q));
    EXPECT_FALSE(FromTree(R"({"equips":{}})", q));

    // Order of members does not matter to the comparison, the points' order does.
    EquipValueQuery a;
    EquipValueQuery b;
    ASSERT_TRUE(ScanEquipValueQuery(R"({"equips":[{"equip":{"no":1,"yc":[1,2],"yx":[3]}}]})", a));
    ASSERT_TRUE(ScanEquipValueQuery(R"({"equips":[{"equip":{"yx":[3],"yc":[1,2],"no":1}}]})", b));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(ScanEquipValueQuery(R"({"equips":[{"equip":{"no":1,"yc":[2,1],"yx":[3]}}]})", b));
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace webface
