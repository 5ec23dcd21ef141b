// The role arbiter's rules under a clock that moves only when the arbiter waits, against
// scripted twins (arbiter_fixture.h): the work mode word table; simultaneous claims; the 8000 ms
// guard; the address announced again by the gateway that stays Running after a collision;
// the hand-over rules (designation, healthier twin, 32 s and 120 s); a silent twin taken
// over after limit + 1 queries, and one whose talk port is closed after as many queries that
// end at the refusal; a serial answer that comes late; the link checks while UDP talk
// is bad; the service address; an arbiter deleted while its thread runs. The arbiter inside the
// application object is arbiter_app_dbtest.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arbiter_fixture.h"
#include "testsupport.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using test::FakeTime;
using test::RecordingHost;
using test::ScriptedLinks;
using test::ScriptedTwin;
using test::StepUntil;

// One arbiter with its clock, twins and host.
struct Stage {
    explicit Stage(ParallWorkMode designation = PARALL_NONE, bool withSerial = false, int db = 1, int netOk = 1,
                   int serialOk = 1)
    {
        arb = std::make_unique<CRunningStandBy>(host, db, netOk, serialOk, time,
                                                std::make_shared<ScriptedLinks>(net, &serial));
        arb->Initialize("10.77.0.2", 1828, withSerial ? "/dev/ttyTWIN" : "", "9600/8/1/no", 100, 4, designation);
        arb->BeginScan();
        host.clock = [this] { return time->Ms(); };
    }
    bool StepUntil(const std::function<bool()>& pred, long forMs)
    {
        return test::StepUntil(*arb, *time, pred, time->Ms() + forMs);
    }
    bool Running() const { return arb->Role() == RS_RUNNING; }
    // The twin stands by and accepts: this gateway claims and becomes Running.
    void BecomeRunning()
    {
        ASSERT_TRUE(StepUntil([&] { return Running(); }, 10000));
    }
    // When the last word was published.
    long LastWordAt() const { return host.wordAt.empty() ? -1 : host.wordAt.back(); }

    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    ScriptedTwin net{*time};
    ScriptedTwin serial{*time};
    RecordingHost host;
    std::unique_ptr<CRunningStandBy> arb;
};

TEST(Arbiter, WorkModeWordTable)
{
    using Step = std::function<void(Stage&)>;
    const Step standby = [](Stage& s) { s.arb->UpdateLnkState(); };
    const Step running = [](Stage& s) { s.arb->SetRunningState(RS_RUNNING); };
    const struct {
        const char* name;
        bool voice, withSerial;
        int db, netOk, serialOk;
        Step step;
        uint32_t word;
    } cases[] = {
        {"standby", false, false, 1, 1, 1, standby, 0x80000104},
        {"standby, voice", true, false, 1, 1, 1, standby, 0x80000304},
        {"standby, voice, serial port", true, true, 1, 1, 1, standby, 0x88000304},
        {"running", false, false, 1, 1, 1, running, 0x800001FB},
        {"running, voice", true, false, 1, 1, 1, running, 0x800003FB},
        {"running, serial talk bad", false, true, 1, 1, 0, running, 0x890001FB},
        {"standby, voice, UDP talk bad", true, false, 1, 0, 1, standby, 0x82000304},
        {"standby, database unreachable", false, false, 0, 1, 1, standby, 0x84000104},
        {"serial flag bad without a serial port", false, false, 1, 1, 0, standby, 0x80000104},
        {"running, everything bad", false, true, 0, 0, 0, running, 0x8F0001FB},
        {"standby, sending flag left bad", false, false, 1, 1, 1, [](Stage& s) { s.arb->SetRealDataSndOK(0); },
         0x90000104},
        {"running, sending bad, no replication manager", false, false, 1, 1, 1,
         [](Stage& s) {
             s.arb->SetRealDataSndOK(0);
             s.arb->SetRunningState(RS_RUNNING);
         },
         0x800001FB},
        {"running, sending bad, nothing sent for 130 s", false, false, 1, 1, 1,
         [](Stage& s) {
             static CReplicationState repl;
             repl.StampSend(s.time->Now() - 130s);
             repl.SetRole(1);
             s.host.repl = &repl;
             s.arb->SetRealDataSndOK(0);
             s.arb->SetRunningState(RS_RUNNING);
         },
         0x900001FB},
        {"standby, receiving bad, nothing received for 130 s", false, false, 1, 1, 1,
         [](Stage& s) {
             static CReplicationState repl;
             repl.StampReceive(s.time->Now() - 130s);
             s.host.repl = &repl;
             s.arb->SetRealDataRcvOK(0);
         },
         0xA0000104},
    };
    for (const auto& c : cases) {
        Stage s(PARALL_NONE, c.withSerial, c.db, c.netOk, c.serialOk);
        s.host.voice = c.voice;
        c.step(s);
        ASSERT_FALSE(s.host.words.empty()) << c.name;
        EXPECT_EQ(s.host.words.back(), c.word) << c.name << std::hex << " got " << s.host.words.back();
        s.host.repl = nullptr;
    }
}

TEST(Arbiter, SimultaneousClaimsAreBothRefusedThenOneWins)
{
    Stage s;
    int claims = 0;
    s.net.acceptClaim = [&](const test::TalkFields&) {
        // The first time the twin's own Running claim crosses ours: it refuses ours.
        if (++claims > 1)
            return true;
        s.net.Request(CParallCmd::kRunning);
        return false;
    };
    s.BecomeRunning();
    EXPECT_EQ(claims, 2);
    ASSERT_EQ(s.net.answersFromUs.size(), 1u);
    EXPECT_EQ(s.net.answersFromUs[0].frame.code(), CParallCmd::kRunning);
    EXPECT_TRUE(s.net.answersFromUs[0].frame.refused()) << "our claim was in flight";
    EXPECT_EQ(s.host.words, std::vector<uint32_t>{0x800001FB});
    EXPECT_EQ(s.host.CountDebug("Claim and to be 'Running' state"), 1u);
    // Two queries agreeing on a standing-by twin came first.
    EXPECT_GE(s.net.Queries(), 2u);
}

TEST(Arbiter, TheTwinsClaimIsRefusedWithin8000msOfTakingTheRole)
{
    Stage s;
    s.BecomeRunning();
    const long since = s.time->Ms();
    s.net.Request(CParallCmd::kRunning, 5000);
    ASSERT_TRUE(s.StepUntil([&] { return s.net.answersFromUs.size() == 1; }, 7000));
    EXPECT_TRUE(s.net.answersFromUs[0].frame.refused());
    EXPECT_EQ(s.net.answersFromUs[0].frame.role(), RS_RUNNING);
    EXPECT_TRUE(s.Running());

    s.net.Request(CParallCmd::kRunning, static_cast<unsigned>(8300 - (s.time->Ms() - since)));
    ASSERT_TRUE(s.StepUntil([&] { return s.net.answersFromUs.size() == 2; }, 5000));
    EXPECT_FALSE(s.net.answersFromUs[1].frame.refused());
    EXPECT_EQ(s.net.answersFromUs[1].frame.role(), RS_STANDBY) << "the answer carries the new role";
    EXPECT_EQ(s.arb->Role(), RS_STANDBY);
    EXPECT_EQ(s.host.CountDebug("应对方请求转为“备用”状态"), 1u);
    EXPECT_EQ(s.host.words.back(), 0x80000104u);
    EXPECT_GE(s.host.svrStops, 1);
}

// Both ran (the talk was cut, then healed) and the twin yields with a StandBy claim: this
// gateway stays Running and announces the address it kept once more, after the twin answers
// as StandBy (it released its copy before answering so). A StandBy gateway that takes the
// role at the twin's request binds the address instead and announces nothing more.
TEST(Arbiter, AfterACollisionTheKeeperAnnouncesTheAddressOnceTheTwinStandsBy)
{
    Stage s;
    s.BecomeRunning();
    s.host.svrOnThis = true;
    s.net.role = RS_RUNNING;
    s.net.Request(CParallCmd::kStandBy);
    ASSERT_TRUE(s.StepUntil([&] { return s.net.answersFromUs.size() == 1; }, 2000));
    EXPECT_FALSE(s.net.answersFromUs[0].frame.refused());
    EXPECT_EQ(s.net.answersFromUs[0].frame.role(), RS_RUNNING);
    // Still answering Running: the twin has not yielded yet.
    const size_t queries = s.net.Queries();
    ASSERT_TRUE(s.StepUntil([&] { return s.net.Queries() == queries + 2; }, 3000));
    EXPECT_EQ(s.host.announcements, 0);
    s.net.role = RS_STANDBY;
    ASSERT_TRUE(s.StepUntil([&] { return s.host.announcements == 1; }, 3000));
    EXPECT_EQ(s.host.CountDebug("Twin yielded, service address announced again"), 1u);
    s.StepUntil([] { return false; }, 20000);
    EXPECT_EQ(s.host.announcements, 1);
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(s.host.svrStops, 0);

    Stage standby;
    standby.net.role = RS_RUNNING;
    standby.net.Request(CParallCmd::kStandBy);
    ASSERT_TRUE(standby.StepUntil([&] { return standby.Running(); }, 2000));
    ASSERT_TRUE(standby.StepUntil([&] { return standby.host.svrStarts == 1; }, 6000));
    standby.net.role = RS_STANDBY;
    standby.StepUntil([] { return false; }, 5000);
    EXPECT_EQ(standby.host.announcements, 0);
}

TEST(Arbiter, HandOverRules)
{
    const struct {
        const char* name;
        ParallWorkMode designation;
        bool svrFault;  // own rating 108 instead of 112
        uint16_t twinHealth;
        long afterMs;  // -1: no hand-over within 150 s
    } cases[] = {
        {"designated standby", PARALL_STANDBY, false, 100, 32000},
        {"twin healthier by more than 3", PARALL_NONE, true, 112, 32000},
        {"twin healthier by 2", PARALL_NONE, true, 110, 120000},
        {"equal ratings", PARALL_NONE, false, 112, -1},
        {"designated running", PARALL_RUNNING, true, 112, -1},
    };
    for (const auto& c : cases) {
        Stage s(c.designation);
        s.host.svrIfFault = c.svrFault;
        s.net.health = c.twinHealth;
        s.BecomeRunning();
        const long since = s.LastWordAt();
        s.StepUntil([&] { return s.arb->Role() == RS_STANDBY; }, 150000);
        const auto claims = s.net.Claims(CParallCmd::kStandBy);
        if (c.afterMs < 0) {
            EXPECT_TRUE(claims.empty()) << c.name;
            EXPECT_TRUE(s.Running()) << c.name;
            continue;
        }
        ASSERT_EQ(claims.size(), 1u) << c.name;
        EXPECT_GE(claims[0].atMs - since, c.afterMs) << c.name;
        EXPECT_LE(claims[0].atMs - since, c.afterMs + 2000) << c.name;
        EXPECT_EQ(s.arb->Role(), RS_STANDBY) << c.name;
        EXPECT_EQ(s.host.words.back(), 0x80000104u) << c.name;
        EXPECT_EQ(s.host.CountDebug("Claim and to be 'StandBy' state"), 1u) << c.name;
    }
}

TEST(Arbiter, ASilentTwinIsTakenOverAfterLimitPlusOneQueries)
{
    Stage s;
    s.net.silent = true;
    ASSERT_TRUE(s.StepUntil([&] { return s.Running(); }, 120000));
    // "switching" 4 gives a limit of 16 during the first 120 s; the 16th silent query gives
    // "lost", the 17th confirms it.
    EXPECT_EQ(s.net.Queries(), 17u);
    ASSERT_EQ(s.host.warnings.size(), 1u);
    EXPECT_EQ(s.host.warnings[0], "对端失联，本机转为“主机”");
    EXPECT_EQ(s.host.releases, 1);
    EXPECT_EQ(s.arb->TwinRole(), RS_PAIRLOST);
    EXPECT_EQ(s.host.words, (std::vector<uint32_t>{0x82000104, 0x820001FB}));
    EXPECT_EQ(s.host.CountDebug("网络对话连续失败1次"), 1u);
    EXPECT_EQ(s.host.CountDebug("网络对话连续失败16次"), 1u);
    EXPECT_EQ(s.host.CountDebug("网络对话确认失败"), 1u);

    // The service address 4 s after the change; a lost address again 8 s after a Running
    // gateway of 16 s finds it missing. (With a silent twin a pass lasts about 1.7 s, and the
    // schedule is looked at once a pass.)
    const long since = s.LastWordAt();
    ASSERT_TRUE(s.StepUntil([&] { return s.host.svrStarts == 1; }, 8000));
    EXPECT_GT(s.time->Ms() - since, 4000);
    EXPECT_LE(s.time->Ms() - since, 4000 + 1800);
    ASSERT_TRUE(s.StepUntil([&] { return s.time->Ms() - since >= 20000; }, 21000));
    s.host.svrOnThis = false;
    const long lost = s.time->Ms();
    ASSERT_TRUE(s.StepUntil([&] { return s.host.svrStarts == 2; }, 13000));
    EXPECT_GT(s.time->Ms() - lost, 8000);
    EXPECT_LE(s.time->Ms() - lost, 8000 + 2 * 1800);
    // Every further confirmation says the role stays, without another release.
    EXPECT_EQ(s.host.warnings.back(), "对端失联，本机保持“主机”");
    EXPECT_EQ(s.host.releases, 1);
    // The guard daemon is checked at most every 2 s, once a pass.
    EXPECT_LE(s.host.guardChecks, s.time->Ms() / 2000 + 1);
    EXPECT_GE(s.host.guardChecks, s.time->Ms() / 4000);
}

TEST(Arbiter, ATwinWhosePortIsClosedIsLostAfterAsManyQueriesEachEndingAtTheRefusal)
{
    Stage s;
    s.net.refuses = true;
    ASSERT_TRUE(s.StepUntil([&] { return s.Running(); }, 120000));
    // The role rule counts as for a silent twin: the 16th refused query gives "lost", the
    // 17th confirms it.
    EXPECT_EQ(s.net.Queries(), 17u);
    ASSERT_EQ(s.host.warnings.size(), 1u);
    EXPECT_EQ(s.host.warnings[0], "对端失联，本机转为“主机”");
    EXPECT_EQ(s.host.releases, 1);
    EXPECT_EQ(s.host.CountDebug("网络对话连续失败16次"), 1u);
    // No query waited out the answer wait: the next one followed at the talk cycle's pace.
    long last = -1;
    for (const ScriptedTwin::Seen& q : s.net.written) {
        if (last >= 0) {
            EXPECT_LT(q.atMs - last, static_cast<long>(CRunningStandBy::kAnswerWaitMs));
        }
        last = q.atMs;
    }

    // Its gateway back: it answers again, and the refusals counted before are forgotten.
    Stage back;
    back.net.refuses = true;
    ASSERT_TRUE(back.StepUntil([&] { return back.net.Queries() == 10; }, 60000));
    back.net.refuses = false;
    back.net.role = RS_RUNNING;
    ASSERT_TRUE(back.StepUntil([&] { return back.net.Queries() == 40; }, 60000));
    EXPECT_EQ(back.arb->Role(), RS_STANDBY);
    EXPECT_EQ(back.arb->TwinRole(), RS_RUNNING);
    EXPECT_TRUE(back.host.warnings.empty());

    // A refusal is about the frames written before it: the next frame starts clean.
    FakeTime time;
    ScriptedTwin twin(time);
    test::ScriptedChannel channel(twin);
    channel.Refuse();
    EXPECT_TRUE(channel.Refused());
    CParallCmd query;
    query.ComposeAck(RS_STANDBY, 112);
    ASSERT_EQ(channel.WriteFrame(&query), 1);
    EXPECT_FALSE(channel.Refused());
}

TEST(Arbiter, ALateSerialAnswerCountsAtTheNextQuery)
{
    Stage s(PARALL_NONE, true);
    s.net.silent = true;
    s.serial.role = RS_RUNNING;
    s.serial.answerDelayMs = 2000;  // after the 1600 ms wait of its own query
    ASSERT_TRUE(s.StepUntil([&] { return s.net.Queries() >= 30; }, 200000));
    EXPECT_EQ(s.arb->Role(), RS_STANDBY);
    EXPECT_EQ(s.arb->TwinRole(), RS_RUNNING);
    EXPECT_NE(s.arb->LinkFlags() & CRunningStandBy::kSerialOk, 0u);
    EXPECT_EQ(s.arb->LinkFlags() & CRunningStandBy::kNetOk, 0u);
    // Only the very first query had no answer to wait for.
    EXPECT_EQ(s.host.CountDebug("串口对话连续失败1次"), 1u);
    EXPECT_EQ(s.host.CountDebug("串口对话连续失败2次"), 0u);
    EXPECT_TRUE(s.host.warnings.empty());
    EXPECT_EQ(s.host.words.back(), 0x8A000104u);
}

TEST(Arbiter, LinkChecksWhileUdpTalkIsBadAndOneReplicationRestartWhenItReturns)
{
    Stage s;
    s.net.role = RS_RUNNING;
    s.net.silent = true;
    s.host.talkIfFault = true;
    s.host.dbOk = false;
    // The pass that finds UDP talk bad also tests the database and the talk interface.
    ASSERT_TRUE(s.StepUntil([&] { return (s.arb->LinkFlags() & CRunningStandBy::kNetOk) == 0; }, 60000));
    EXPECT_EQ(s.arb->GetHealthRating(), 104) << "talk interface and database count off";
    EXPECT_EQ(s.host.words.back(), 0x86000104u);
    EXPECT_EQ(s.host.restarts, 0);

    // The twin answers again before it was lost.
    s.net.silent = false;
    s.host.talkIfFault = false;
    ASSERT_TRUE(s.StepUntil([&] { return (s.arb->LinkFlags() & CRunningStandBy::kNetOk) != 0; }, 10000));
    s.StepUntil([] { return false; }, 20000);
    EXPECT_EQ(s.host.restarts, 1);
    EXPECT_EQ(s.host.CountDebug("网络对话恢复正常"), 1u);
    // The database flag is only tested while UDP talk is bad: it stays as last seen.
    EXPECT_EQ(s.host.words.back(), 0x84000104u);
    EXPECT_EQ(s.arb->Role(), RS_STANDBY);
}

TEST(Arbiter, StopMakesARunningGatewayStandBy)
{
    Stage s;
    s.BecomeRunning();
    s.host.svrOnThis = true;
    EXPECT_EQ(s.arb->Stop(), 1);
    EXPECT_EQ(s.arb->Role(), RS_STANDBY);
    EXPECT_EQ(s.host.words.back(), 0x80000104u);
    EXPECT_FALSE(s.host.svrOnThis);
    EXPECT_EQ(s.host.CountDebug("应对方请求转为“备用”状态"), 1u);
}

// The replication thread reads the role from the shared flag; the arbiter writes it on each
// change and restamps the time the new role watches, so a fresh role starts with a full 120 s.
TEST(Arbiter, TheReplicationRoleFlagFollowsTheRole)
{
    CReplicationState repl;  // outlives the arbiter
    Stage s;
    repl.StampSend(s.time->Now() - 300s);
    repl.StampReceive(s.time->Now() - 300s);
    s.host.repl = &repl;
    s.BecomeRunning();
    EXPECT_EQ(repl.Role(), 1u);
    const auto sendStamp = repl.LastSend();
    EXPECT_GT(sendStamp, s.time->Now() - 10s);
    EXPECT_LT(repl.LastReceive(), s.time->Now() - 300s);
    EXPECT_EQ(s.arb->Stop(), 1);
    EXPECT_EQ(repl.Role(), 0u);
    EXPECT_EQ(repl.LastReceive(), s.time->Now());
    EXPECT_EQ(repl.LastSend(), sendStamp);
}

TEST(Arbiter, DeletingAnArbiterWhoseThreadRunsEndsTheThreadFirst)
{
    Stage s;
    ASSERT_EQ(s.arb->Start(), 1);
    EXPECT_TRUE(s.arb->Scanning());
    std::this_thread::sleep_for(50ms);
    s.arb.reset();  // a joinable thread destroyed would end the process here
    SUCCEED();
}

}  // namespace
}  // namespace twinsync
