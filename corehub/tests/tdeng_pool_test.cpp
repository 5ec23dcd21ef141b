// The TDengine pool on the stand-in client: at most four busy connections and one waiter woken
// per hand-back, the database created only by a connection made while none is busy (with a
// KEEP the server accepts), failed asynchronous statements closing their connection, the
// login taken from the settings, and a dead server.
#include "corehub/datarec/tdeng_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/thread_sync.h"
#include "tdeng_test_support.h"

using namespace tdengtest;

TEST(TdengPool, FourBusyAtMostAndAHandBackWakesOneWaiter)
{
    auto pool = MakePool("drp_limit");
    std::vector<TAOS*> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(pool->getConnection(1000));
        ASSERT_NE(held.back(), nullptr);
    }
    // With four connections busy, a 50 ms wait gives up and returns null, so four is the cap.
    EXPECT_EQ(pool->getConnection(50), nullptr);

    std::atomic<int> got{0};
    std::vector<TAOS*> taken(2, nullptr);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            taken[i] = pool->getConnection(10000);
            ++got;
        });
    // The pause lets both waiters reach their blocking wait before the first hand-back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pool->releaseConnection(held[0], true);
    ASSERT_TRUE(kel::test::waitFor([&] { return got.load() == 1; }, std::chrono::seconds(5)));
    // The extra 100 ms gives a wrongly woken second waiter time to show up in got.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(got.load(), 1);  // the other one still waits
    pool->releaseConnection(held[1], true);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(got.load(), 2);
    // Four are busy again: held[2], held[3] and the two connections the waiters took.
    EXPECT_EQ(pool->busyCount(), 4u);

    // A connection the pool never handed out changes nothing.
    int foreign = 0;
    // Both a pointer the pool never issued and null are ignored, so neither the busy nor the idle
    // count moves.
    pool->releaseConnection(&foreign, true);
    pool->releaseConnection(nullptr, true);
    EXPECT_EQ(pool->busyCount(), 4u);
    EXPECT_EQ(pool->idleCount(), 0u);
    for (TAOS* c : {held[2], held[3], taken[0], taken[1]})
        pool->releaseConnection(c, true);
    // Connections released with true go back to idle, so all four stand ready.
    EXPECT_EQ(pool->idleCount(), 4u);
}

TEST(TdengPool, OnlyAConnectionMadeWhileNoneIsBusyCreatesTheDatabase)
{
    Trace trace;
    auto pool = MakePool("drp_create", 400);
    TAOS* a = pool->getConnection(1000);
    TAOS* b = pool->getConnection(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Only one CREATE DATABASE is sent even though two connections were made, because b was made
    // while a was busy; every connection still sends its own USE.
    EXPECT_EQ(trace.starting("CREATE DATABASE"),
              (std::vector<std::string>{"CREATE DATABASE IF NOT EXISTS drp_create VGROUPS 10 KEEP 400 "
                                        "DURATION 10 BUFFER 16 WAL_LEVEL 1"}));
    EXPECT_EQ(trace.starting("USE").size(), 2u);
    pool->releaseConnection(a, true);
    pool->releaseConnection(b, true);
}

TEST(TdengPool, RetentionBelowThreeDurationsStillCreatesTheDatabase)
{
    // KEEP is clamped to the range 30 to 365000: 10 and -5 become 30, 10000000 becomes 365000, and
    // 400 passes unchanged.
    EXPECT_EQ(TdengKeepDays(400), 400u);
    EXPECT_EQ(TdengKeepDays(10), 30u);
    EXPECT_EQ(TdengKeepDays(-5), 30u);
    EXPECT_EQ(TdengKeepDays(10000000), 365000u);

    Trace trace;
    auto pool = MakePool("drp_shortkeep", 7);
    TAOS* c = pool->getConnection(1000);
    ASSERT_NE(c, nullptr);
    // A requested 7 days is raised to 30, three times the DURATION of 10.
    EXPECT_NE(trace.starting("CREATE DATABASE").at(0).find(" KEEP 30 "), std::string::npos);
    pool->releaseConnection(c, true);
}

TEST(TdengPool, AFailedAsynchronousStatementClosesItsConnection)
{
    auto pool = MakePool("drp_async");
    auto latch = std::make_shared<CountLatch>(0);
    SendAsync(pool, pool->getConnection(1000), "INSERT INTO no_such_table VALUES (now, 1)", latch);
    ASSERT_TRUE(AwaitLatch(*latch, std::chrono::seconds(10)));
    // The failed insert closed its connection instead of returning it, so the pool holds none at
    // all.
    EXPECT_EQ(pool->busyCount(), 0u);
    EXPECT_EQ(pool->idleCount(), 0u);

    SendAsync(pool, pool->getConnection(1000), "SHOW STABLES", latch);
    ASSERT_TRUE(AwaitLatch(*latch, std::chrono::seconds(10)));
    EXPECT_EQ(pool->busyCount(), 0u);
    // A statement that succeeds hands its connection back to idle.
    EXPECT_EQ(pool->idleCount(), 1u);
}

TEST(TdengPool, TheLoginComesFromTheSettings)
{
    EnvVar user("TAOSMEM_USER", "historian");
    EnvVar password("TAOSMEM_PASSWORD", "not-the-default");
    // The pool's login matches the one set in the environment, so the server accepts it.
    auto right = MakePool("drp_login", 400, "historian", "not-the-default");
    TAOS* c = right->getConnection(1000);
    EXPECT_NE(c, nullptr);
    right->releaseConnection(c, true);

    auto builtIn = MakePool("drp_login");
    // A pool with its built-in login is refused by the same server and gets no connection.
    EXPECT_EQ(builtIn->getConnection(1000), nullptr);
}

TEST(TdengPool, ADeadServerGivesNoConnection)
{
    // This variable makes every connect attempt fail, so nothing ends up busy.
    EnvVar dead("TAOSMEM_FAIL_CONNECT", "1");
    auto pool = MakePool("drp_dead");
    EXPECT_EQ(pool->getConnection(1000), nullptr);
    EXPECT_EQ(pool->busyCount(), 0u);
}
