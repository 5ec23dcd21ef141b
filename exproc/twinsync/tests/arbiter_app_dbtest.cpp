// The role arbiter inside the pair plug-in's application object, with a scripted twin on a
// clock of the test's (arbiter_fixture.h) and the private database behind the module's pool
// (the database test of the arbiter answers "reachable"): the word after a UDP talk fault and
// the full service handed back at release; an arbiter replaced and deleted while its thread runs.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "arbiter_fixture.h"
#include "common/exproc_callbacks.h"
#include "fake_interfaces.h"
#include "testsupport.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using test::FakeTime;
using test::ScriptedLinks;
using test::ScriptedTwin;
using test::StepUntil;

std::mutex g_wordsLock;
std::vector<unsigned> g_words;

unsigned RecordWord(unsigned word)
{
    std::lock_guard<std::mutex> lock(g_wordsLock);
    g_words.push_back(word);
    return word;
}

class ArbiterInApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_wordsLock);
            g_words.clear();
        }
        exproc::fpUpdateGateWorkMode = &RecordWord;
        net.add("lo", "127.0.0.1", "000000000000");
        app = std::make_unique<CTwinSyncApp>();
        app->SetModuleName("libtwinsync.so");
        app->SetNetQuery(&net);
    }
    void TearDown() override
    {
        app.reset();
        exproc::fpUpdateGateWorkMode = nullptr;
    }
    static std::vector<unsigned> Words()
    {
        std::lock_guard<std::mutex> lock(g_wordsLock);
        return g_words;
    }
    test::FakeInterfaces net;
    std::unique_ptr<CTwinSyncApp> app;
};

TEST_F(ArbiterInApp, ReleaseAfterAUdpTalkFaultHandsBackFullServiceWithTheFault)
{
    ASSERT_TRUE(app->ApplyPairParmText(
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"","mask":""},"standbyvoice":true,"switching":1})"));
    auto time = std::make_shared<FakeTime>();
    ScriptedTwin twin(*time);
    twin.silent = true;
    app->SetArbiterSeams(time, std::make_shared<ScriptedLinks>(twin));
    app->ReplaceArbiter();
    CRunningStandBy* arb = app->Arbiter();
    ASSERT_NE(arb, nullptr);
    arb->BeginScan();
    // Stop one query short of taking over: the word shows the UDP talk fault.
    ASSERT_TRUE(StepUntil(*arb, *time, [&] { return !Words().empty(); }, 60000));
    EXPECT_EQ(Words(), std::vector<unsigned>{0x82000304});
    EXPECT_EQ(app->ReleaseAll(), 0);
    EXPECT_EQ(Words(), (std::vector<unsigned>{0x82000304, 0x020001FB}));
    EXPECT_EQ(app->Arbiter(), nullptr);
}

TEST_F(ArbiterInApp, AnArbiterWhoseThreadRunsIsReplacedAndDeleted)
{
    ASSERT_TRUE(app->ApplyPairParmText(R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"","mask":""}})"));
    auto time = std::make_shared<FakeTime>();
    ScriptedTwin twin(*time);
    // The real clock: the scan thread waits for real.
    app->SetArbiterSeams(nullptr, std::make_shared<ScriptedLinks>(twin));
    app->ReplaceArbiter();
    ASSERT_EQ(app->Arbiter()->Start(), 1);
    EXPECT_TRUE(app->Arbiter()->Scanning());
    std::this_thread::sleep_for(100ms);
    // Initialize replaces the arbiter without a release: the old thread ends before its channels.
    app->ReplaceArbiter();
    EXPECT_FALSE(app->Arbiter()->Scanning());
    ASSERT_EQ(app->Arbiter()->Start(), 1);
    std::this_thread::sleep_for(100ms);
    app.reset();  // deletes a running arbiter
    SUCCEED();
}

}  // namespace
}  // namespace twinsync
