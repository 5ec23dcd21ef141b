// The real-time manager's cycle with a hand-moved clock and a recording stand-in for the
// session manager: the session tasks run at the first turn that finds more than 4000 ms passed
// since their last run, so with a 2000 ms cycle about every second turn.
#include <gtest/gtest.h>

#include "real_time_mng.h"
#include "web_test_support.h"
#include "webface_app.h"

namespace webface {
namespace {

using namespace webface::test;
using namespace std::chrono_literals;

TEST(RealTimeCycle, SessionTasksRunOnceMoreThan4000MsHavePassed)
{
    FakeClock clock;
    auto host = MakeInProcessHost();
    CRealTimeMng mng(*webApp());
    ASSERT_EQ(mng.GetCycMs(), 2000u);
    auto sessions = std::make_unique<RecordingSessions>();
    RecordingSessions* seen = sessions.get();
    mng.SetSessions(std::move(sessions));

    const CWebClock::time_point start = clock.SteadyNow();
    CRealTimeMng::CycleTimers timers{start, start};
    // Each turn: the 2000 ms wait plus 5 ms of work.
    const int expected[] = {0, 1, 1, 2, 2, 3};
    for (int turn = 0; turn < 6; ++turn) {
        clock.advance(2005ms);
        mng.CycleTurn(timers);
        EXPECT_EQ(seen->verified(), expected[turn]) << turn;
        EXPECT_EQ(seen->cleared(), expected[turn]) << turn;
    }

    // Exactly 4000 ms is not more than 4000 ms.
    timers = {clock.SteadyNow(), clock.SteadyNow()};
    clock.advance(4000ms);
    mng.CycleTurn(timers);
    EXPECT_EQ(seen->verified(), 3);
    clock.advance(1ms);
    mng.CycleTurn(timers);
    EXPECT_EQ(seen->verified(), 4);
}

}  // namespace
}  // namespace webface
