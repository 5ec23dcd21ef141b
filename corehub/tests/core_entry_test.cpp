// The core's entry and lifecycle without a database: Dispatch's answers, the database wait
// against a scripted pool and clock, and what a release leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/work_mode.h"
#include "kel/boundary.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

// These do nothing; only their addresses matter, compared with the callbacks Dispatch stores.
int RecordEvent(const char*, unsigned)
{
    return 0;
}
void RecordExit() {}

class CoreDispatch : public ::testing::Test {
protected:
    // The two globals are reset so that a callback stored by one test is not seen by the next.
    void TearDown() override
    {
        fpEventCallBack = nullptr;
        fpSignalExit = nullptr;
    }
};

// Codes 1 to 4 write the address of a lifecycle function into rec.data and return 0. Codes 120 and
// 121 instead take rec.data as the event callback and the exit signal.
TEST_F(CoreDispatch, HandsOutTheLifecycleAndTakesTheCallbacks)
{
    struct Fetch {
        uint64_t code;
        uint64_t fn;
    };
    const Fetch fetches[] = {
        {1, reinterpret_cast<uint64_t>(&InitCoreHub)},
        {2, reinterpret_cast<uint64_t>(&StartService)},
        {3, reinterpret_cast<uint64_t>(&StopService)},
        {4, reinterpret_cast<uint64_t>(&ReleaseAll)},
    };
    for (const Fetch& f : fetches) {
        DispatchRecord rec{0, f.code, 0};
        EXPECT_EQ(Dispatch(&rec), 0);
        EXPECT_EQ(rec.data, f.fn) << f.code;
    }

    DispatchRecord event{0, 120, reinterpret_cast<uint64_t>(&RecordEvent)};
    DispatchRecord exit{0, 121, reinterpret_cast<uint64_t>(&RecordExit)};
    EXPECT_EQ(Dispatch(&event), 0);
    EXPECT_EQ(Dispatch(&exit), 0);
    EXPECT_EQ(fpEventCallBack, &RecordEvent);
    EXPECT_EQ(fpSignalExit, &RecordExit);
}

// A null record or a first field other than 0 returns -1 and stores nothing. Kind 0 with an
// unknown code returns 0 and leaves data untouched.
TEST_F(CoreDispatch, RefusesANullRecordAndOtherKindsAndIgnoresUnknownCodes)
{
    EXPECT_EQ(Dispatch(nullptr), -1);

    for (int32_t kind : {1, 2, -1}) {
        DispatchRecord rec{kind, 120, reinterpret_cast<uint64_t>(&RecordEvent)};
        EXPECT_EQ(Dispatch(&rec), -1) << kind;
        EXPECT_EQ(fpEventCallBack, nullptr) << kind;
    }
    for (uint64_t code : {0ull, 5ull, 7ull, 119ull, 122ull}) {
        DispatchRecord rec{0, code, 0x1234};
        EXPECT_EQ(Dispatch(&rec), 0) << code;
        EXPECT_EQ(rec.data, 0x1234u) << code;
    }
    EXPECT_EQ(fpEventCallBack, nullptr);
    EXPECT_EQ(fpSignalExit, nullptr);
}

// A pool that never (or only at attempt `connectsAt`) gives a connection, on a clock that
// advances `attemptTakes` per attempt plus whatever is slept.
struct ScriptedWait {
    // -1 never matches, because attempts starts at 0 and only grows, so the pool never connects.
    int connectsAt = -1;
    std::chrono::milliseconds attemptTakes{0};
    std::chrono::steady_clock::time_point clock{};
    int attempts = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::pair<std::string, std::string>> raised;

    // Every duration WaitForDatabase sees comes from this fake clock: each attempt adds
    // attemptTakes and each sleep adds its own length.
    DatabaseWait seams()
    {
        DatabaseWait w;
        w.connect = [this](std::string& driver) {
            clock += attemptTakes;
            // The comparison uses the count before the increment, so connectsAt = 4 makes the
            // fifth attempt succeed.
            if (attempts++ == connectsAt) {
                driver = "MariaDB";
                return true;
            }
            return false;
        };
        w.now = [this] { return clock; };
        w.sleep = [this](std::chrono::milliseconds ms) {
            sleeps.push_back(ms);
            clock += ms;
        };
        w.raise = [this](const std::string& id, const std::string& text) { raised.emplace_back(id, text); };
        return w;
    }
};

// The station number goes into the id prefix "S1_". After the waiting events numbered 0 to 29, the
// 31st event carries the failure text under id S1_CONN_30.
TEST(DatabaseWaitTest, GivesUpAfterTheThirtiethWaitingEvent)
{
    ScriptedWait w;
    EXPECT_FALSE(WaitForDatabase(1, w.seams()));

    ASSERT_EQ(w.raised.size(), 31u);
    for (unsigned n = 0; n < 30; ++n) {
        EXPECT_EQ(w.raised[n].first, "S1_CONN_" + std::to_string(n));
        EXPECT_EQ(w.raised[n].second, "waiting connection " + std::to_string(n));
    }
    EXPECT_EQ(w.raised[30].first, "S1_CONN_30");
    EXPECT_EQ(w.raised[30].second,
              "数据库连接失败，请检查数据库驱动是否已安装，数据库服务是否已安装并启动，数据库(tivra)是否已安装");
    // 500 ms between attempts, no event faster than one a second: two attempts per event,
    // and no sleep after the attempt that raised the 30th.
    EXPECT_EQ(w.attempts, 61);
    EXPECT_EQ(w.sleeps.size(), 60u);
    for (auto ms : w.sleeps)
        EXPECT_EQ(ms, 500ms);
}

// Each attempt moves the clock 8000 ms, past the one-second spacing, so attempts 0 to 3 each raise
// an event, S2_CONN_0 to S2_CONN_3. Attempt 4 connects.
TEST(DatabaseWaitTest, SlowAttemptsRaiseOneEventEach)
{
    ScriptedWait w;
    w.attemptTakes = 8000ms;  // the pool's full time-out every time
    w.connectsAt = 4;
    EXPECT_TRUE(WaitForDatabase(2, w.seams()));
    ASSERT_EQ(w.raised.size(), 4u);
    EXPECT_EQ(w.raised.back().first, "S2_CONN_3");
    EXPECT_EQ(w.sleeps.back(), 800ms) << "a pause after the connection came";
}

// A connection on the first attempt raises nothing, and the only sleep is the 800 ms pause.
TEST(DatabaseWaitTest, AnImmediateConnectionRaisesNothing)
{
    ScriptedWait w;
    w.connectsAt = 0;
    EXPECT_TRUE(WaitForDatabase(1, w.seams()));
    EXPECT_TRUE(w.raised.empty());
    EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>{800ms});
}

// ReleaseAll clears pGlbWorkMode, so the next GetWorkMode builds a new object with its starting
// word and slot numbers.
TEST(CoreLifecycle, ReleaseDropsTheWorkModeAndTheNextOneStartsFresh)
{
    CWorkMode* mode = GetWorkMode();
    mode->InitWorkMode();
    EXPECT_EQ(GetWorkMode(), mode);
    EXPECT_EQ(ReleaseAll(), 0);
    EXPECT_EQ(pGlbWorkMode.load(), nullptr);
    EXPECT_EQ(ReleaseAll(), 0) << "a second release finds nothing";

    CWorkMode* fresh = GetWorkMode();
    EXPECT_EQ(fresh->GetWorkMode(), 507u);
    EXPECT_EQ(fresh->SlotNumber(CWorkMode::kPairDbFail), 0u);
}

}  // namespace

namespace {

// With --defined-only and --format=just-symbols, nm prints one defined dynamic symbol per line, so
// the output must be exactly "Dispatch\n".
TEST(CoreExports, DispatchIsTheOnlyNameTheLibraryExports)
{
    kel::test::ProcessResult nm = kel::test::runProcess(
        {"nm", "-D", "--defined-only", "--format=just-symbols", std::string(KEL_BIN_DIR) + "/libcorehub.so"});
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    EXPECT_EQ(nm.out, "Dispatch\n");
}

}  // namespace
