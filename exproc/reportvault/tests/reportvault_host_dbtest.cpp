// libreportvault.so as the core sees it, in the processor test host against the private
// database: its exchange (codes 0 and 1, no ProcEvent), the commands and message 107, and the
// snapshot thread: tasks queued before Start are served after it, several in a row, and again
// after a "RELOAD" of the running processor; a task given while a "RELOAD" waits for the
// database is served once the processor has loaded itself again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shared_processor_host.h"
#include "testsupport.h"

namespace reportvault {
namespace {

using namespace std::chrono_literals;
using kel::test::HostCall;
using kel::test::ProcessorCore;
using kel::test::TestDb;
using kel::test::waitFor;

constexpr unsigned kHostCode = 41;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel::test::SharedProcessorHost("libreportvault.so"));

class ReportVaultHost : public kel::test::ProcessorHostTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProcessorHostTest::SetUp());
        db.truncate({"equip", "ycp", "yxp", "rpt_snapshot_templ", "rpt_snapshot_rec", "exproc"});
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '报表快照', "
                "'libreportvault.so', '{\"debug\":true}')",
                {std::to_string(kHostCode)});
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 5, '配电柜')");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, `precision`) VALUES (1, 5, 1, '电压', 0.1)");
        db.exec("INSERT INTO rpt_snapshot_templ VALUES (1, '日报', ?), (2, '周报', ?)",
                {R"([[{"cell":"A1","content":{"yc":{"equip_no":5,"yc_no":1}}}]])", R"([[{"cell":"B1"}]])"});
        ProcessorCore::instance().setYC(5, 1, 220.46f, 0);
    }

    long Records() { return std::stol(db.scalar("SELECT COUNT(*) FROM rpt_snapshot_rec").value_or("0")); }

    TestDb db;
};

TEST_F(ReportVaultHost, DispatchGivesBothInitialisationsAndNoProcEvent)
{
    kel::test::ExpectProcessorDispatch(host(), true, false);
}

TEST_F(ReportVaultHost, CommandsAndMessage107)
{
    // Without a manager a snapshot has nowhere to go; quietly.
    HostCall call = host().setParm("SNAPSHOT", "{}", "");
    EXPECT_EQ(call.result, 0);
    EXPECT_TRUE(call.messages.empty());

    ASSERT_EQ(host().initialize(1, kHostCode).result, 0);
    for (const char* refused : {"snapshot", "SNAPSHOT ", " SNAPSHOT", "PRINT"}) {
        call = host().setParm(refused, "{}", "");
        EXPECT_EQ(call.result, 0) << refused;
        ASSERT_EQ(call.messages.size(), 1u) << refused;
        EXPECT_EQ(call.messages[0], std::string("\"报表快照\"不支持该命令:") + refused);
    }
    for (const char* quiet : {"DEBUGOFF", "debugon", "EQUIPCONF", "reload"}) {
        call = host().setParm(quiet, "", "");
        EXPECT_EQ(call.result, 0) << quiet;
        EXPECT_TRUE(call.messages.empty()) << quiet;
    }
}

TEST_F(ReportVaultHost, TasksWaitForTheThreadAndAreServedInARow)
{
    ASSERT_EQ(host().initialize(1, kHostCode).result, 0);
    EXPECT_EQ(host().setParm("SNAPSHOT", R"({"templ_id":1,"watchman":"甲"})", "").result, 0);
    EXPECT_EQ(host().setParm("SNAPSHOT", R"({"templ_id":2,"watchman":"乙"})", "").result, 0);
    EXPECT_EQ(Records(), 0);  // queued: the thread does not run yet
    ASSERT_EQ(host().start().result, 0);
    ASSERT_TRUE(waitFor([&] { return Records() == 2; }, 5s));
    EXPECT_EQ(db.scalar("SELECT rec FROM rpt_snapshot_rec WHERE onduty='甲' AND templ_id=1"),
              R"([[{"cell":"A1","content":{"value":"220.5"}}]])");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rpt_snapshot_rec WHERE onduty='乙' AND templ_id=2"), "1");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rpt_snapshot_rec WHERE SECOND(tmdate) <> 0"), "0");

    // A reload of the running processor: its thread runs again.
    EXPECT_EQ(host().setParm("RELOAD", "", "").result, 0);
    EXPECT_EQ(host().setParm("SNAPSHOT", R"({"templ_id":2})", "").result, 0);
    ASSERT_TRUE(waitFor([&] { return Records() == 3; }, 5s));
}

TEST_F(ReportVaultHost, ASnapshotAskedWhileAReloadWaitsForTheDatabaseIsMadeOnceItIsLoaded)
{
    ASSERT_EQ(host().initialize(1, kHostCode).result, 0);
    ASSERT_EQ(host().start().result, 0);
    {
        kel::test::ServerAway away;
        away.Stop();
        // The reload finds no database: the processor waits for it and loads itself then.
        host().setParm("RELOAD", "", "");
        EXPECT_EQ(host().setParm("SNAPSHOT", R"({"templ_id":1,"watchman":"丙"})", "").result, 0);
    }
    // Tried again every [PARAMETER] DB_RETRY_SECONDS (10 s): the request was not dropped with
    // the manager that waited.
    ASSERT_TRUE(waitFor([&] { return Records() == 1; }, 40s));
    EXPECT_EQ(db.scalar("SELECT rec FROM rpt_snapshot_rec WHERE onduty='丙' AND templ_id=1"),
              R"([[{"cell":"A1","content":{"value":"220.5"}}]])");
}

}  // namespace
}  // namespace reportvault
