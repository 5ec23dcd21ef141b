// The worker pattern's primitives and the task queue. Timing is only ever bounded from one
// side (a wait that must not end early, or a wait that must end at once within a generous
// limit), so a slow machine cannot fail these.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "common/dispatch_queue.h"
#include "common/thread_sync.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WaitableCondition, TimesOutWhileFalseAndStaysTrueOnceSet)
{
    WaitableCondition c;
    auto start = Clock::now();
    // Only the lower bound is checked: a false wait must last at least the full 50 ms.
    EXPECT_FALSE(c.timedWaitUntilTrue(50));
    EXPECT_GE(Clock::now() - start, milliseconds(50));
    c.set(true);
    start = Clock::now();
    // Both waits must return at once, because waiting never resets the flag. The 30 s limit is far
    // below the 60 s timeout.
    EXPECT_TRUE(c.timedWaitUntilTrue(60000));
    EXPECT_TRUE(c.timedWaitUntilTrue(60000));
    EXPECT_LT(Clock::now() - start, milliseconds(30000));
    c.set(false);
    EXPECT_FALSE(c.isTrue());
}

TEST(WaitableCondition, SetFromAnotherThreadWakesTheWaiter)
{
    WaitableCondition c;
    std::thread setter([&] {
        // The short sleep lets the main thread start waiting before the flag is set, so the
        // wake-up path is what gets tested.
        std::this_thread::sleep_for(milliseconds(20));
        c.set(true);
    });
    EXPECT_TRUE(c.timedWaitUntilTrue(60000));
    setter.join();
}

// An owner on the timed-worker pattern: one pass per tick until stopped.
struct Ticker {
    CThreadSync<Ticker> sync{this};
    std::thread* thread = nullptr;
    std::atomic<int> passes{0};
    std::atomic<int> running{0};

    // arg is the address of sync, as StartWorkerThread passes it. Each waitSignal(1) times out
    // with false after about 1 ms while no stop is signalled, so one pass is counted per tick.
    static unsigned Run(void* arg)
    {
        auto* sync = static_cast<CThreadSync<Ticker>*>(arg);
        Ticker* self = sync->instance();
        ++self->running;
        while (!sync->waitSignal(1))
            ++self->passes;
        --self->running;
        return 0;
    }
    bool Start()
    {
        // Stopping first joins any earlier thread, so no thread pointer is leaked or overwritten.
        Stop();
        return StartWorkerThread(thread, sync, &Ticker::Run);
    }
    bool Stop() { return StopWorkerThread(thread, sync); }
    ~Ticker() { Stop(); }
};

TEST(ThreadSync, StartStopCyclesLeaveOneThreadAndAClearSignal)
{
    Ticker t;
    EXPECT_TRUE(t.Stop());  // never started: only clears the signal
    EXPECT_FALSE(t.sync.isSignal());
    for (int i = 0; i < 200; ++i) {
        t.Start();
        t.Start();  // stops the first before starting again
        // Each Start joins the previous worker before launching the next, so at most one Run is
        // inside its loop.
        EXPECT_LE(t.running.load(), 1);
    }
    // The test waits for a few passes so the last worker has really run before it is stopped.
    while (t.passes.load() < 3)
        std::this_thread::yield();
    t.Stop();
    EXPECT_EQ(t.thread, nullptr);
    EXPECT_EQ(t.running.load(), 0);
    EXPECT_FALSE(t.sync.isSignal());
}

TEST(CountLatch, AwaitReturnsWhenAllWorkIsDone)
{
    CountLatch latch;
    latch.countDown();  // never below 0
    EXPECT_EQ(latch.count(), 0u);
    latch.await();
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        // The count is raised before the thread exists, so await below cannot see 0 before every
        // worker is counted.
        latch.countUp();
        workers.emplace_back([&] {
            std::this_thread::sleep_for(milliseconds(5));
            ++done;
            latch.countDown();
        });
    }
    latch.await();
    EXPECT_EQ(done.load(), 8);
    for (auto& w : workers)
        w.join();
}

TEST(DispatchQueue, ManyProducersOneWorkerRunsEveryTaskInTurn)
{
    constexpr int kProducers = 8, kTasks = 500;
    // inside is the number of tasks running at the same moment. Any value above 0 on entry counts
    // as an overlap.
    std::atomic<int> inside{0}, overlaps{0}, ran{0};
    std::vector<std::vector<int>> seen(kProducers);
    {
        dispatch_queue q("test queue", 1);
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < kTasks; ++i)
                    q.dispatch([&, p, i] {
                        if (inside.fetch_add(1) != 0)
                            ++overlaps;
                        seen[static_cast<size_t>(p)].push_back(i);  // only the worker writes
                        ++ran;
                        inside.fetch_sub(1);
                    });
            });
        for (auto& t : producers)
            t.join();
        // The test waits until every task has run before the block ends and the queue is
        // destroyed, so seen is final.
        while (ran.load() < kProducers * kTasks)
            std::this_thread::yield();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // Tasks from different producers interleave, but within one producer each index must follow
    // the one before it.
    for (const auto& order : seen) {  // each producer's tasks in the order it gave them
        ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i)
            EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST(DispatchQueue, DestroyingFinishesTheRunningTaskThenDropsOrRunsTheRest)
{
    for (bool finishQueued : {false, true}) {
        std::atomic<bool> started{false}, finished{false};
        std::atomic<int> later{0};
        {
            dispatch_queue q("test queue", 1, finishQueued);
            q.dispatch([&] {
                started = true;
                std::this_thread::sleep_for(milliseconds(50));
                finished = true;
            });
            // The first task must be running, not queued, so that pending() below counts exactly
            // the 5 later tasks.
            while (!started)
                std::this_thread::yield();
            for (int i = 0; i < 5; ++i)
                q.dispatch([&] { ++later; });
            EXPECT_EQ(q.pending(), 5u);
        }
        // Destroying the queue waited for the 50 ms task. The third constructor argument decides
        // whether the 5 queued tasks also run.
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(later.load(), finishQueued ? 5 : 0) << finishQueued;
    }
}

TEST(DispatchQueue, ATaskThatThrowsDoesNotEndTheProcess)
{
    std::atomic<int> after{0};
    {
        dispatch_queue q("test queue", 1);
        // One task throws a standard exception and one throws a plain int. The last task proves
        // the worker survived both.
        q.dispatch([] { throw std::runtime_error("reload failed"); });
        q.dispatch([] { throw 42; });
        q.dispatch([&] { ++after; });
        while (after.load() == 0)
            std::this_thread::yield();
    }
    EXPECT_EQ(after.load(), 1);
}

}  // namespace
