// The snapshot processor's classes linked into the test, against the private database, with
// the core's status words played by processor_core.h: the value texts by precision (the
// nearest multiple for precisions of 1 and more, decimals counted on the magnitude), the
// model read from ycp with equipment found by station and number, the cell rules of a filled
// template, which templates a parameter asks for, the minute of tmdate, one task per pass in
// order, and a report due while the database is away.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/exproc_callbacks.h"
#include "common/msg_rtn.h"
#include "processor_core.h"
#include "real_time_mng.h"
#include "reportvault_app.h"
#include "testsupport.h"

namespace reportvault {
namespace {

using kel::test::ProcessorCore;
using kel::test::Rows;
using kel::test::TestDb;

constexpr unsigned kCode = 40;
constexpr unsigned kSta = 2;  // the processor's station; station 1 comes first in the model

Json::Value Parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

TEST(SnapshotText, ValueTextsByPrecision)
{
    struct Case {
        double v, p;
        const char* text;
    } cases[] = {
        {12.34, 0.1, "12.3"},   {12.34, 0.01, "12.34"}, {12.34, 0, "12"},      {12.34, 1, "12"},
        {12.34, 10, "10"},      {15, 10, "20"},         {-12.34, 1, "-12"},    {-12.34, 0.1, "-12.3"},
        {-12.34, 0.01, "-12.34"}, {-12.34, 10, "-10"},  {-0.3, 1, "0"},        {-0.7, 0, "0"},
        {12.3f, 0.1f, "12.3"},  {12.0, 0.1, "12"},      {0.123456789, 0.00001, "0.12346"},
        {0.123456789, 1e-9, "0.12346"},  // at most 5 decimals
        {220.06, 0.1, "220"},  // decimals only where the fraction exceeds the precision
        {99.6, -1, "99"},       {2.5, 1, "3"},          {-2.5, 1, "-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YCValueText(c.v, c.p), c.text) << c.v << " at " << c.p;
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(vaultApp(), nullptr);
        db.truncate({"equip", "ycp", "yxp", "rpt_snapshot_templ", "rpt_snapshot_rec", "exproc"});
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module) VALUES (?, '快照', 'libreportvault.so')",
                {std::to_string(kCode)});
        // Equipment 5 of station 2 (the processor's) and of station 1 (another station's).
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 5, '远端柜'), (2, 5, '配电柜'), (2, 6, '空调')");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, `precision`) VALUES "
                "(2, 5, 1, '电压', 0.1), (2, 5, 2, '电流', 0.01), (2, 5, 3, '功率', 0), (2, 5, 4, '频率', 1), "
                "(2, 5, 5, '电量', 10), (1, 5, 1, '电压', 10)");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, evt_01, evt_10) VALUES (2, 5, 1, '柜门', '开', '关'), "
                "(1, 5, 1, '远端门', '甲', '乙')");
        ProcessorCore::instance().clear();
        exproc::fpUpGetEquipStatus = &ProcessorCore::UpGetEquipStatus;
        exproc::fpUpGetYCValue = &ProcessorCore::UpGetYCValue;
        exproc::fpUpGetYXStatus = &ProcessorCore::UpGetYXStatus;
        CMsgRtn msgs;
        ASSERT_EQ(vaultApp()->Initialize(kSta, kCode, &msgs), 0);
        ASSERT_EQ(vaultApp()->LocalStaNo(), kSta);
        mng = vaultApp()->ManagerAs<CRealTimeMng>();
        ASSERT_NE(mng, nullptr);
    }
    void TearDown() override
    {
        vaultApp()->ReleaseAll();
        ProcessorCore::instance().clear();
    }

    void Template(unsigned id, const std::string& text)
    {
        db.exec("INSERT INTO rpt_snapshot_templ VALUES (?, 't', ?)", {std::to_string(id), text});
    }
    // Queues the parameter and serves it at 2024-05-06 10:15:42.
    void Snap(const std::string& parm)
    {
        mng->AddSnapShotTask(parm);
        mng->DoSnapShot(CTime(2024, 5, 6, 10, 15, 42));
    }
    Rows Records() { return db.query("SELECT templ_id, tmdate, rec, onduty FROM rpt_snapshot_rec ORDER BY templ_id"); }

    TestDb db;
    CRealTimeMng* mng = nullptr;
};

TEST_F(Snapshot, PrecisionsOfTheModelAndTheStationOfTheEquipment)
{
    const float values[] = {12.34f, 12.34f, 12.34f, -12.34f, 12.34f};
    for (unsigned yc = 1; yc <= 5; ++yc)
        ProcessorCore::instance().setYC(5, yc, values[yc - 1], 0);
    std::string cells;
    for (unsigned yc = 1; yc <= 6; ++yc)  // 6 is not in the model
        cells += std::string(yc > 1 ? "," : "") + R"({"content":{"yc":{"equip_no":5,"yc_no":)" + std::to_string(yc) + "}}}";
    Template(1, "[[" + cells + "]]");
    Snap("{}");
    const Rows rows = Records();
    ASSERT_EQ(rows.size(), 1u);
    // Station 1's equipment 5 (precision 10) is not the processor's: 12.3, not 10. The
    // point the core does not know leaves a cell with nothing in it, which is dropped.
    EXPECT_EQ(Parse(*rows[0][2]), Parse(R"([[{"content":{"value":"12.3"}},{"content":{"value":"12.34"}},
        {"content":{"value":"12"}},{"content":{"value":"-12"}},{"content":{"value":"10"}}]])"));
}

TEST_F(Snapshot, CellRulesOfAFilledTemplate)
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setEquipStatus(5, 0x1A1);       // the low byte is stored
    core.setYC(5, 1, 231.25f, 0x41);     // in alarm, still a value
    core.setYX(5, 1, 1, 0);
    core.setYC(5, 2, 1.0f, 0x200);       // not valid: no content
    core.setYX(6, 1, 0, 0x400);          // not in the model, in alarm: abnormal
    Template(1, R"([
        [{"cell":"A1","content":{"equip":{"equip_no":5}}},
         {"cell":"A2","decimal":1,"content":{"yc":{"equip_no":5,"yc_no":1}}},
         null,
         {"cell":"A4","content":{"yx":{"equip_no":5,"yx_no":1,"label":"门"}}}],
        [null, {"cell":"B2","content":{"text":"标题"}}],
        "not a row",
        [null],
        ["plain", 7, {"cell":"C3"}, {"cell":"C4","content":"no object"}],
        [{"content":{"yc":{"equip_no":5,"yc_no":2}}}, {"content":{"yc":{"equip_no":"5","yc_no":1}}},
         {"cell":"D3","content":{"equip":{"equip_no":-1}}}],
        [{"cell":"E1","content":{"yx":{"equip_no":6,"yx_no":1}}}, {"cell":"E2","content":{"yx":{"equip_no":7,"yx_no":1}}},
         {"cell":"E3","content":{"equip":{"equip_no":9}}}]
    ])");
    Snap(R"({"templ_id": 1, "watchman": "张三"})");
    const Rows rows = Records();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "2024-05-06 10:15:00");
    EXPECT_EQ(rows[0][3], "张三");
    const std::string rec = *rows[0][2];
    EXPECT_EQ(rec.find('\n'), std::string::npos);  // compact
    EXPECT_EQ(Parse(rec), Parse(R"([
        [{"cell":"A1","content":{"equip":{"equip_no":5},"value":161}},
         {"cell":"A2","decimal":1,"content":{"value":"231.2"}},
         {"cell":"A4","content":{"yx":{"equip_no":5,"yx_no":1,"label":"门","on":"开"},"value":1}}],
        [{"cell":"B2","content":{"text":"标题"}}],
        ["plain", 7, {"cell":"C3"}, {"cell":"C4","content":"no object"}],
        [{"cell":"D3"}],
        [{"cell":"E1","content":{"value":"异常"}}, {"cell":"E2","content":{"value":"异常"}},
         {"cell":"E3","content":{"equip":{"equip_no":9},"value":8}}]
    ])"));

    // State 0: "off" with evt_10 and 0; a point in the model whose state was not read (not
    // valid) stores abnormal; unknown to the core as well.
    db.exec("DELETE FROM rpt_snapshot_rec");
    core.setYX(5, 1, 0, 0);
    Template(2, R"([[{"content":{"yx":{"equip_no":5,"yx_no":1}}}]])");
    Snap(R"({"templ_id": 2})");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Parse(*Records()[0][2]), Parse(R"([[{"content":{"yx":{"equip_no":5,"yx_no":1,"off":"关"},"value":0}}]])"));
    db.exec("DELETE FROM rpt_snapshot_rec");
    core.setYX(5, 1, 1, 0x200);
    Snap(R"({"templ_id": 2})");
    EXPECT_EQ(Parse(*Records()[0][2]), Parse(R"([[{"content":{"value":"异常"}}]])"));
    db.exec("DELETE FROM rpt_snapshot_rec");
    core.setYX(5, 1, 1, 0x11);  // a plain trait byte: normal, but the point is read
    Snap(R"({"templ_id": 2})");
    EXPECT_EQ(Parse(*Records()[0][2]), Parse(R"([[{"content":{"yx":{"equip_no":5,"yx_no":1,"on":"开"},"value":1}}]])"));
}

TEST_F(Snapshot, WhichTemplatesAParameterAsksFor)
{
    Template(1, R"([[{"cell":"x"}]])");
    Template(2, "");                        // empty: skipped
    Template(3, R"([[{"cell":"y"}]])");
    Template(4, R"({"not":"an array"})");  // skipped
    Template(5, "not json");               // skipped
    Template(6, R"([[null], "x", []])");   // no cell at all: no record
    struct Case {
        const char* parm;
        std::vector<std::string> stored;  // templ_id|onduty
    } cases[] = {
        {R"({"templ_id": 3, "watchman": "李四"})", {"3|李四"}},
        {R"({"templ_id": 9})", {}},
        {R"({"templ_id": 6})", {}},
        {R"({})", {"1|", "3|"}},
        {"not json", {"1|", "3|"}},
        {R"({"templ_id": "3", "watchman": 5})", {"1|", "3|"}},  // mistyped: all, nobody
        {R"({"templ_id": 0, "watchman": "王五"})", {"1|王五", "3|王五"}},
        {R"([3])", {"1|", "3|"}},
        {"", {}},  // an empty parameter: the task is dropped
    };
    for (const Case& c : cases) {
        db.exec("DELETE FROM rpt_snapshot_rec");
        Snap(c.parm);
        std::vector<std::string> stored;
        for (const auto& r : Records()) {
            stored.push_back(*r[0] + "|" + *r[3]);
            EXPECT_EQ(r[1], "2024-05-06 10:15:00");
        }
        EXPECT_EQ(stored, c.stored) << c.parm;
    }
}

TEST_F(Snapshot, OneTaskAPassInOrderAndOnlySnapshots)
{
    Template(1, R"([[{"cell":"x"}]])");
    Template(2, R"([[{"cell":"y"}]])");
    mng->AddSnapShotTask(R"({"templ_id": 1})");
    mng->AddSnapShotTask(R"({"templ_id": 2})");
    mng->PushTask(CRealTimeMng::CTaskItem::Create("snapshot", R"({"templ_id": 1})"));
    EXPECT_EQ(mng->QueuedTasks(), 3u);
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 15, 42));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(templ_id) FROM rpt_snapshot_rec"), "1");
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 16, 0));
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(templ_id ORDER BY tmdate) FROM rpt_snapshot_rec"), "1,2");
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 17, 0));  // not "SNAPSHOT": no effect
    EXPECT_EQ(mng->QueuedTasks(), 0u);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rpt_snapshot_rec"), "2");
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 18, 0));  // nothing queued
    EXPECT_FALSE(CRealTimeMng::RecSnapShot(1, CTime(), "", ""));
}

TEST_F(Snapshot, AReportDueWhileTheDatabaseIsAwayIsStoredOnceItIsBackWithItsTimeAndValues)
{
    ProcessorCore& core = ProcessorCore::instance();
    Template(1, R"([[{"cell":"A1","content":{"yc":{"equip_no":5,"yc_no":1}}}]])");
    Template(2, R"([[{"cell":"B1"}]])");
    core.setYC(5, 1, 220.0f, 0);
    Snap(R"({"templ_id": 1, "watchman": "甲"})");
    ASSERT_EQ(Records().size(), 1u);

    kel::test::ServerAway away;
    away.Stop();
    // Made from the templates the same request read last, with the values of its time.
    core.setYC(5, 1, 230.0f, 0);
    mng->AddSnapShotTask(R"({"templ_id": 1, "watchman": "乙"})");
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 16, 42));
    // A request whose templates were never read cannot be made (a warning says so).
    mng->AddSnapShotTask(R"({"templ_id": 2})");
    mng->DoSnapShot(CTime(2024, 5, 6, 10, 17, 42));
    core.setYC(5, 1, 240.0f, 0);
    away.Resume();

    // The snapshot thread's next passes store it.
    ASSERT_TRUE(kel::test::waitFor(
        [&] {
            mng->DoSnapShot(CTime(2024, 5, 6, 10, 30, 0));
            return Records().size() == 2;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)));
    const Rows rows = db.query("SELECT templ_id, tmdate, rec, onduty FROM rpt_snapshot_rec ORDER BY tmdate");
    EXPECT_EQ(rows[1][0], "1");
    EXPECT_EQ(rows[1][1], "2024-05-06 10:16:00");
    EXPECT_EQ(Parse(*rows[1][2]), Parse(R"([[{"cell":"A1","content":{"value":"230"}}]])"));
    EXPECT_EQ(rows[1][3], "乙");
}

}  // namespace
}  // namespace reportvault
