// Two whole gateways of a hot-standby pair on the bench (pair_bench.h) settle their roles with
// the plug-in's own clock and fixed waits, so each case takes a minute or more: one Running
// gateway holding the service address and announcing it once; a crashed Running gateway taken
// over (its guard daemon drops the address) and back as StandBy; the Running gateway's link
// cut and restored (the address moves, then one holder again and one replication restart).
// Skipped, and shown so by ctest, where network namespaces cannot be made.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <thread>

#include "pair_bench.h"

namespace kel::test::pair {
namespace {

using namespace std::chrono_literals;

// Both start StandBy and claim after 8 s of equal answers; the address follows 4 s later.
constexpr auto kSettle = 60s;
// A lost twin within the first 120 s: 17 silent queries of 1.6 s, then 4 s to the address.
constexpr auto kTakeOver = 75s;

class PairRoles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netnsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        bench = std::make_unique<PairBench>(R"("switching":0)");
        arp = std::make_unique<ArpCapture>(bench->Client(), bench->ClientIf());
    }
    void StartBoth()
    {
        std::string why;
        ASSERT_TRUE(bench->A().StartHubd(why)) << why;
        ASSERT_TRUE(bench->B().StartHubd(why)) << why;
    }
    // Our own twin (tests/peers/twin_peer.py) at ip on the talk port, talking to the gateway at to.
    std::unique_ptr<LiveProcess> Peer(const NetNamespace& ns, const std::string& ip, const std::string& to, int role)
    {
        auto peer = std::make_unique<LiveProcess>(ns.exec(
            {"python3", std::string(KEL_SOURCE_DIR) + "/tests/peers/twin_peer.py", "serve", "--bind", ip, "--gateway", to,
             "--port", std::to_string(bench->TalkPort()), "--role", std::to_string(role)}));
        EXPECT_EQ(peer->readLine(10s).value_or(""), R"({"event": "ready"})") << peer->err();
        return peer;
    }

    BenchGateway* Holder() { return bench->Holder(); }
    BenchGateway& Other(const BenchGateway& g) { return bench->Other(g); }

    // Waits for exactly one holder, then checks it stays so for a while.
    BenchGateway* SettledHolder(std::chrono::seconds patience)
    {
        if (!waitFor([&] { return Holder() != nullptr; }, patience))
            return nullptr;
        BenchGateway* holder = Holder();
        std::this_thread::sleep_for(3s);
        return Holder() == holder ? holder : nullptr;
    }

    std::string Logs() { return "--- gwA\n" + bench->A().Log() + "--- gwB\n" + bench->B().Log(); }

    std::unique_ptr<PairBench> bench;
    std::unique_ptr<ArpCapture> arp;
};

TEST_F(PairRoles, OneRunningTakenOverAfterACrashAndBackAsStandBy)
{
    StartBoth();
    BenchGateway* running = SettledHolder(kSettle);
    ASSERT_NE(running, nullptr) << Logs();
    EXPECT_EQ(arp->Announcements(kServiceIp, 1s).size(), 1u);

    // Claims from the client machine, on the talk port, are not the twin's: never answered.
    std::unique_ptr<LiveProcess> stranger = Peer(bench->Client(), kClientIp, running->Ip(), 2);
    for (int code : {3, 2})
        ASSERT_TRUE(stranger->write(R"({"cmd": "claim", "code": )" + std::to_string(code) + "}\n"));
    ASSERT_TRUE(stranger->readLine(2s).has_value());
    ASSERT_TRUE(stranger->readLine(2s).has_value());
    EXPECT_FALSE(stranger->readLine(3s).has_value()) << "a stranger's claim was answered";
    EXPECT_EQ(Holder(), running);
    stranger.reset();

    // A crash of the Running one: its guard daemon lives on and drops the address when the
    // survivor asks; the survivor binds it and announces it.
    BenchGateway& survivor = Other(*running);
    ASSERT_EQ(running->Watchers().size(), 1u);
    ASSERT_TRUE(WIFSIGNALED(running->Process().Kill(30s)));
    ASSERT_TRUE(waitFor([&] { return Holder() == &survivor; }, kTakeOver)) << Logs();
    EXPECT_EQ(survivor.LogCount("对端失联，本机转为“主机”"), 1u) << survivor.Log();
    EXPECT_EQ(arp->Announcements(kServiceIp, 2s).size(), 1u);

    // The crashed one comes back StandBy and the survivor keeps the address.
    std::string why;
    ASSERT_TRUE(running->StartHubd(why)) << why;
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(Holder(), &survivor) << Logs();
    }
}

// One gateway against our own twin: the frames it sends are checked by the twin's own reading
// of the layout; it stays StandBy beside a Running twin and takes over when the twin asks.
TEST_F(PairRoles, AGatewayTalksWithOurTwinAndTakesOverWhenAsked)
{
    std::string why;
    ASSERT_TRUE(bench->A().StartHubd(why)) << why;
    std::unique_ptr<LiveProcess> twin = Peer(bench->B().Ns(), bench->B().Ip(), bench->A().Ip(), 1);

    // Queries: StandBy, full health, answered by the twin as Running.
    int queries = 0;
    for (auto end = std::chrono::steady_clock::now() + 12s; std::chrono::steady_clock::now() < end;) {
        std::optional<std::string> line = twin->readLine(2s);
        ASSERT_TRUE(line.has_value()) << "no frame from the gateway\n" << twin->err() << bench->A().Log();
        EXPECT_NE(line->find(R"("event": "frame")"), std::string::npos) << *line;
        if (line->find(R"("code": 1, "role": 2, "answer": false, "refused": false)") != std::string::npos)
            ++queries;
    }
    EXPECT_GE(queries, 3);
    EXPECT_FALSE(bench->A().HoldsService());

    // StandBy for more than 8 s: the twin's StandBy claim is accepted, and the answer already
    // says Running; the address follows.
    ASSERT_TRUE(twin->write(R"({"cmd": "set", "role": 1})" "\n" R"({"cmd": "claim", "code": 3})" "\n"));
    ASSERT_TRUE(twin->waitOut(R"("code": 3, "role": 1, "answer": true, "refused": false)", 5s)) << twin->out();
    EXPECT_TRUE(waitFor([&] { return bench->A().HoldsService(); }, 15s)) << bench->A().Log();
    EXPECT_EQ(arp->Announcements(kServiceIp, 2s).size(), 1u);
}

TEST_F(PairRoles, RunningSideLinkCutMovesTheAddressAndOneHolderRemainsWhenItReturns)
{
    StartBoth();
    BenchGateway* running = SettledHolder(kSettle);
    ASSERT_NE(running, nullptr) << Logs();
    BenchGateway& other = Other(*running);
    arp->Announcements(kServiceIp, 1s);

    running->SetLink(false);
    ASSERT_TRUE(waitFor([&] { return other.HoldsService(); }, kTakeOver)) << Logs();
    EXPECT_EQ(other.LogCount("对端失联，本机转为“主机”"), 1u) << other.Log();
    // The cut side cannot hear that it lost: it keeps Running and its address.
    EXPECT_TRUE(running->HoldsService());
    // Long enough for the cut side to find its talk interface faulty.
    std::this_thread::sleep_for(35s);

    running->SetLink(true);
    BenchGateway* holder = SettledHolder(kSettle);
    ASSERT_NE(holder, nullptr) << Logs();
    EXPECT_TRUE(waitFor([&] { return running->ReplicationRestarts() == 1; }, 20s)) << running->Log();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(running->ReplicationRestarts(), 1);
    EXPECT_EQ(other.ReplicationRestarts(), 0);
}

}  // namespace
}  // namespace kel::test::pair
