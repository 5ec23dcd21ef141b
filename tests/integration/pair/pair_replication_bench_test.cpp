// The hot-standby pair's replication between two whole gateways on the bench (pair_bench.h),
// each with the recording driver librtprobe.so serving the same equipment: values held on the
// Running gateway reach the StandBy gateway's core within a few data cycles; after bursts of
// values both cores hold the same points; after a kill -9 of the Running gateway the survivor
// sends and the restarted one, StandBy now, receives; a text event is raised once on the
// twin, never bounced back nor sent again after the take-over, also while both are Running
// (the talk cut with nft); the pair row's typo mended on both gateways and reloaded gives one
// Running gateway again and a standby that receives. Roles settle with the plug-in's own
// clock, so the case takes minutes. Skipped, and shown so by ctest, where network namespaces
// cannot be made.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "pair_bench.h"
#include "probe_answers.h"

namespace kel::test::pair {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 60s;
constexpr auto kTakeOver = 75s;
// Two image rounds (a value is fed once it arrived twice) of the default 1000 ms data cycle,
// the 200 ms feed and room for a loaded machine.
constexpr auto kReplicated = 8s;
constexpr unsigned kEquip = 20;

const char* const kProbeEquipment =
    "INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
    "VALUES (1, 20, '测试设备', 'librtprobe.so', 7);\n"
    "INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, lvl_level, "
    "alarm_scheme, outmin_evt, outmax_evt) VALUES (1, 20, 1, '点1', 0, 1000, 0, 1000, 3, 3, '过低', '过高'), "
    "(1, 20, 2, '点2', 0, 1000, 0, 1000, 3, 3, '过低', '过高'), (1, 20, 3, '点3', 0, 1000, 0, 1000, 3, 3, '过低', '过高');\n"
    "INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, evt_01, evt_10) VALUES "
    "(1, 20, 1, '开关1', 0, 5, 3, '报警', '正常'), (1, 20, 2, '开关2', 0, 5, 3, '报警', '正常');";

// The values of an answer to GETYC / GETYX, in point order.
std::vector<double> Values(const std::string& answer)
{
    std::vector<double> out;
    for (const auto& p : Points(answer))
        out.push_back(p.second);
    return out;
}

class PairReplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netnsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        bench = std::make_unique<PairBench>(BenchExtras{R"("switching":0)", true, kProbeEquipment});
    }
    void Start(BenchGateway& g)
    {
        std::string why;
        ASSERT_TRUE(g.StartHubd(why)) << why;
        ASSERT_TRUE(waitFor([&] { return Answered(g.Probe("EQSTAT 20")); }, 30s)) << g.Log();
    }
    BenchGateway* Holder() { return bench->Holder(); }
    BenchGateway& Other(const BenchGateway& g) { return bench->Other(g); }
    // Whether g's core shows the values (YC then YX) within the patience.
    static bool Shows(BenchGateway& g, const std::vector<double>& yc, const std::vector<double>& yx,
                      std::chrono::milliseconds patience)
    {
        return waitFor([&] { return Values(g.Probe("GETYC 20 3")) == yc && Values(g.Probe("GETYX 20 2")) == yx; },
                       patience, 100ms);
    }
    // Values held on the Running gateway reach the standby's core.
    void ExpectReceived(BenchGateway& running, BenchGateway& standby, const std::vector<double>& yc,
                        const std::vector<double>& yx)
    {
        auto list = [](const std::vector<double>& values) {
            std::ostringstream text;
            for (size_t i = 0; i < values.size(); ++i)
                text << (i != 0 ? "," : "") << values[i];
            return text.str();
        };
        ASSERT_EQ(running.Probe("YC 20 " + list(yc)), "ok 0");
        ASSERT_EQ(running.Probe("YX 20 " + list(yx)), "ok 0");
        EXPECT_TRUE(Shows(standby, yc, yx, kReplicated))
            << standby.Probe("GETYC 20 3") << " / " << standby.Probe("GETYX 20 2") << "\n" << Logs();
    }
    std::string Logs() { return "--- gwA\n" + bench->A().Log() + "--- gwB\n" + bench->B().Log(); }
    // How often an event of that text reached g's output since its last start (a StandBy
    // gateway raises events but stores none: its database is the Running one's replica).
    static size_t Shown(BenchGateway& g, const std::string& text) { return CountLines(g.Process().Console(), {text}); }

    std::unique_ptr<PairBench> bench;
};

TEST_F(PairReplication, ValuesReachTheStandbyAndFollowTheRunningGatewayAfterACrash)
{
    Start(bench->A());
    Start(bench->B());
    ASSERT_TRUE(waitFor([&] { return Holder() != nullptr; }, kSettle)) << Logs();
    BenchGateway& running = *Holder();
    BenchGateway& standby = Other(running);

    // A value held on the Running gateway reaches the standby's core.
    ExpectReceived(running, standby, {55, 66, 77}, {1, 0});

    // Bursts: only the last values count, and both cores end alike.
    for (int i = 0; i < 50; ++i) {
        running.Probe("YC 20 " + std::to_string(100 + i) + "," + std::to_string(200 + i) + ",7");
        running.Probe(i % 2 == 0 ? "YX 20 0,1" : "YX 20 1,1");
    }
    EXPECT_EQ(Values(running.Probe("GETYC 20 3")), (std::vector<double>{149, 249, 7}));
    EXPECT_TRUE(Shows(standby, {149, 249, 7}, {1, 1}, kReplicated)) << standby.Probe("GETYC 20 3");

    // A text event of the Running gateway is raised once on the standby, and not sent back.
    const std::string text = "门禁测试" + std::to_string(getpid());
    ASSERT_EQ(running.Probe("EVENT 3 3 " + text), "ok 0");
    EXPECT_TRUE(waitFor([&] { return Shown(standby, text) == 1; }, kReplicated)) << standby.Process().Console();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Shown(standby, text), 1u);
    EXPECT_EQ(Shown(running, text), 1u);

    // The Running gateway dies: the survivor takes over and sends, the restarted one receives.
    ASSERT_TRUE(WIFSIGNALED(running.Process().Kill(30s)));
    ASSERT_TRUE(waitFor([&] { return Holder() == &standby; }, kTakeOver)) << Logs();
    Start(running);
    ASSERT_EQ(standby.Probe("YC 20 5,6,8"), "ok 0");
    ASSERT_EQ(standby.Probe("YX 20 0,0"), "ok 0");
    EXPECT_TRUE(Shows(running, {5, 6, 8}, {0, 0}, kReplicated + 10s))
        << running.Probe("GETYC 20 3") << "\n" << Logs();
    EXPECT_EQ(Holder(), &standby);
    // The survivor kept no backlog from its StandBy time: the old event did not come back.
    EXPECT_EQ(Shown(running, text), 0u);
}

// The talk alone cut by a firewall rule in one namespace (the data port stays open): both
// gateways become Running, and a text event of one is raised once on the other, never bounced
// back and forth. Skipped with the reason where nft cannot make the rule.
TEST_F(PairReplication, BothRunningAfterTheTalkIsCutATextEventIsRaisedOnceOnTheOther)
{
    Start(bench->A());
    Start(bench->B());
    ASSERT_TRUE(waitFor([&] { return Holder() != nullptr; }, kSettle)) << Logs();
    const std::string port = std::to_string(bench->TalkPort());
    for (const std::string& rule : {std::string("add table inet kelcut"),
                                    std::string("add chain inet kelcut input { type filter hook input priority 0 ; }"),
                                    "add rule inet kelcut input udp dport " + port + " drop"}) {
        ProcessResult r = runProcess(bench->A().Ns().exec({"nft", rule}), 30s);
        if (r.exitCode != 0)
            GTEST_SKIP() << "nft cannot cut the talk here: " << r.err << r.out;
    }
    ASSERT_TRUE(waitFor([&] { return bench->A().HoldsService() && bench->B().HoldsService(); }, kTakeOver)) << Logs();

    const std::string text = "双主测试" + std::to_string(getpid());
    ASSERT_EQ(bench->A().Probe("EVENT 3 3 " + text), "ok 0");
    EXPECT_TRUE(waitFor([&] { return Shown(bench->B(), text) == 1; }, kReplicated)) << bench->B().Process().Console();
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(Shown(bench->A(), text), 1u);
    EXPECT_EQ(Shown(bench->B(), text), 1u);
}

// The same typo in both gateways' pair rows (the service mask not one run of ones), reloaded
// on both: neither holds the address, each serves alone. The rows mended and reloaded on both:
// the plug-ins the cores had started start again, one gateway holds the address and the other
// receives its values.
TEST_F(PairReplication, ATypoMendedAndReloadedOnBothGivesOneRunningAndOneReceiving)
{
    Start(bench->A());
    Start(bench->B());
    ASSERT_TRUE(waitFor([&] { return Holder() != nullptr; }, kSettle)) << Logs();
    BenchGateway& first = *Holder();
    auto setMask = [&](const std::string& from, const std::string& to) {
        for (BenchGateway* g : {&bench->A(), &bench->B()})
            g->Sql("UPDATE exproc SET proc_parm = REPLACE(proc_parm, '\"mask\":\"" + from + "\"', '\"mask\":\"" +
                   to + "\"') WHERE proc_code = 31;");
    };
    // The Running one first, as a site engineer would, then its twin (which may already have
    // reloaded on the relayed copy: once more does no harm).
    auto reload = [&](BenchGateway& g) {
        const std::string given = g.Probe("CMD 0\tEXPROC[31]\tRELOAD\t");
        EXPECT_EQ(given.rfind("ok ", 0), 0u) << given;
    };

    setMask("255.255.255.0", "255.0.255.0");
    reload(first);
    reload(Other(first));
    ASSERT_TRUE(waitFor([&] { return !bench->A().HoldsService() && !bench->B().HoldsService(); }, 30s)) << Logs();
    for (BenchGateway* g : {&bench->A(), &bench->B()})
        EXPECT_TRUE(waitFor([&] { return Shown(*g, "\"双机热备\"参数设置错误") >= 1; }, 10s)) << g->Process().Console();

    setMask("255.0.255.0", "255.255.255.0");
    reload(bench->A());
    reload(bench->B());
    ASSERT_TRUE(waitFor([&] { return Holder() != nullptr; }, kSettle)) << Logs();
    BenchGateway& running = *Holder();
    ExpectReceived(running, Other(running), {11, 22, 33}, {0, 1});
}

}  // namespace
}  // namespace kel::test::pair
