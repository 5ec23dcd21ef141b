// The report processors' compact point model without a database: the text pool (each text once,
// references that survive the pool's growth and sealing) and the look-up of a point by number in
// an equipment's array. Loading from the tables is tested through the processors' hosts
// (exproc/briefcast/tests, exproc/reportvault/tests).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/exproc_point_model.h"

namespace {

using exproc::CEquip;
using exproc::CTextPool;
using exproc::CYCRcord;
using exproc::CYXRcord;
using exproc::TextRef;

TEST(TextPool, KeepsEachTextOnceAndReadsItBackAfterGrowthAndSealing)
{
    CTextPool pool;
    const std::vector<std::string> texts = {"", "温度1", std::string("a\0b", 3), "过高：%.1f", "a",
                                            std::string(300, 'x')};
    std::vector<TextRef> refs;
    for (const auto& t : texts)
        refs.push_back(pool.Add(t));
    // Enough further texts to grow the look-up table several times.
    std::vector<TextRef> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(pool.Add("点" + std::to_string(i)));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pool.Add(texts[i]), refs[i]) << i;  // the same text is not added twice
        EXPECT_EQ(pool.Get(refs[i]), texts[i]) << i;
    }
    EXPECT_EQ(pool.Count(), texts.size() + 5000);
    pool.Seal();
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(pool.Get(many[i]), "点" + std::to_string(i));
    EXPECT_EQ(pool.Get(refs[2]), std::string("a\0b", 3));
    // Adding after sealing still finds what is there.
    EXPECT_EQ(pool.Add("点4999"), many[4999]);
    EXPECT_EQ(pool.Get(pool.Add("new")), "new");
    EXPECT_EQ(pool.Count(), texts.size() + 5001);
}

TEST(EquipModel, PointsAreFoundByNumberWhateverTheOrderTheyCameIn)
{
    CEquip e(std::make_shared<CTextPool>());
    // Out of order, a gap, and number 5 twice: the first one appended is the one found.
    const std::vector<std::pair<unsigned, std::string>> rows = {
        {7, "yc7"}, {2, "yc2"}, {5, "yc5"}, {5, "yc5-again"}, {1, "yc1"}};
    for (const auto& [no, name] : rows) {
        CYCRcord yc;
        yc.no = no;
        yc.name = e.AddText(name);
        yc.alarmScheme = no == 7 ? 4u : 1u;
        e.AddYC(yc);
        CYXRcord yx;
        yx.no = no * 10;
        yx.name = e.AddText("yx" + std::to_string(no));
        yx.alarmScheme = no == 1 ? 8u : 0u;
        e.AddYX(yx);
    }
    e.Seal();
    EXPECT_EQ(e.reportScheme, 1u | 4u | 8u);
    ASSERT_EQ(e.ycs.size(), 5u);
    for (unsigned no : {1u, 2u, 5u, 7u}) {
        const CYCRcord* yc = e.GetYC(no);
        ASSERT_NE(yc, nullptr) << no;
        EXPECT_EQ(e.Text(yc->name), "yc" + std::to_string(no)) << no;
        const CYXRcord* yx = e.GetYX(no * 10);
        ASSERT_NE(yx, nullptr) << no;
        EXPECT_EQ(e.Text(yx->name), "yx" + std::to_string(no));
    }
    EXPECT_EQ(e.Text(e.ycs[3].name), "yc5-again");  // kept, right after the first 5
    for (unsigned absent : {0u, 3u, 6u, 8u, 100u})
        EXPECT_EQ(e.GetYC(absent), nullptr) << absent;
    EXPECT_EQ(e.GetYX(5), nullptr);
    CEquip empty(std::make_shared<CTextPool>());
    empty.Seal();
    EXPECT_EQ(empty.GetYC(1), nullptr);
}

TEST(EquipModel, TextsOfAYCLimitAndAYXState)
{
    CEquip e(std::make_shared<CTextPool>());
    CYCRcord yc;
    yc.valMin = 10;
    yc.valMax = 90;
    yc.outminEvt = e.AddText("过低");
    yc.outmaxEvt = e.AddText("过高");
    auto limit = [&](float v) {
        const TextRef* t = yc.GetAlarmMsg(v);
        return t != nullptr ? std::string(e.Text(*t)) : std::string("normal");
    };
    EXPECT_EQ(limit(95), "过高");
    EXPECT_EQ(limit(5), "过低");
    EXPECT_EQ(limit(50), "normal");
    EXPECT_EQ(limit(90), "normal");
    yc.valTrait = 1;  // alarm inside the range
    EXPECT_EQ(limit(50), "过高");
    EXPECT_EQ(limit(95), "过低");

    CYXRcord yx;
    yx.evt01 = e.AddText("开");
    yx.evt10 = e.AddText("关");
    EXPECT_EQ(e.Text(yx.GetStateExpr(1)), "开");
    EXPECT_EQ(e.Text(yx.GetStateExpr(2)), "开");
    EXPECT_EQ(e.Text(yx.GetStateExpr(0)), "关");
}

}  // namespace
