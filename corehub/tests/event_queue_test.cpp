// What enters the hosts' event queues and in what order (a bounded queue's count among it), and
// the running number of system-event identifies under concurrent callers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/event_queue.h"
#include "corehub/proc_mng.h"
#include "corehub/work_mode.h"

namespace {

TEST(AlarmHostQueue, TakesEventsWithASchemeWhileAlarmsAreFedOrForWorkModeAlarms)
{
    struct Case {
        uint32_t scheme;
        bool feedAlarms;  // work-mode bit value 128
        const char* identify;
        int queued;
    } cases[] = {
        {5, true, "X1_2_3", 1},
        {0, true, "X1_2_3", 0},           // no scheme: never
        {5, false, "X1_2_3", 0},
        {255, false, "S1_4_WorkMode", 1}, // a work-mode alarm passes anyway
        {0, false, "S1_4_WorkMode", 0},
        {1, false, "S1_4_WorkModeX", 0},
    };
    CAlarmProc host;
    for (const Case& c : cases) {
        GetWorkMode()->SetWorkMode(c.feedAlarms ? CWorkMode::kInitialWord
                                                : CWorkMode::kInitialWord & ~CWorkMode::kAlarmProc);
        CEventItem e;
        e.identify = c.identify;
        e.alarmscheme = c.scheme;
        EXPECT_EQ(host.ProcEvent(&e), c.queued) << c.identify << " " << c.scheme;
        EXPECT_EQ(host.QueuedEvents(), static_cast<size_t>(c.queued));
        host.TakeEvent();
    }
    GetWorkMode()->InitWorkMode();
    EXPECT_EQ(host.ProcEvent(nullptr), 0);
}

TEST(ProcessorQueue, KeepsCopiesInOrderWithoutAHost)
{
    CProcMng::ClearEvents();
    CEventItem e;
    for (const char* text : {"one", "two", "three"}) {
        e.event = text;
        CProcMng::cache(&e);
    }
    CProcMng::cache(nullptr);
    e.event = "changed after queueing";
    ASSERT_EQ(CProcMng::QueuedEvents(), 3u);
    EXPECT_EQ(CProcMng::TakeEvent()->event, "one");
    EXPECT_EQ(CProcMng::TakeEvent()->event, "two");
    CProcMng::ClearEvents();
    EXPECT_EQ(CProcMng::TakeEvent(), nullptr);
}

// Events put back in front of a bounded queue (what a reload or a stop left) come before those
// queued since; beyond the count the newest of the whole queue are turned away, each reported.
TEST(BoundedQueue, EventsPutInFrontComeFirstAndTheNewestBeyondTheCountAreTurnedAway)
{
    std::vector<std::string> turnedAway;
    EventQueueBounds bounds;
    bounds.maxEvents = 3;
    bounds.dropped = [&](const QueuedEvent& held, EventQueueBounds::Drop why) {
        EXPECT_EQ(why, EventQueueBounds::Drop::Full);
        turnedAway.push_back(held.event->event);
    };
    CEventQueue queue(bounds);
    CEventItem e;
    for (const char* text : {"new1", "new2"}) {
        e.event = text;
        EXPECT_TRUE(queue.Push(&e));
    }
    QueuedEventList earlier;
    for (const char* text : {"old1", "old2"}) {
        e.event = text;
        earlier.push_back({std::make_unique<CEventItem>(e), std::chrono::system_clock::now()});
    }
    queue.PushFront(std::move(earlier));
    EXPECT_EQ(turnedAway, std::vector<std::string>{"new2"});
    std::vector<std::string> order;
    while (auto taken = queue.Take())
        order.push_back(taken->event);
    EXPECT_EQ(order, (std::vector<std::string>{"old1", "old2", "new1"}));
}

// A bounded queue ages an entry by its own time wherever it stands: one queued after the clock
// was set back, behind a younger one, and one put in front with an earlier time go once they
// have waited too long; those around them stay.
TEST(BoundedQueue, AnEntryThatWaitedTooLongGoesWhereverItStands)
{
    using namespace std::chrono_literals;
    const auto base = std::chrono::system_clock::now();
    auto clock = base;
    std::vector<std::string> aged;
    EventQueueBounds bounds;
    bounds.maxWait = 60min;
    bounds.now = [&] { return clock; };
    bounds.dropped = [&](const QueuedEvent& held, EventQueueBounds::Drop why) {
        EXPECT_EQ(why, EventQueueBounds::Drop::TooOld);
        aged.push_back(held.event->event);
    };
    CEventQueue queue(bounds);
    CEventItem e;
    auto push = [&](const char* text, std::chrono::minutes at) {
        clock = base + at;
        e.event = text;
        EXPECT_TRUE(queue.Push(&e));
    };
    push("young", 0min);
    push("set back", -30min);
    push("late", 31min);  // "set back" waited 61 min, "young" 31
    EXPECT_EQ(aged, std::vector<std::string>{"set back"});
    ASSERT_NE(queue.Take(), nullptr);  // "young"

    QueuedEventList earlier;
    e.event = "put in front";
    earlier.push_back({std::make_unique<CEventItem>(e), base - 20min});  // 51 min by now
    queue.PushFront(std::move(earlier));
    EXPECT_EQ(queue.Size(), 2u);
    clock = base + 41min;
    const auto taken = queue.Take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->event, "late");
    EXPECT_EQ(aged, (std::vector<std::string>{"set back", "put in front"}));
    EXPECT_EQ(queue.Take(), nullptr);
}

TEST(SysEventId, CountsToNineThousandNineHundredNinetyNineThenWraps)
{
    const uint32_t first = GetNextSysEventId();
    for (uint32_t i = 1; i < 10000; ++i)
        ASSERT_EQ(GetNextSysEventId(), (first + i) % 10000);
    EXPECT_EQ(GetNextSysEventId(), first);  // ten thousand calls later
}

TEST(SysEventId, ConcurrentCallersNeverShareANumber)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 5000;  // 40000 calls: every number exactly four times
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kCalls; ++i)
                got[t].push_back(GetNextSysEventId());
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<int> seen(10000, 0);
    for (const auto& numbers : got) {
        for (uint32_t n : numbers) {
            ASSERT_LT(n, 10000u);
            ++seen[n];
        }
    }
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ(seen[n], 4) << n;
}

}  // namespace
