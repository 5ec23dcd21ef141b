// Event spreading without the database: cause translation, which events an outcome holds,
// and the state machine on an injected clock (hold and settle times, drop while the cause
// holds), driven cycle by cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "corehub/evt_spread_case.h"
#include "corehub/evt_spread_mng.h"

namespace {

// Equipment and point states, a clock and the events passed on, all under the test's hand.
struct World {
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> equip;
    std::map<std::tuple<char, uint32_t, uint32_t, uint32_t>, int> points;
    int64_t now = 1000;
    struct Passed {
        std::string identify;
        std::string type;  // the source's type, "-" without one
        int64_t at;
    };
    std::vector<Passed> passed;

    SpreadSeams Seams()
    {
        SpreadSeams s;
        s.equipStatus = [this](uint32_t a, uint32_t b) {
            auto it = equip.find({a, b});
            return it == equip.end() ? uint8_t(0x08) : it->second;
        };
        s.ycStatus = [this](uint32_t a, uint32_t b, uint32_t c) { return Point('C', a, b, c); };
        s.yxStatus = [this](uint32_t a, uint32_t b, uint32_t c) { return Point('X', a, b, c); };
        s.nowMs = [this] { return now; };
        s.passOn = [this](const CMonitorPoint* p, const CEventItem* e) {
            passed.push_back({e->identify, p ? p->GetType() : "-", now});
        };
        return s;
    }
    int Point(char kind, uint32_t a, uint32_t b, uint32_t c)
    {
        auto it = points.find({kind, a, b, c});
        return it == points.end() ? 256 : it->second;
    }
};

CEventItem Event(const std::string& identify)
{
    CEventItem e;
    e.identify = identify;
    return e;
}

// Runs the 800 ms cycle until the clock reaches `until`.
void RunUntil(CEvtSpreadMng& mng, World& w, int64_t until)
{
    while (w.now + 800 <= until) {
        w.now += 800;
        mng.Cycle();
    }
}

TEST(EvtSpreadCause, TranslatesTermsAndConnectors)
{
    struct Case {
        const char* cause;
        const char* expression;
    } cases[] = {
        {"X(1,5,2) and not E(1,7,0)", "XA(1,5,2) && (EA(1,7)==0)"},
        {"e(1,7,0)", "EA(1,7)"},
        {"s(2,3,9) or not c(1,2,3)", "SA(2,3) || (CA(1,2,3)==0)"},
        {"C(1,2,3) && X(1,2,4) || E(1,9,0)", "CA(1,2,3) && XA(1,2,4) || EA(1,9)"},
        {"C(1,2,3)and X(1,2,4)or S(1,4,0)", "CA(1,2,3) && XA(1,2,4) || SA(1,4)"},
        {"X(1,5,2) X(1,5,3)", "XA(1,5,2)"},         // no connector: left out
        {"not X(1,5,2)", "XA(1,5,2)"},              // whatever precedes the first term
        {"A(1,2,3) or Q(1,2)", ""},                 // no usable term
        {"X(1,5) and E(1,7,0)", "EA(1,7)"},         // all three numbers are required
    };
    for (const Case& c : cases) {
        std::string expr;
        ASSERT_TRUE(TranslateCause(c.cause, expr));
        EXPECT_EQ(expr, c.expression) << c.cause;
    }
}

TEST(EvtSpreadCause, CasesEvaluateLiveStates)
{
    World w;
    CEvtSpreadMng mng(w.Seams());
    ASSERT_TRUE(mng.AddCase(1, "link", "X(1,5,2) and not E(1,7,0)", "C(1,9,1)"));
    CEvtSpreadBase* item = mng.YCItems().GetYC(1, 9, 1);
    ASSERT_NE(item, nullptr);

    struct Step {
        int yx;       // status word of X(1,5,2)
        uint8_t eq7;  // status byte of equipment 7
        bool holds;
    } steps[] = {
        {0x400, 0x00, true},
        {0x400, 0x20, false},  // "and not" the communication failure
        {0x000, 0x00, false},
        {0x401, 0x48, true},   // other bits do not matter
    };
    for (const Step& s : steps) {
        w.points[{'X', 1, 5, 2}] = s.yx;
        w.equip[{1, 7}] = s.eq7;
        mng.LoopExec();
        EXPECT_EQ(item->BeTmpStatSignal(), s.holds) << s.yx << " " << int(s.eq7);
        item->ResetTmpStat();
    }
}

TEST(EvtSpreadCause, CauseWithoutUsableTermIsKeptButNeverHolds)
{
    World w;
    CEvtSpreadMng mng(w.Seams());
    ASSERT_TRUE(mng.AddCase(1, "none", "A(1,7,1)", "X(1,7,1)"));
    EXPECT_EQ(mng.CaseCount(), 1u);
    w.points[{'X', 1, 7, 1}] = 0x400;
    mng.LoopExec();
    EXPECT_FALSE(mng.YXItems().GetYX(1, 7, 1)->BeTmpStatSignal());
}

TEST(EvtSpreadHolding, OutcomeTermsDecideWhichEventsAreHeld)
{
    World w;
    CEvtSpreadMng mng(w.Seams());
    // Listed out of order; S and E of equipment 4 share one item.
    ASSERT_TRUE(mng.AddCase(1, "a", "E(1,1,0)", "C(1,9,3);C(1,2,1) S(1,4,0)"));
    ASSERT_TRUE(mng.AddCase(2, "b", "E(1,1,0)", "X(1,4,2);E(1,4,0);x(1,2,1)"));
    EXPECT_EQ(mng.EquipItems().Count(), 1u);
    EXPECT_EQ(mng.YCItems().Count(), 2u);

    struct Case {
        const char* type;
        uint32_t equip;
        uint32_t no;
        int held;
    } cases[] = {
        {"C", 9, 3, 1}, {"C", 2, 1, 1}, {"X", 2, 1, 1},
        {"C", 2, 2, 0},                 // equipment 2 has no S term
        {"C", 4, 7, 1}, {"X", 4, 5, 1}, // S: points of equipment 4 without their own item
        {"X", 4, 2, 1},                 // its own item
        {"E", 4, 0, 1},                 // E: the equipment's own events
        {"E", 9, 0, 0}, {"S", 1, 0, 0}, {"", 4, 0, 0},
    };
    for (const Case& c : cases) {
        const CMonitorPoint point(c.type, 1, c.equip, c.no);
        const CEventItem e = Event("X1_" + std::to_string(c.equip) + "_" + std::to_string(c.no));
        EXPECT_EQ(mng.AddEvent(&point, &e), c.held) << c.type << c.equip << "_" << c.no;
    }
    const CEventItem e = Event("E1_4");
    EXPECT_EQ(mng.AddEvent(nullptr, &e), 0);
    EXPECT_EQ(mng.AddEvtItem('Q', 1, 2, 3), nullptr);
}

TEST(EvtSpreadHolding, EquipmentItemWithOnlyTheETermHoldsNoPointEvents)
{
    World w;
    CEvtSpreadMng mng(w.Seams());
    ASSERT_TRUE(mng.AddCase(1, "a", "E(1,1,0)", "E(1,4,0)"));
    const CEventItem e = Event("X1_4_1");
    const CMonitorPoint yx("X", 1, 4, 1);
    const CMonitorPoint eq("E", 1, 4, 0);
    EXPECT_EQ(mng.AddEvent(&yx, &e), 0);
    EXPECT_EQ(mng.AddEvent(&eq, &e), 1);
}

// Cause E(1,7,0), outcome X(1,7,1);X(1,7,2).
class EvtSpreadScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        mng = std::make_unique<CEvtSpreadMng>(w.Seams());
        ASSERT_TRUE(mng->AddCase(1, "comm", "E(1,7,0)", "X(1,7,1);X(1,7,2)"));
    }
    void Raise(uint32_t yx)
    {
        const CEventItem e = Event("X1_7_" + std::to_string(yx));
        const CMonitorPoint point("X", 1, 7, yx);
        ASSERT_EQ(mng->AddEvent(&point, &e), 1);
    }
    World w;
    std::unique_ptr<CEvtSpreadMng> mng;
};

TEST_F(EvtSpreadScenario, AlarmWithoutTheCauseIsPassedOnAfterTheHoldTime)
{
    const int64_t raised = w.now;
    Raise(1);
    RunUntil(*mng, w, raised + 3999);
    EXPECT_TRUE(w.passed.empty());
    RunUntil(*mng, w, raised + 5000);
    ASSERT_EQ(w.passed.size(), 1u);
    EXPECT_EQ(w.passed[0].identify, "X1_7_1");
    EXPECT_EQ(w.passed[0].type, "X");  // with its source, so it is stored
    EXPECT_GE(w.passed[0].at - raised, 4000);
    EXPECT_LT(w.passed[0].at - raised, 4800);
}

TEST_F(EvtSpreadScenario, AlarmAfterTheCommunicationFailureIsDropped)
{
    w.equip[{1, 7}] = 0x20;  // communication fails
    w.now += 1000;
    Raise(1);
    RunUntil(*mng, w, w.now + 20000);
    EXPECT_TRUE(w.passed.empty());
    EXPECT_EQ(mng->YXItems().GetYX(1, 7, 1)->HeldCount(), 0u);
}

TEST_F(EvtSpreadScenario, SettleTimeAfterTheCauseEnds)
{
    w.equip[{1, 7}] = 0x20;
    RunUntil(*mng, w, w.now + 1600);
    CEvtSpreadBase* item = mng->YXItems().GetYX(1, 7, 2);
    ASSERT_TRUE(item->BeStatSignal());

    w.equip[{1, 7}] = 0;  // communication back
    mng->Cycle();
    const int64_t fallAt = w.now;
    EXPECT_TRUE(item->BeDesNonSignal());
    Raise(2);  // still inside the settle time: dropped at the next cycle
    mng->Cycle();
    EXPECT_EQ(item->HeldCount(), 0u);

    RunUntil(*mng, w, fallAt + 3200);
    Raise(2);  // raised shortly before the fall completes
    const int64_t raised = w.now;
    RunUntil(*mng, w, fallAt + 4000);
    EXPECT_TRUE(item->BeStatNonSignal());
    EXPECT_TRUE(w.passed.empty());  // held less than 4000 ms: passed on later
    RunUntil(*mng, w, raised + 4800);
    ASSERT_EQ(w.passed.size(), 1u);
    EXPECT_GE(w.passed[0].at - raised, 4000);
}

TEST_F(EvtSpreadScenario, PendingFallCompletesEvenWhenTheCauseReturns)
{
    w.equip[{1, 7}] = 0x20;
    mng->Cycle();
    CEvtSpreadBase* item = mng->YXItems().GetYX(1, 7, 1);
    w.equip[{1, 7}] = 0;
    mng->Cycle();  // fall pending
    w.equip[{1, 7}] = 0x20;
    RunUntil(*mng, w, w.now + 4000);
    EXPECT_TRUE(item->BeStatNonSignal());  // one cycle in non-signal
    mng->Cycle();
    EXPECT_TRUE(item->BeStatSignal());
}

TEST_F(EvtSpreadScenario, DeletingTheManagerPassesOnEverythingHeld)
{
    w.equip[{1, 7}] = 0x20;
    mng->Cycle();  // signal: new events would be dropped at the next cycle
    Raise(1);
    Raise(2);
    mng.reset();
    ASSERT_EQ(w.passed.size(), 2u);
    EXPECT_NE(w.passed[0].identify, w.passed[1].identify);
}

TEST(EvtSpreadThread, CyclesOnItsOwnThreadUntilStopped)
{
    World w;
    std::atomic<int> reads{0};
    SpreadSeams seams = w.Seams();
    seams.cycleMs = 5;
    seams.equipStatus = [&reads](uint32_t, uint32_t) {
        ++reads;
        return uint8_t(0);
    };
    CEvtSpreadMng mng(seams);
    ASSERT_TRUE(mng.AddCase(1, "a", "E(1,7,0)", "X(1,7,1)"));
    mng.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reads < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mng.Stop();
    EXPECT_GE(reads.load(), 3);
}

}  // namespace
