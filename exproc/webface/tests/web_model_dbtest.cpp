// The web equipment model and the real-time manager against the private database, with the
// core's status words from the processor test host's recording core: loading (fields, the
// table sorted by number across stations, reloads, video channels), the refresh rules, the
// run-time equipment changes with their edge cases, the cluster list, and the maintenance
// counters with a hand-moved clock.
#include <gtest/gtest.h>

#include <cmath>

#include "common/db_borrow.h"
#include "common/msg_rtn.h"
#include "common/module_frame.h"
#include "corehub/datarec/equip_cluster.h"
#include "real_time_mng.h"
#include "web_test_support.h"
#include "webface_app.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using kel::test::TestDb;
using namespace webface::test;
using namespace std::chrono_literals;

// Each test gets its own TestDb and an EquipRows writer bound to it, so rows added in one test are
// not seen by another; SetUp then starts a new in-process host, so the manager reads its values
// and status words from the recording ProcessorCore.
class WebModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded() binds every manager to *webApp(), so a null app must stop the test here before
        // any manager is built; ASSERT inside SetUp ends that test without running its body.
        ASSERT_NE(webApp(), nullptr);
        host = MakeInProcessHost();
        // If the host did not load, every core read in the tests would be meaningless, so its
        // error text is shown and the test stops.
        ASSERT_TRUE(host->loaded()) << host->error();
    }

    // A manager over the current rows, initialised for station 1.
    std::unique_ptr<CRealTimeMng> Loaded(int* result = nullptr)
    {
        // The manager reads the rows as they are at the moment of Initialize; rows added later
        // reach it only through EquipConf (see EquipConfEdgeCases) or a new manager.
        auto mng = std::make_unique<CRealTimeMng>(*webApp());
        // Station 1 is the local station; the first test shows that equipment of station 2 is
        // still loaded, so the station does not filter rows here.
        const int r = mng->Initialize(1, nullptr);
        if (result != nullptr)
            *result = r;
        return mng;
    }

    // Collects the equipment numbers in forEach's order, so comparing with a sorted vector checks
    // both which numbers are held and that they are kept ascending.
    static std::vector<unsigned> Numbers(const CRealTimeMng& mng)
    {
        std::vector<unsigned> out;
        mng.forEach([&](const CEquip& e) { out.push_back(e.EquipNo()); });
        return out;
    }

    static std::string NameOf(const CRealTimeMng& mng, unsigned no)
    {
        std::string name = "<none>";
        mng.forEquip(no, [&](const CEquip* e) {
            if (e != nullptr)
                name = e->EquipNm();
            return true;
        });
        return name;
    }

    TestDb db;
    // Declared after db because it keeps a reference to it, and members are built in declaration
    // order; swapping the two would bind rows to an unbuilt database.
    EquipRows rows{db};
    // Replaced in SetUp, and in some tests again mid-test to withhold core callbacks; the old host
    // is released when the pointer is reassigned.
    std::unique_ptr<kel::test::ProcessorHost> host;
};

TEST_F(WebModel, LoadsEquipmentPointsAndSortsByNumberAcrossStations)
{
    rows.equip(1, 5, "配电柜");
    rows.equip(2, 3, "水泵");  // another station: the load query puts it last
    rows.equip(1, 7, "摄像机");
    rows.yc(1, 5, 3, "配电柜 电压", true, 0, "V");
    rows.yc(1, 5, 1, "配电柜 温度", true, 6, "℃", 0.5);
    rows.yc(1, 5, 2, "配电柜 湿度");
    rows.yx(1, 5, 1, "门磁", 2, 260);
    rows.yc(2, 3, 1, "压力");

    int result = -1;
    auto mng = Loaded(&result);
    EXPECT_EQ(result, 0);
    // Equipment 3 belongs to station 2 and was inserted second, yet comes first: the manager
    // orders by equipment number across all stations.
    EXPECT_EQ(Numbers(*mng), (std::vector<unsigned>{3, 5, 7}));
    unsigned lo = 0, hi = 0;
    ASSERT_TRUE(mng->GetEquipRange(lo, hi));
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 7u);
    EXPECT_EQ(NameOf(*mng, 3), "水泵");  // found although its station sorts it last in the query

    // EXPECT_NE does not stop the lambda, so the explicit null check returns false before the
    // record is dereferenced.
    mng->forEquip(5, [](const CEquip* e) {
        EXPECT_NE(e, nullptr);
        if (e == nullptr)
            return false;
        EXPECT_EQ(e->StaNo(), 1u);
        EXPECT_EQ(e->GetYCCount(), 3u);
        // The YC rows were inserted as 3, 1, 2; index 0 holding YC 1 shows the points are kept
        // ascending by yc_no, not in insertion order.
        EXPECT_EQ(e->GetYCRecordByIndex(0)->YCNo(), 1u);  // ascending yc_no
        // Three points occupy indexes 0..2, so index 3 is past the end and gives null instead of
        // failing.
        EXPECT_EQ(e->GetYCRecordByIndex(3), nullptr);
        const CYCRcord* t = e->GetYCRecord(1);
        EXPECT_EQ(t->YCNm(), "配电柜 温度");
        EXPECT_EQ(t->Unit(), "℃");
        EXPECT_FLOAT_EQ(t->Min(), -10);
        EXPECT_FLOAT_EQ(t->Max(), 50.5f);
        EXPECT_FLOAT_EQ(t->Prec(), 0.5f);
        EXPECT_EQ(t->AlarmLevel(), 3);  // 259 cut to 8 bits
        EXPECT_EQ(t->Set_no(), 6u);
        EXPECT_EQ(t->Enum(), R"({"0":"关","1":"开"})");
        EXPECT_TRUE(t->isCurRcd());
        EXPECT_EQ(t->GetVal(), 0);
        EXPECT_EQ(t->GetStat(), kPointStatNotRead) << "not read from the core yet: not valid";
        EXPECT_EQ(e->GetStat(), kEquipStatNotRead) << "and its equipment unknown";
        const CYXRcord* x = e->GetYXRecord(1);
        EXPECT_EQ(x->Evt_01(), "打开");
        EXPECT_EQ(x->Evt_10(), "关闭");
        EXPECT_EQ(x->Set_no_r(), 4u);
        // Of the two alarm levels given to the row (2 and 260), the larger one's low byte is kept:
        // 260 is 0x104, giving 4.
        EXPECT_EQ(x->MaxAlarmLevel(), 4);  // the larger level, low byte
        EXPECT_EQ(e->GetYXRecord(2), nullptr);
        EquipYcList list;
        // Only YC 1 and YC 3 were added with the curve flag set, so the count is 2; each entry is
        // an (equipment, yc) pair in ascending yc order.
        EXPECT_EQ(e->getCurYC(list), 2u);
        EXPECT_EQ(list, (EquipYcList{{5, 1}, {5, 3}}));
        return true;
    });

    auto clusters = mng->getEquipClusterMng();
    ASSERT_NE(clusters, nullptr);
    // A second call returns the same pointer, so the cluster list is built on first use and then
    // cached in the manager.
    EXPECT_EQ(mng->getEquipClusterMng(), clusters);  // built once
    // YC 3 of equipment 5 was added with the curve flag and so has a table; YC 1 of equipment 3
    // was not, so its look-up is null.
    EXPECT_NE(clusters->getTableForYC(5, 3), nullptr);
    EXPECT_EQ(clusters->getTableForYC(3, 1), nullptr);  // not curve-recorded
}

// The video channels of an option, straight through CEquip::Initialize.
TEST_F(WebModel, VideoOptionCases)
{
    // Each case pairs an option text with the channels it should produce, as (number, name, width,
    // height, ptz); an empty list means the option yields no channel.
    struct Case {
        const char* option;
        std::vector<std::tuple<unsigned, std::string, unsigned, unsigned, bool>> chans;
    } cases[] = {
        {R"({"type":"video","chans":[{"id":"3","name":"门口","media":{"width":"1920","height":1080,"ptz":true}}]})",
         {{3, "门口", 1920, 1080, true}}},
        {R"({"type":"video","chans":[{"id":-1,"name":"负"},{"id":"东门","media":{"ptz":1}},{"id":4}]})",
         {{0, "", 0, 0, false}, {4, "", 0, 0, false}}},
        {R"({"type":"video","chans":[{"name":"无号"},5,{"id":2.5},{"id":"12ab","name":7,"media":"x"}]})",
         {{12, "", 0, 0, false}}},
        // Texts read as atoi reads them: blanks and a sign first; a negative value, or one past
        // the long range (saturated, then cut to int), is kept as the unsigned of that int.
        {R"({"type":"video","chans":[{"id":" +7","media":{"width":"\t 640x","height":"-2"}},{"id":"-3"},)"
         R"({"id":"99999999999999999999"},{"id":"- 5"}]})",
         {{7, "", 640, 4294967294u, false}, {4294967293u, "", 0, 0, false}, {4294967295u, "", 0, 0, false},
          {0, "", 0, 0, false}}},
        {R"({"type":"Video","chans":[{"id":1}]})", {}},
        {R"({"type":"video","chans":{"id":1}})", {}},
        {R"({"type":"door"})", {}},
        {R"([{"type":"video"}])", {}},
        {"not json", {}},
        {"", {}},
    };
    // One borrowed connection serves every case; CEquip::Initialize reads the points through it,
    // so a null connection would make all cases meaningless.
    CBorrowedConnection conn(getDbHold(), 8000);
    ASSERT_NE(conn.get(), nullptr);
    // Worked case two: id -1 is dropped along with its name, "东门" reads as 0 and its ptz of 1 is
    // not a boolean so it stays false, and id 4 is kept, giving channels 0 and 4. In case three
    // only "12ab" survives, read as 12; the name 7 and the media "x" are not the right types, so
    // they stay empty and zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        EquipRow row{1, 7, "摄像机", c.option};
        CEquip e;
        ASSERT_TRUE(e.Initialize(conn.get(), &row, nullptr));
        // Entries that are refused are dropped rather than kept as empty records, so the channel
        // count equals the number of accepted entries exactly.
        ASSERT_EQ(e.GetChanCount(), c.chans.size());
        for (const auto& [no, name, w, h, ptz] : c.chans) {
            // Channels are looked up by number, not by position, so the expected tuples need not
            // follow the order in the option.
            const CChanRcord* ch = e.GetChanRecord(no);
            ASSERT_NE(ch, nullptr) << no;
            EXPECT_EQ(ch->ChanNm(), name);
            EXPECT_EQ(ch->width(), w);
            EXPECT_EQ(ch->height(), h);
            EXPECT_EQ(ch->ptz(), ptz);
        }
    }
    // Without a row there is nothing to load, so Initialize reports failure instead of building an
    // empty equipment.
    EXPECT_FALSE(CEquip().Initialize(conn.get(), nullptr, nullptr));
}

TEST_F(WebModel, LoadingTwiceKeepsOnlyTheSecondLoad)
{
    rows.equip(1, 7, "摄像机");
    rows.yc(1, 7, 1, "温度");
    rows.yc(1, 7, 2, "湿度");
    rows.yx(1, 7, 1, "门");
    CBorrowedConnection conn(getDbHold(), 8000);
    ASSERT_NE(conn.get(), nullptr);
    CEquip e;
    EquipRow first{1, 7, "摄像机", R"({"type":"video","chans":[{"id":1},{"id":2}]})"};
    ASSERT_TRUE(e.Initialize(conn.get(), &first, nullptr));
    EXPECT_EQ(e.GetYCCount(), 2u);
    // Between the two loads YC 1 and every YX are deleted and YC 9 is added, so the second load
    // can be told apart from the first plus the new rows.
    db.exec("DELETE FROM ycp WHERE yc_no=1");
    db.exec("DELETE FROM yxp");
    rows.yc(1, 7, 9, "电流");
    EquipRow second{1, 7, "球机", R"({"type":"video","chans":[{"id":3}]})"};
    ASSERT_TRUE(e.Initialize(conn.get(), &second, nullptr));
    EXPECT_EQ(e.EquipNm(), "球机");
    // Two points again, but now YC 2 and YC 9: the second Initialize replaces the earlier point
    // list rather than adding to it.
    EXPECT_EQ(e.GetYCCount(), 2u);
    EXPECT_EQ(e.GetYCRecord(1), nullptr);
    EXPECT_NE(e.GetYCRecord(9), nullptr);
    EXPECT_EQ(e.GetYXCount(), 0u);
    EXPECT_EQ(e.GetChanCount(), 1u);
    // The second option names only channel 3, so channel 1 from the first load is gone as well.
    EXPECT_EQ(e.GetChanRecord(1), nullptr);
    EXPECT_NE(e.GetChanRecord(3), nullptr);
}

TEST_F(WebModel, RefreshTakesAValueOnlyWhenItsStatusHasNoBitOf0x300)
{
    rows.equip(1, 5, "配电柜");
    rows.yc(1, 5, 1, "温度");
    rows.yc(1, 5, 2, "未知");
    rows.yx(1, 5, 1, "门");
    auto mng = Loaded();
    ProcessorCore& core = ProcessorCore::instance();
    // Reads the values and status words of equipment 5 through forEquip, the same way a handler
    // would, into the caller's variables.
    auto read = [&](float& yc1, uint32_t& yc1Stat, uint32_t& yc2Stat, int& yx, uint32_t& yxStat, uint32_t& equip) {
        mng->forEquip(5, [&](const CEquip* e) {
            yc1 = e->GetYCRecord(1)->GetVal();
            yc1Stat = e->GetYCRecord(1)->GetStat();
            yc2Stat = e->GetYCRecord(2)->GetStat();
            yx = e->GetYXRecord(1)->GetVal();
            yxStat = e->GetYXRecord(1)->GetStat();
            equip = e->GetStat();
            return true;
        });
    };
    float v;
    uint32_t s1, s2, sx, se;
    int x;

    // 0x12345 does not fit in 8 bits, so with callback 8 present the whole word arrives; the later
    // part of the test checks the 8-bit form.
    core.setEquipStatus(5, 0x12345);
    core.setYC(5, 1, 21.5f, 0);
    // 0x400 has neither bit of 0x300, so the YX value 1 is taken together with that status.
    core.setYX(5, 1, 1, 0x400);
    mng->RenewData();
    read(v, s1, s2, x, sx, se);
    EXPECT_FLOAT_EQ(v, 21.5f);
    EXPECT_EQ(s1, 0u);
    EXPECT_EQ(s2, 0x100u);  // the core does not know YC 2
    EXPECT_EQ(x, 1);
    EXPECT_EQ(sx, 0x400u);
    EXPECT_EQ(se, 0x12345u);  // callback 8: the whole word

    // For each status the YC is set to 30.0 and the YX to 0: with bit 0x100 or 0x200 set the
    // earlier values (21.5 and 1) stay, but the status word itself is always stored; only 0x400
    // takes the new values.
    struct Step {
        int status;
        uint32_t expectStat;
        float expectVal;
    } steps[] = {{0x200, 0x200, 21.5f}, {0x100, 0x100, 21.5f}, {0x300, 0x300, 21.5f}, {0x400, 0x400, 30.0f}};
    for (const Step& s : steps) {
        core.setYC(5, 1, 30.0f, s.status);
        core.setYX(5, 1, 0, s.status);
        mng->RenewData();
        read(v, s1, s2, x, sx, se);
        EXPECT_EQ(s1, s.expectStat) << s.status;
        EXPECT_FLOAT_EQ(v, s.expectVal) << s.status;
        EXPECT_EQ(x, s.status == 0x400 ? 0 : 1) << s.status;
    }

    // Callback 7 alone: the 8-bit form of the status.
    host = MakeInProcessHost({kel::ProcCode::UpGetEquipStatusEx});
    // With callback 7 alone, 0x12345 is seen as its low byte, 0x45.
    core.setEquipStatus(5, 0x12345);
    mng->RenewData();
    read(v, s1, s2, x, sx, se);
    EXPECT_EQ(se, 0x45u);
    // Neither: the status stays as it was.
    host = MakeInProcessHost({kel::ProcCode::UpGetEquipStatusEx, kel::ProcCode::UpGetEquipStatus});
    // With neither callback present the new value 0x3 cannot be read, so the status keeps the 0x45
    // of the step before.
    core.setEquipStatus(5, 0x3);
    mng->RenewData();
    read(v, s1, s2, x, sx, se);
    EXPECT_EQ(se, 0x45u);
}

TEST_F(WebModel, ConfigRelatedDecidesWhetherAChangeConcernsTheWebView)
{
    // An element without "update", or with an update naming a watched column of the equipment, YC
    // or YX table, makes the text related; one related element is enough for the whole list (case
    // seven), and text that is not a JSON array never is.
    struct Case {
        const char* text;
        bool related;
    } cases[] = {
        {R"([{"equip_no":5}])", true},                                   // no "update" object
        {R"([{"equip_no":5,"update":{"acc_cyc":3,"local_addr":"x"}}])", false},
        {R"([{"equip_no":5,"yc_no":2,"update":{"val_max":80}}])", true},
        {R"([{"equip_no":5,"yc_no":2,"update":{"equip_nm":"x"}}])", false},  // not a YC column
        {R"([{"equip_no":5,"yx_no":2,"update":{"evt_01":"开"}}])", true},
        {R"([{"equip_no":5,"update":{"option":null}}])", false},          // null does not count
        {R"([{"equip_no":5,"update":{"acc_cyc":3}},{"equip_no":6,"update":{"equip_nm":"新"}}])", true},
        {R"([{"equip_no":5,"yc_no":-1,"update":{"equip_nm":"x"}}])", true},  // no unsigned yc_no
        {R"([])", false},
        {R"({"equip_no":5})", false},
        {"not json", false},
        {"", false},
        {R"([5])", true},
    };
    // configRelated is static: it reads only the text and needs no loaded manager.
    for (const Case& c : cases)
        EXPECT_EQ(CEquip::configRelated(c.text), c.related) << c.text;
}

TEST_F(WebModel, EquipConfEdgeCases)
{
    rows.equip(1, 5, "配电柜");
    rows.equip(1, 7, "摄像机");
    rows.yc(1, 5, 1, "温度", true);
    auto mng = Loaded();
    // Kept so that the end of the test can show the cluster list was rebuilt after the changes.
    auto clustersBefore = mng->getEquipClusterMng();

    // "before" changes the database just ahead of the call; the cases run in order on one manager,
    // so each one starts from the numbers left by the one before.
    struct Case {
        const char* what;
        const char* minor;
        std::string value;
        std::function<void()> before;
        int result;
        std::vector<unsigned> numbers;
    } cases[] = {
        {"update twice in one list", "UPDATE_EQUIP", R"([{"equip_no":5},{"equip_no":5}])",
         [&] { db.exec("UPDATE equip SET equip_nm='总配电柜' WHERE equip_no=5"); }, 0, {5, 7}},
        {"lower-case minor", "update_equip", R"([{"equip_no":5}])", {}, -1, {5, 7}},
        {"unknown minor", "MOVE_EQUIP", R"([{"equip_no":5}])", {}, -1, {5, 7}},
        {"not a JSON array", "UPDATE_EQUIP", R"({"equip_no":5})", {}, -1, {5, 7}},
        {"unknown number", "UPDATE_EQUIP", R"([{"equip_no":99}])", {}, -1, {5, 7}},
        {"only unwatched columns", "UPDATE_EQUIP", R"([{"equip_no":5,"update":{"acc_cyc":2}}])", {}, -1, {5, 7}},
        {"renumber 5 to 9", "UPDATE_EQUIP", R"([{"equip_no":5,"update":{"equip_no":9}}])",
         [&] { db.exec("UPDATE equip SET equip_no=9 WHERE equip_no=5"); db.exec("UPDATE ycp SET equip_no=9"); },
         0, {7, 9}},
        {"renumber onto a number held", "UPDATE_EQUIP", R"([{"equip_no":7,"update":{"equip_no":9}}])", {}, -1,
         {7, 9}},
        {"add a number held", "ADD_EQUIP", R"([{"equip_no":7}])", {}, -1, {7, 9}},
        {"add a number without a row", "ADD_EQUIP", R"([{"equip_no":12}])", {}, -1, {7, 9}},
        {"add below and above", "ADD_EQUIP", R"([{"equip_no":11},{"equip_no":2},{"equip_no":2}])",
         [&] { rows.equip(1, 11, "风机"); rows.equip(1, 2, "门禁"); }, 0, {2, 7, 9, 11}},
        {"add an empty list", "ADD_EQUIP", "[]", {}, -1, {2, 7, 9, 11}},
        {"remove an unknown number", "RMV_EQUIP", R"([{"equip_no":99}])", {}, -1, {2, 7, 9, 11}},
        {"remove an empty list", "RMV_EQUIP", "[]", {}, -1, {2, 7, 9, 11}},
        {"remove a string number", "RMV_EQUIP", R"([{"equip_no":"7"}])", {}, -1, {2, 7, 9, 11}},
        {"remove two", "RMV_EQUIP", R"([{"equip_no":7},{"equip_no":2}])", {}, 0, {9, 11}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            c.before();
        // EquipConf gives 0 when the change was applied and -1 when it was refused or changed
        // nothing; either way the held numbers must then match. Worked: "renumber 5 to 9" first
        // moves the rows, and 5 leaves while 9 arrives, giving {7, 9}.
        EXPECT_EQ(mng->EquipConf(c.minor, c.value, nullptr), c.result);
        EXPECT_EQ(Numbers(*mng), c.numbers);
    }
    // Equipment 9 is the renumbered 5, and it carries the name written by the first case's UPDATE.
    EXPECT_EQ(NameOf(*mng, 9), "总配电柜");
    EXPECT_EQ(NameOf(*mng, 5), "<none>");
    EXPECT_EQ(NameOf(*mng, 11), "风机");

    // The cluster list was dropped and is built again from the current table.
    auto clustersAfter = mng->getEquipClusterMng();
    // A different pointer shows the changes dropped the cached list; the new one knows the curve
    // point as YC 1 of equipment 9, no longer of 5.
    EXPECT_NE(clustersAfter, clustersBefore);
    EXPECT_EQ(clustersAfter->getTableForYC(5, 1), nullptr);
    EXPECT_NE(clustersAfter->getTableForYC(9, 1), nullptr);
}

TEST_F(WebModel, AnEquipmentThatFailsToLoadEndsTheLoading)
{
    rows.equip(1, 5, "配电柜");
    rows.equip(1, 7, "摄像机");
    // A column the YX query needs is missing for the length of this test.
    struct RenamedColumn {
        TestDb& db;
        explicit RenamedColumn(TestDb& d) : db(d) { db.exec("ALTER TABLE yxp RENAME COLUMN evt_10 TO evt_10_gone"); }
        ~RenamedColumn() { db.exec("ALTER TABLE yxp RENAME COLUMN evt_10_gone TO evt_10"); }
    };
    CMsgRtn msgs;
    auto mng = std::make_unique<CRealTimeMng>(*webApp());
    int result = 0;
    {
        // The column is missing only while Initialize runs; it is back as soon as this scope
        // closes.
        RenamedColumn gone(db);
        result = mng->Initialize(1, &msgs);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Numbers(*mng), (std::vector<unsigned>{5}));  // the failed one stays, the rest is not loaded
    ASSERT_EQ(msgs.MsgCount(), 1);
    const std::string text = msgs.GetMsg(0);
    // rfind with position 0 only matches at the start, so this checks the message begins with the
    // quoted process name and the failing table and equipment.
    EXPECT_EQ(text.rfind("\"" + webApp()->GetProcName() + "\": Error Read YXP(EquipNo=5), ", 0), 0u) << text;
    // The message is kept within 127 characters, whatever the database error text after the prefix
    // holds.
    EXPECT_LE(text.size(), 127u);
}

// ---- maintenance counters ----

class Maintenance : public WebModel {
protected:
    // Every maintenance test starts with equipment 5 and its YC 1..4, added before any manager is
    // built.
    void SetUp() override
    {
        WebModel::SetUp();
        rows.equip(1, 5, "配电柜");
        for (unsigned yc = 1; yc <= 4; ++yc)
            rows.yc(1, 5, yc, "计数" + std::to_string(yc));
    }
    // The values are bound as parameters, so quotes and backslashes in a key are stored as given;
    // each row starts with a counter of 7, and scheme 2 is the default because the test shows
    // scheme 1 rows are never updated.
    void row(const std::string& asset, const std::string& part, const std::string& src, unsigned scheme = 2)
    {
        db.exec("INSERT INTO om_maintenance (asset_number, partnumber, accumulativedatasrc, maintscheme, "
                "accumulative) VALUES (?, ?, ?, ?, 7)",
                {asset, part, src, std::to_string(scheme)});
    }
    // Builds the source text as {"type":T,"obj":{"equip_no":E,"yc_no":Y}}; type defaults to 1, the
    // measurement source.
    static std::string Src(unsigned equip, unsigned yc, unsigned type = 1)
    {
        return "{\"type\":" + std::to_string(type) + ",\"obj\":{\"equip_no\":" + std::to_string(equip) +
               ",\"yc_no\":" + std::to_string(yc) + "}}";
    }
    // Dereferences the scalar directly, so the row asked for must exist.
    std::string counter(const std::string& asset, const std::string& part)
    {
        return *db.scalar("SELECT accumulative FROM om_maintenance WHERE asset_number=? AND partnumber=?",
                          {asset, part});
    }
};

TEST_F(Maintenance, CountersFromValidValuesOnceAMaintenanceCycle)
{
    // Made before the manager, so the manager's start time, and thus its first due time, is on the
    // fake clock.
    FakeClock clock;
    auto mng = Loaded();  // made now: the first synchronisation is due 300 s later
    ASSERT_EQ(mng->GetMaintSynCycSec(), 300u);
    ProcessorCore& core = ProcessorCore::instance();
    core.setYC(5, 1, 12.9f, 0);
    core.setYC(5, 2, -3.7f, 0);
    // Its status has bit 0x200, so its value is never taken and the row keeps 7.
    core.setYC(5, 3, 40.0f, 0x200);  // never valid: its last value stays 0
    core.setYC(5, 4, 5e9f, 0);       // beyond an unsigned counter
    mng->RenewData();

    const std::string quoted = "A'1\\";  // a quote and a trailing backslash
    row(quoted, "P1", Src(5, 1));
    row("A'1", "P1", Src(5, 1), 1);     // the key without the backslash: a row of its own
    row(quoted, "P2", Src(5, 1), 1);    // not taken from a measurement
    row("B", "P", Src(5, 2));           // -3.7
    row("C", "P", Src(5, 3));
    row("D", "P", Src(5, 4));
    row("E", "P", Src(5, 1, 2));        // another source type
    row("F", "P", Src(0, 1));
    row("G", "P", "{\"type\":1}");
    row("H", "P", "not json");
    row("I", "P", Src(5, 9));           // no such YC
    row("J", "P", Src(6, 1));           // no such equipment

    // 299 s after the start the run is not due; one more second makes it due.
    clock.advance(299s);
    mng->MaintSyn();
    EXPECT_EQ(counter(quoted, "P1"), "7");  // not due yet
    clock.advance(1s);
    mng->MaintSyn();
    // 12.9 is written as the whole number 12, replacing the old 7 rather than adding to it; rows
    // whose value is negative (-3.7), never valid, past the unsigned range, or whose source does
    // not name an existing point stay 7.
    EXPECT_EQ(counter(quoted, "P1"), "12");
    // The same key without the backslash is not touched, so the key with a quote and a backslash
    // was matched exactly.
    EXPECT_EQ(counter("A'1", "P1"), "7");
    EXPECT_EQ(counter(quoted, "P2"), "7");
    for (const char* asset : {"B", "C", "D", "E", "F", "G", "H", "I", "J"})
        EXPECT_EQ(counter(asset, "P"), "7") << asset;

    // The next run is a whole cycle after this one.
    core.setYC(5, 1, 20.2f, 0);
    mng->RenewData();
    // The next due time counts from the run that happened, so 299 s later nothing is written and
    // 300 s writes 20.2 as 20.
    clock.advance(299s);
    mng->MaintSyn();
    EXPECT_EQ(counter(quoted, "P1"), "12");
    clock.advance(1s);
    mng->MaintSyn();
    EXPECT_EQ(counter(quoted, "P1"), "20");
}

}  // namespace
}  // namespace webface
