// The background wait for a database that did not answer a load, with its outside world as
// seams: one log line when it starts and one when the database answers, however many tries;
// the load runs once the database is there and is tried again while it must wait; nothing is
// loaded when a reload command got there first; the worker ends by itself once done; a Start
// while the worker runs keeps it going (never joining it), and a new wait logs anew.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/database_return.h"
#include "testsupport.h"

using namespace kel::test;
using Load = CDatabaseReturn::Load;

namespace {

struct ReturnWorld {
    std::mutex lock;
    int refusals = 0;  // connection attempts still to fail
    std::vector<Load> loads;  // answers of the next loads, in order (Done once they run out)
    bool loadedElsewhere = false;
    std::atomic<int> connects{0};
    std::atomic<int> loadCalls{0};
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    CDatabaseReturn::Seams Seams()
    {
        CDatabaseReturn::Seams s;
        s.connect = [this] {
            std::lock_guard<std::mutex> l(lock);
            ++connects;
            now += std::chrono::seconds(10);
            return refusals-- <= 0;
        };
        s.loaded = [this] {
            std::lock_guard<std::mutex> l(lock);
            return loadedElsewhere;
        };
        s.load = [this] {
            std::lock_guard<std::mutex> l(lock);
            ++loadCalls;
            if (loads.empty())
                return Load::Done;
            Load next = loads.front();
            loads.erase(loads.begin());
            return next;
        };
        s.log = [this](const std::string& text) {
            std::lock_guard<std::mutex> l(lock);
            lines.push_back(text);
        };
        s.now = [this] {
            std::lock_guard<std::mutex> l(lock);
            return now;
        };
        return s;
    }
};

TEST(DatabaseReturn, LogsOnceEachWayAndLoadsOnceTheDatabaseAnswers)
{
    ReturnWorld world;
    world.refusals = 3;
    world.loads = {Load::Later};  // a reload of the operator's holds the loading mark
    CDatabaseReturn back(std::chrono::hours(1), "the configuration", world.Seams());
    back.Start();
    back.Stop();
    ASSERT_EQ(world.lines.size(), 1u);
    EXPECT_EQ(world.lines[0], "no database yet: trying again every 3600 s in the background; the configuration "
                              "loads once it is there");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(back.Pass());
    EXPECT_EQ(world.loadCalls, 0);
    EXPECT_EQ(world.lines.size(), 1u) << "no line per try";

    EXPECT_FALSE(back.Pass()) << "the load must wait";
    EXPECT_TRUE(back.Pass());
    EXPECT_EQ(world.loadCalls, 2);
    ASSERT_EQ(world.lines.size(), 2u);
    EXPECT_EQ(world.lines[1], "the database answers after 40 s of trying in the background: loading the configuration");
}

TEST(DatabaseReturn, NothingIsLoadedWhenAReloadCommandGotThereFirst)
{
    ReturnWorld world;
    world.loadedElsewhere = true;
    CDatabaseReturn back(std::chrono::hours(1), "the configuration", world.Seams());
    EXPECT_TRUE(back.Pass());
    EXPECT_EQ(world.connects, 0);
    EXPECT_EQ(world.loadCalls, 0);
}

TEST(DatabaseReturn, TheWorkerTriesEveryPeriodAndEndsOnceLoaded)
{
    ReturnWorld world;
    world.refusals = 2;
    CDatabaseReturn back(std::chrono::milliseconds(5), "the configuration", world.Seams());
    back.Start();
    EXPECT_TRUE(waitFor([&] { return world.loadCalls == 1; }, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(world.connects, 3) << "no try after the load";
    EXPECT_EQ(world.loadCalls, 1);
    back.Stop();
}

TEST(DatabaseReturn, AStartWhileTheWorkerRunsKeepsItGoingAndANewWaitLogsAnew)
{
    ReturnWorld world;
    std::atomic<bool> inLoad{false};
    std::atomic<bool> release{false};
    CDatabaseReturn::Seams seams = world.Seams();
    const auto plain = seams.load;
    // The first load holds the worker inside its pass, as a reload waiting for a lock would.
    seams.load = [&] {
        if (world.loadCalls == 0) {
            inLoad = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
        }
        return plain();
    };
    CDatabaseReturn back(std::chrono::milliseconds(5), "the processor \"网页服务\"", seams);
    back.Start();
    ASSERT_TRUE(waitFor([&] { return inLoad.load(); }, 5s));
    back.Start();  // a load that found no database again, from a thread that must not wait
    release = true;
    EXPECT_TRUE(waitFor([&] { return world.loadCalls == 2; }, 5s)) << "the worker went on for the new wait";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(world.loadCalls, 2);
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> l(world.lock);
        lines = world.lines;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "no database yet: trying again every 1 s in the background; the processor \"网页服务\" "
                        "loads once it is there");
    EXPECT_EQ(lines[1].rfind("the database answers after ", 0), 0u);
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(lines[3].rfind("the database answers after ", 0), 0u);
    EXPECT_NE(lines[3].find("loading the processor \"网页服务\""), std::string::npos);

    back.Start();  // the worker had ended: a new one
    EXPECT_TRUE(waitFor([&] { return world.loadCalls == 3; }, 5s));
    back.Stop();
}

TEST(DatabaseReturn, WithoutASettingItTriesEveryTenSeconds)
{
    EXPECT_EQ(CDatabaseReturn::ConfiguredPeriod(), std::chrono::seconds(10));
}

}  // namespace
