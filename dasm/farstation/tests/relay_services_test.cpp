// What rides on the command relay: a station's answers to forwarded requests in local terms,
// and the clock offer (once per four-hour block of the local day, only to communicating
// stations that ask for it, spaced, the answer computed at the fetch, a failure reported once
// and offered again), with a hand-moved steady clock and a wall clock set by the test.
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>

#include "httpkit/http_types.h"
#include "link_bench.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation_test {
namespace {

using namespace std::chrono;
using farstation::CRelayServices;
using farstation::CRemoteStation;
using farstation::CRemoteStationMng;
using farstation::RemoteProxy;
using farstation::StationSettings;

TEST(StationAnswer, NumbersAndTextsInLocalTerms)
{
    using farstation::LocalStationAnswer;
    struct Case {
        const char* command;
        const char* answer;
        const char* expected;
    } cases[] = {
        {"GetCurRec", R"([{"equip_no":3},{"equip_no":"4"},5])",
         R"([{"equip_no":103},{"equip_no":"4"},5])"},
        {"GetCurRec", R"({"equip_no":3})", R"({"equip_no":3})"},
        {"GetCurRec", "not json", "not json"},
        {"GetEquipEvent", R"({"EventList":[{"event":"门开"},{"event":1}]})",
         R"({"EventList":[{"event":"S1_门开"},{"event":1}]})"},
        {"GetEquipEvent", R"({"EventList":[]})", R"({"EventList":[]})"},
        {"GetEquipEvent", R"([{"equip_no":3}])", R"([{"equip_no":3}])"},
    };
    // Compared as JSON where they are JSON (the writer may escape non-ASCII text).
    auto parsed = [](const std::string& text) {
        Json::Value v;
        return Json::Reader().parse(text, v) ? v : Json::Value(text);
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsed(LocalStationAnswer(c.command, c.answer, "S1_", 100)), parsed(c.expected))
            << c.answer;
}

system_clock::time_point LocalAt(int hour, int minute, int second, int ms)
{
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&t)) + milliseconds(ms);
}

TEST(ClockOffer, OncePerBlockSpacedAndAgainAfterAFailure)
{
    ManualClock clock;
    CRemoteStationMng mng(1, [](uint32_t no) {
        StationSettings s;
        s.stationName = "站" + std::to_string(no);
        s.timeSynchr = no == 7 ? 1 : 0;
        s.synchrIntervalSec = 120;
        return s;
    }, clock.fn());
    std::shared_ptr<CRemoteStation> on = mng.GetStation(7, true), off = mng.GetStation(8, true);
    on->LearnEndpoint(farstation::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 4000), 1);
    RemoteProxy::Options o;
    o.clock = clock.fn();
    auto proxy = std::make_shared<RemoteProxy>(o);
    std::atomic<int64_t> wallMs{duration_cast<milliseconds>(
        LocalAt(12, 0, 0, 250).time_since_epoch()).count()};
    auto setWall = [&](system_clock::time_point t) {
        wallMs = duration_cast<milliseconds>(t.time_since_epoch()).count();
    };
    CRelayServices services(proxy, [&] { return system_clock::time_point(milliseconds(wallMs)); });
    // Messages 121 and 122 go to the console.
    auto printed = [](const std::string& text) {
        const std::string out = ::testing::internal::GetCapturedStdout();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        ::testing::internal::CaptureStdout();
        return n;
    };
    ::testing::internal::CaptureStdout();

    services.OfferTimerSyn(mng);  // nobody communicating yet
    EXPECT_EQ(proxy->Queued(), 0u);
    on->SetCommuStatus(CRemoteStation::kLinkConnected);
    off->SetCommuStatus(CRemoteStation::kLinkConnected);
    services.OfferTimerSyn(mng);
    ASSERT_EQ(proxy->Identifies().size(), 1u);  // station 8 does not ask for it
    services.OfferTimerSyn(mng);                 // the spacing holds
    EXPECT_EQ(proxy->Queued(), 1u);

    // Fetched 250 ms after 12:00:00: the time of the fetch, the block (3) remembered.
    httpkit::Response res;
    proxy->HandleGet(httpkit::Request("GET", "/download", "/download",
                                      {{"identify", std::to_string(proxy->Identifies()[0])},
                                       {"filter", "1"}},
                                      "", "127.0.0.1", 1),
                     res);
    EXPECT_EQ(res.body(), R"({"milliseconds":250,"time":"2026-01-05 12:00:00"})");
    EXPECT_EQ(on->LastSynBlock(), 3);
    EXPECT_EQ(printed("\"站7\"远程站时钟同步完成(2026-01-05 12:00:00)"), 1u);

    // The same block gives nothing however long; 04:00-block change at 16:00 does.
    clock.Advance(600000);
    setWall(LocalAt(15, 59, 59, 999));
    services.OfferTimerSyn(mng);
    EXPECT_EQ(proxy->Queued(), 0u);
    setWall(LocalAt(16, 0, 0, 0));
    services.OfferTimerSyn(mng);
    EXPECT_EQ(proxy->Queued(), 1u);

    // Not acknowledged: message 121 once, the block kept, offered again after the spacing.
    clock.Advance(4001);
    on->SetParmQueue().ExpireItems();
    EXPECT_EQ(proxy->Queued(), 0u);
    EXPECT_EQ(printed("\"站7\"远程站时钟同步失败"), 1u);
    EXPECT_EQ(on->LastSynBlock(), 3);
    services.OfferTimerSyn(mng);
    EXPECT_EQ(proxy->Queued(), 0u);
    clock.Advance(120000);
    services.OfferTimerSyn(mng);
    EXPECT_EQ(proxy->Queued(), 1u);
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace farstation_test
