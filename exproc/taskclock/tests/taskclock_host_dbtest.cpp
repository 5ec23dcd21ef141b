// libtaskclock.so as the core sees it, in the processor test host against the private
// database: its exchange (codes 0 and 1, no ProcEvent), the commands and their messages 104 and
// 105, and two exproc rows of the one module, each instance firing in the name of its own
// row's user (code 0 by proc_code; code 1 by the module's name, the first row). The module
// runs on the real clock here: a task whose window is the whole day fires at its first pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/msg_rtn.h"
#include "shared_processor_host.h"
#include "testsupport.h"

namespace taskclock {
namespace {

using namespace std::chrono_literals;
using kel::test::HostCall;
using kel::test::ProcessorCore;
using kel::test::TestDb;
using kel::test::waitFor;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel::test::SharedProcessorHost("libtaskclock.so"));

class TaskClockHost : public kel::test::ProcessorHostTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProcessorHostTest::SetUp());
        db.truncate({"proctimetlist", "proctimetable", "procweektable", "procspectable", "setparm", "exproccmd",
                     "exproc"});
        // Two rows of one module, the first by proc_code being 31.
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES "
                "(32, '定时二', 'libtaskclock.so', '{\"user\":\"乙\"}'), "
                "(31, '定时一', 'libtaskclock.so', '{\"user\":\"甲\", \"debug\": true}')");
        db.exec("INSERT INTO proctimetlist VALUES (1, '全天')");
        db.exec("INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, 1, 1)");
        db.exec("INSERT INTO proctimetable VALUES (1, '00:00:00', '23:59:59', 0, '开灯', '1')");
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, main_instruction) VALUES (1, 5, 1, '开灯', 'SETYX')");
    }

    // The user of the first command fired after a start.
    static std::string FirstUser()
    {
        if (!waitFor([] { return !ProcessorCore::instance().commands().empty(); }, 5s))
            return "<none>";
        return ProcessorCore::instance().commands()[0].user;
    }

    TestDb db;
};

TEST_F(TaskClockHost, DispatchGivesBothInitialisationsAndNoProcEvent)
{
    kel::test::ExpectProcessorDispatch(host(), true, false);
}

TEST_F(TaskClockHost, CommandsAndTheirMessages)
{
    // Before Initialize there is no scheduler to reload.
    HostCall call = host().setParm("RELOAD", "", "");
    EXPECT_EQ(call.result, 0);
    ASSERT_EQ(call.messages.size(), 1u);
    EXPECT_EQ(call.messages[0].substr(call.messages[0].find('"', 1) + 1), "时间表未初始化");

    ASSERT_EQ(host().initialize(1, 32).result, 0);
    call = host().setParm("  ping  ", "x", "y");
    EXPECT_EQ(call.result, 0);
    ASSERT_EQ(call.messages.size(), 1u);
    EXPECT_EQ(call.messages[0], "\"定时二\"不支持该命令:ping");
    for (const char* quiet : {"DEBUGON", "debugoff", "EquipConf", " reload "}) {
        call = host().setParm(quiet, "", "");
        EXPECT_EQ(call.result, 0) << quiet;
        EXPECT_TRUE(call.messages.empty()) << quiet;
    }
    // Initialize wants a message list; a scheduler without tables is no failure.
    EXPECT_EQ(host().initialize(1, 32, false).result, -1);
    db.exec("DELETE FROM proctimetlist");
    EXPECT_EQ(host().initialize(1, 32).result, 0);
    EXPECT_EQ(host().start().result, 0);
}

TEST_F(TaskClockHost, EachRowOfTheModuleFiresAsItsOwnUser)
{
    // Code 0: the row of the proc_code the core passes.
    ASSERT_EQ(host().initialize(1, 32).result, 0);
    EXPECT_TRUE(ProcessorCore::instance().commands().empty());  // not started: nothing fires
    ASSERT_EQ(host().start().result, 0);
    EXPECT_EQ(FirstUser(), "乙");
    const auto first = ProcessorCore::instance().commands()[0];
    EXPECT_EQ(first.target, 5u);
    EXPECT_EQ(first.main, "SETYX");

    // A reload reads that same row again.
    db.exec("UPDATE exproc SET proc_parm='{\"user\":\"丙\"}' WHERE proc_code=32");
    ProcessorCore::instance().clear();
    EXPECT_EQ(host().setParm("RELOAD", "", "").result, 0);
    EXPECT_EQ(FirstUser(), "丙");

    // Code 1: the first row of the module's name.
    host().stop();
    host().releaseAll();
    ProcessorCore::instance().clear();
    auto byModule = kel::fetch<kel::ProcCode::InitializeNoCode>(host().dispatch());
    ASSERT_NE(byModule, nullptr);
    CMsgRtn msgs;
    ASSERT_EQ(byModule(1, &msgs), 0);
    ASSERT_EQ(host().start().result, 0);
    EXPECT_EQ(FirstUser(), "甲");
}

}  // namespace
}  // namespace taskclock
