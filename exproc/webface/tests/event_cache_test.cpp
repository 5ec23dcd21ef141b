// The event cache as one table of arrival sequences with a hand-moved wall clock and a
// recording stand-in for the session manager: handling and revoke messages, the meta limits
// and replacement, the age limit, the group reset; then the size cap with bulk arrivals.
#include <gtest/gtest.h>

#include <functional>

#include "event_cache.h"
#include "web_test_support.h"

namespace webface {
namespace {

using namespace webface::test;
using namespace std::chrono_literals;

// In the table, each flag ORs one of these categories with a level held from bit 2. A flag of 1
// together with a handling text makes a handling message, and a flag of 2 makes a revoke message.
constexpr uint32_t kEquip = 0x100, kYC = 0x200, kYX = 0x300, kSys = 0x500, kMeta = 0x700;
constexpr uint32_t kLevelH2 = 2u << 2, kLevelH3 = 3u << 2;

// An arrival with a non-empty handling is turned into a handling message that is confirmed at the
// clock's current time.
struct Arrival {
    std::string identify;
    uint32_t flag;
    std::chrono::seconds age;  // the event's time is the clock's now minus this
    std::string handling = {};
};

struct CacheCase {
    const char* what;
    std::vector<Arrival> first;
    std::chrono::seconds advance;  // the clock moves between the two groups
    std::vector<Arrival> then;
    // The cache, oldest first: identify, with "*" when confirmed.
    std::vector<std::string> cache;
    // resets is how many times the callback given to the cache ran.
    int resets;
    std::function<void(const std::vector<CEventItem*>&, RecordingSessions&)> check = {};
};

// gtest uses this to print the case's description in place of its bytes when a case fails.
void PrintTo(const CacheCase& c, std::ostream* os)
{
    *os << c.what;
}

class EventCacheCases : public ::testing::TestWithParam<CacheCase> {};

TEST_P(EventCacheCases, Arrivals)
{
    const CacheCase& c = GetParam();
    FakeClock clock;
    int resets = 0;
    RecordingSessions sessions;
    {
        CEventCache cache([&] { ++resets; });
        cache.SetSessions(&sessions);
        auto arrive = [&](const std::vector<Arrival>& list) {
            for (const Arrival& a : list) {
                CEventItem e = MakeEvent(a.identify, a.flag, clock.wallAgo(a.age));
                e.handling = a.handling;
                e.handlingdesc = a.handling.empty() ? "" : a.handling + "说明";
                if (!a.handling.empty()) {
                    e.confirmtime = clock.WallNow();
                    // Handling messages get proc sort 5, which the first case expects to find
                    // copied onto the alarm they confirm.
                    e.SetProcSort(5);
                }
                cache.AddEvent(e);
            }
        };
        arrive(c.first);
        clock.advance(c.advance);
        arrive(c.then);

        // The cache is read through Visit, which hands over the events oldest first.
        cache.Visit([&](const std::vector<CEventItem*>& events) {
            std::vector<std::string> got;
            for (const CEventItem* e : events)
                got.push_back(e->identify + (e->confirm == 1 ? "*" : ""));
            EXPECT_EQ(got, c.cache);
            // Every cached event is offered once, and no session keeps one that was freed.
            EXPECT_EQ(sessions.live(), events);
            if (c.check)
                c.check(events, sessions);
        });
        // added counts every arrival offered to the sessions, including those the cache later
        // removed.
        EXPECT_EQ(sessions.added(), c.first.size() + c.then.size());
    }
    EXPECT_EQ(resets, c.resets);
}

// The meta age limit is checked when the next event arrives: 239 s stays and 240 s goes. The reset
// case counts 3 because only the level-3 YX, YC and meta events qualify, while the level-2 YX and
// the system event do not.
const CacheCase kCases[] = {
    {"a handling message confirms the cached alarm and is cached too",
     {{"E1_5", kEquip | kLevelH3, 10s}, {"E1_5", 1, 10s, "已处理"}}, 0s, {},
     {"E1_5*", "E1_5"}, 1,
     [](const std::vector<CEventItem*>& events, RecordingSessions&) {
         const CEventItem& alarm = *events[0];
         EXPECT_EQ(alarm.handling, "已处理");
         EXPECT_EQ(alarm.handlingdesc, "已处理说明");
         EXPECT_EQ(alarm.GetProcSort(), 5);
         // EVT_FLAG_PROC_SORT is masked out because confirming sets the proc sort bits; the
         // remaining category and level bits must be unchanged.
         EXPECT_EQ(alarm.flag & ~EVT_FLAG_PROC_SORT, kEquip | kLevelH3);  // its other bits kept
         EXPECT_EQ(alarm.confirmtime, events[1]->confirmtime);
     }},
    {"a revoke message removes the cached event and every session loses it",
     {{"C1_5_2", kYC, 10s}, {"E1_6", kEquip, 5s}, {"C1_5_2", 2, 10s}}, 0s, {},
     {"E1_6", "C1_5_2"}, 0,
     [](const std::vector<CEventItem*>&, RecordingSessions& sessions) {
         // Exactly one event, the revoked YC event, is taken away from the sessions.
         EXPECT_EQ(sessions.removed().size(), 1u);
     }},
    {"a handling message whose event is gone is simply cached",
     {{"E1_5", 1, 10s, "已处理"}}, 0s, {}, {"E1_5"}, 0},
    {"a handling message for an event cached twice affects the older copy",
     {{"E1_5", kEquip, 10s}, {"E1_5", kEquip, 10s}, {"E1_5", 1, 10s, "已处理"}}, 0s, {},
     {"E1_5*", "E1_5", "E1_5"}, 0},
    {"a handling message with another time matches nothing",
     {{"E1_5", kEquip, 10s}, {"E1_5", 1, 11s, "已处理"}}, 0s, {}, {"E1_5", "E1_5"}, 0},
    {"a meta event 239 s old stays when another event arrives",
     {{"E1_7", kMeta, 0s}}, 239s, {{"S1_x", kSys, 0s}}, {"E1_7", "S1_x"}, 0},
    {"a meta event 240 s old is removed by the next arrival",
     {{"E1_7", kMeta, 0s}}, 240s, {{"S1_x", kSys, 0s}}, {"S1_x"}, 0},
    {"a young meta event shields older ones behind it",
     {{"E1_8", kMeta, 10s}, {"E1_9", kSys, 0s}, {"E1_7", kMeta, 300s}}, 0s, {{"S1_x", kSys, 0s}},
     {"E1_8", "E1_9", "E1_7", "S1_x"}, 0},
    {"old meta events are removed up to the first young one, which then shields the rest",
     {{"E1_7", kMeta, 0s}, {"E1_9", kSys, 0s}, {"E1_6", kMeta, 0s}}, 250s,
     {{"E1_8", kMeta, 0s}, {"E1_5", kMeta, 400s}, {"S1_x", kSys, 0s}}, {"E1_9", "E1_8", "E1_5", "S1_x"}, 0},
    {"a meta event for equipment 7 replaces the earlier one of another station",
     {{"E2_7", kMeta, 5s}, {"E1_8", kMeta, 5s}, {"C1_7_3", kMeta, 4s}}, 0s, {{"E1_7", kMeta, 0s}},
     {"E1_8", "E1_7"}, 0},  // C1_7_3 replaced E2_7, then E1_7 replaced C1_7_3
    {"a meta event without an equipment replaces nothing",
     {{"E1_7", kMeta, 5s}, {"S1_7", kMeta, 0s}}, 0s, {}, {"E1_7", "S1_7"}, 0},
    {"events three days old go from the head, up to the first younger one",
     {{"E1_1", kEquip, 72h}, {"E1_2", kEquip, 71h + 59min}, {"E1_3", kEquip, 10s}, {"E1_4", kEquip, 80h}}, 0s,
     {{"S1_x", kSys, 0s}}, {"E1_2", "E1_3", "E1_4", "S1_x"}, 0},
    {"high level above 2 on equipment, YC, YX and meta events resets the groups",
     {{"X1_5_2", kYX | kLevelH3, 0s}, {"X1_5_3", kYX | kLevelH2, 0s}, {"C1_5_1", kYC | kLevelH3, 0s},
      {"S1_x", kSys | kLevelH3, 0s}, {"E1_9", kMeta | kLevelH3, 0s}, {"X1_5_2", 1, 5s}},
     0s, {}, {"X1_5_2", "X1_5_3", "C1_5_1", "S1_x", "E1_9", "X1_5_2"}, 3},
};

INSTANTIATE_TEST_SUITE_P(Table, EventCacheCases, ::testing::ValuesIn(kCases));

// kMaxOrdinary is 1024. The 1025th arrival pushes out E1_0, so E1_1 becomes the oldest.
TEST(EventCache, At1024OrdinaryEventsTheOldestGoesAndLiveMetaEventsDoNotCount)
{
    FakeClock clock;
    RecordingSessions sessions;
    CEventCache cache;
    cache.SetSessions(&sessions);
    for (unsigned i = 0; i < CEventCache::kMaxOrdinary; ++i)
        cache.AddEvent(MakeEvent("E1_" + std::to_string(i), kEquip, clock.WallNow()));
    EXPECT_EQ(cache.size(), 1024u);
    EXPECT_TRUE(sessions.removed().empty());

    cache.AddEvent(MakeEvent("E1_new", kEquip, clock.WallNow()));
    EXPECT_EQ(cache.size(), 1024u);
    ASSERT_EQ(sessions.removed().size(), 1u);
    cache.Visit([](const std::vector<CEventItem*>& events) {
        EXPECT_EQ(events.front()->identify, "E1_1");
        EXPECT_EQ(events.back()->identify, "E1_new");
    });

    // 50 live meta events of distinct equipment join without pushing anything out.
    CEventCache withMeta;
    // The meta events use equipment 5000 to 5049, all distinct, so none replaces another; they add
    // 50 to the 1024 ordinary ones, for 1074.
    for (unsigned i = 0; i < 50; ++i)
        withMeta.AddEvent(MakeEvent("E1_" + std::to_string(5000 + i), kMeta, clock.WallNow()));
    for (unsigned i = 0; i < CEventCache::kMaxOrdinary; ++i)
        withMeta.AddEvent(MakeEvent("E1_" + std::to_string(i), kEquip, clock.WallNow()));
    EXPECT_EQ(withMeta.size(), 1074u);
}

}  // namespace
}  // namespace webface
