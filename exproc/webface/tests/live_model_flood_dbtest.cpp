// The live model under load, meant to be run under ThreadSanitizer as well (KEL_SANITIZE=
// thread): the plug-in's ProcEvent floods the event cache (alarms, handling and revoke
// messages, meta events) while the cycle's refresh runs, the core's values change, readers
// walk the equipment table and the cache, and group requests race the cache's group resets.
// Afterwards no session holds an event that the cache freed. The second case runs the real
// session manager: sessions poll their events and values while the flood goes on and their
// rights are rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "alarm_equip_group.h"
#include "auth_mng.h"
#include "real_time_mng.h"
#include "web_test_support.h"
#include "webface_app.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using namespace webface::test;

constexpr unsigned kEquips = 20;
constexpr unsigned kYCs = 8;

// kEquips equipment of kYCs YC (every second one curve-recorded) and one YX.
void Fleet(kel::test::TestDb& db)
{
    EquipRows rows(db);
    for (unsigned e = 1; e <= kEquips; ++e) {
        rows.equip(1, e, "设备" + std::to_string(e));
        for (unsigned y = 1; y <= kYCs; ++y)
            rows.yc(1, e, y, "点" + std::to_string(y), y % 2 == 0);
        rows.yx(1, e, 1, "门");
    }
}

TEST(LiveModelFlood, EventsRefreshAndReadersTogether)
{
    kel::test::TestDb db;
    Fleet(db);
    auto host = MakeInProcessHost();
    CRealTimeMng mng(*webApp());
    ASSERT_EQ(mng.Initialize(1, nullptr), 0);
    auto sessions = std::make_unique<RecordingSessions>();
    RecordingSessions* seen = sessions.get();
    mng.SetSessions(std::move(sessions));

    std::atomic<bool> done{false};
    std::thread flood([&] {
        const CTime base = CTime::GetCurrentTime();
        for (unsigned i = 0; i < 3000; ++i) {
            const unsigned equip = 1 + i % kEquips;
            const CTime t = base - CTimeSpan(static_cast<int64_t>(i % 50));
            CEventItem e = MakeEvent("E1_" + std::to_string(equip), 0x100 | (3u << 2), t);
            switch (i % 5) {
            case 1: e.flag = 1; e.handling = "已处理"; break;  // handles an earlier alarm
            case 2: e.flag = 2; break;                        // revokes one
            case 3: e.flag = 0x700 | (3u << 2); break;        // meta
            default: break;
            }
            mng.AddEvent(e);
        }
        done = true;
    });
    std::thread values([&] {
        for (unsigned i = 0; !done; ++i)
            ProcessorCore::instance().setYC(1 + i % kEquips, 1 + i % kYCs, static_cast<float>(i), i % 3 == 0 ? 0x200 : 0);
    });
    std::thread refresh([&] {
        while (!done)
            mng.RenewData();
    });
    std::thread readers([&] {
        std::string request = R"({"subject":"s","identification":"v","concerns":["g"],"catalog":[{"id":"g","equips":[{"no":3,"equip":true,"yc":[1,2]}]}]})";
        while (!done) {
            double sum = 0;
            mng.forEach([&](const CEquip& e) {
                sum += e.GetStat();
                for (size_t i = 0; i < e.GetYCCount(); ++i)
                    sum += e.GetYCRecordByIndex(i)->GetVal() + e.GetYCRecordByIndex(i)->GetStat();
            });
            mng.Events().Visit([&](const std::vector<CEventItem*>& events) {
                for (const CEventItem* e : events) {
                    unsigned s, q, p;
                    char c;
                    sum += e->DistillSpot(s, q, p, c) + e->toJsonText().size();
                }
            });
            std::string answer;
            mng.GetAlarmGroups()->AckAlarmEquipGroup(request, answer);
            (void)mng.getEquipClusterMng();
            EXPECT_GE(sum, 0);
        }
    });
    flood.join();
    values.join();
    refresh.join();
    readers.join();

    mng.Events().Visit([&](const std::vector<CEventItem*>& events) {
        EXPECT_LE(events.size(), CEventCache::kMaxOrdinary + kEquips);
        EXPECT_EQ(seen->live(), events);
    });
}

TEST(LiveModelFlood, SessionsPollWhileEventsFloodAndRightsRebuild)
{
    kel::test::TestDb db;
    Fleet(db);
    auto host = MakeInProcessHost();
    ProcessorCore& core = ProcessorCore::instance();
    core.setUser("a", "pw", R"({"adminrole":3})");
    core.setUser("b", "pw", R"({"adminrole":0,"equipsegs":[{"seg":{"attrib":1,"bgn":1,"end":10}}]})");
    CRealTimeMng mng(*webApp());
    ASSERT_EQ(mng.Initialize(1, nullptr), 0);
    CAuthMng* auth = mng.GetAuthMng();
    ASSERT_NE(auth, nullptr);
    std::string answer;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(auth->Login("a", "pw", "", "", answer));
        ASSERT_TRUE(auth->Login("b", "pw", "", "", answer));
    }

    std::atomic<bool> done{false};
    std::thread flood([&] {
        const CTime base = CTime::GetCurrentTime();
        for (unsigned i = 0; i < 3000; ++i) {
            CEventItem e = MakeEvent("E1_" + std::to_string(1 + i % kEquips), 0x100 | (3u << 2),
                                     base - CTimeSpan(static_cast<int64_t>(i % 50)));
            if (i % 5 == 1)
                e.flag = 1;
            if (i % 5 == 2)
                e.flag = 2;
            mng.AddEvent(e);
        }
        done = true;
    });
    std::thread refresh([&] {
        for (long finger = 2; !done; ++finger) {
            mng.RenewData();
            core.setAuthFinger(finger);
            auth->AuthVerVerify();
            auth->ClearExpired();
        }
    });
    auto poller = [&](const std::string& user, unsigned first) {
        const std::string values = R"({"equips":[{"equip":{"no":3,"yc":[1,2,3]}},{"equip":{"no":12,"yc":[1]}}]})";
        while (!done) {
            for (unsigned n = first; n < 6; n += 2) {
                std::string a;
                mng.AckEventReq(user, n, a);
                mng.AckEquipValue(user, n, values, a);
                mng.AckEquipReq(user, n, R"({"equipident":{"type":"equip","filt":0}})", a);
            }
            std::string a;
            mng.AckEventAll(user, first, a);
        }
    };
    std::thread pollA(poller, "a", 0);
    std::thread pollB(poller, "b", 1);
    flood.join();
    refresh.join();
    pollA.join();
    pollB.join();
    EXPECT_EQ(auth->SessionCount(), 6u);
}

}  // namespace
}  // namespace webface
