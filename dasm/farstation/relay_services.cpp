// The station services over the command relay (relay_services.h): Talk's forwarding, the
// translation of the station's answers, and the clock offer.
#include "relay_services.h"

#include <json/json.h>

#include <ctime>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/time_text.h"
#include "farstation_app.h"
#include "remote_proxy.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation {

// Parses the answer first; an answer that is not JSON goes back to the caller untouched.
std::string LocalStationAnswer(const std::string& command, const std::string& answer,
                               const std::string& varPrefix, int32_t equipNoOffset)
{
    Json::Value v;
    if (!ParseJsonText(answer, v))
        return answer;
    // Event answers get the station's prefix on each text "event". With varPrefix "S1.", an event
    // "DoorOpen" becomes "S1.DoorOpen". Elements without a string "event" are left as they are.
    if (command == "GetEquipEvent") {
        if (!v.isObject() || !v["EventList"].isArray() || v["EventList"].empty())
            return answer;
        for (Json::Value& e : v["EventList"]) {
            if (e.isObject() && e["event"].isString())
                e["event"] = varPrefix + e["event"].asString();
        }
        return WriteCompactJson(v);
    }
    // Every other command maps only arrays. Each element's unsigned "equip_no" is shifted by the
    // station's offset, so with offset 100 an equip_no of 5 becomes 105. The array is rewritten in
    // compact form even when no element matched.
    if (!v.isArray())
        return answer;
    for (Json::Value& e : v) {
        if (e.isObject() && e["equip_no"].isUInt())
            e["equip_no"] = static_cast<Json::UInt>(e["equip_no"].asUInt() + equipNoOffset);
    }
    return WriteCompactJson(v);
}

ClockReading ReadLocalClock(std::chrono::system_clock::time_point at)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(at);
    // The remainder is negative for moments before the epoch (-1500 ms gives -500), which the
    // return turns into 500.
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The block is the hour divided by kHourDivisor, 0 to 5; 13:20 falls in block 3.
    return {text, static_cast<int>(ms < 0 ? ms + 1000 : ms),
            local.tm_hour / CRelayServices::kHourDivisor};
}

std::string TimerSynAnswer(const ClockReading& at)
{
    Json::Value v;
    v["time"] = at.time;
    v["milliseconds"] = at.milliseconds;
    return WriteCompactJson(v);
}

CRelayServices::CRelayServices(std::shared_ptr<RemoteProxy> proxy, WallClock wall)
    : m_proxy(std::move(proxy)), m_wall(std::move(wall))
{
}

std::chrono::system_clock::time_point CRelayServices::WallNow() const
{
    // The injected clock when one was given, otherwise the system clock.
    return m_wall ? m_wall() : std::chrono::system_clock::now();
}

void CRelayServices::OfferTimerSyn(CRemoteStationMng& stations)
{
    for (const std::shared_ptr<CRemoteStation>& station : stations.Stations()) {
        if (station->Settings().timeSynchr == 0 ||
            station->LinkState() != CRemoteStation::kLinkConnected)
            continue;
        // A station whose answered block is the current one gets no offer. The block is recorded
        // only when the station fetches the answer, so an offer that failed or was never fetched
        // is made again on a later pass.
        if (ReadLocalClock(WallNow()).block != station->LastSynBlock())
            TimerSyn(station);
    }
}

int CRelayServices::TimerSyn(const std::shared_ptr<CRemoteStation>& station)
{
    // Nothing is queued without a relay or a station, or when the station's turn check with its
    // synchrIntervalSec refuses.
    if (!m_proxy || !station || !station->TakeTimerSynTurn(station->Settings().synchrIntervalSec))
        return 0;
    const std::string name = station->Settings().stationName;
    std::weak_ptr<CRemoteStation> weak = station;
    WallClock wall = m_wall;
    // Runs when the station fetches the body, so the clock is read then and not when queued. It
    // holds its own copy of the wall clock and only a weak pointer to the station, so neither this
    // object nor the station has to exist by then.
    auto answer = [weak, name, wall] {
        const ClockReading now = ReadLocalClock(wall ? wall() : std::chrono::system_clock::now());
        if (std::shared_ptr<CRemoteStation> s = weak.lock())
            s->SetLastSynBlock(now.block);
        const std::string msg = FormatMsg(kMsgClockSynDone, name.c_str(), now.time.c_str());
        outMsg(msg);
        log_info("%s", msg.c_str());
        return TimerSynAnswer(now);
    };
    // The relay calls this with 408 when the body is dropped; with no block recorded, the next
    // offer pass tries again.
    auto failed = [name](int) {
        const std::string msg = FormatMsg(kMsgClockSynFailed, name.c_str());
        outMsg(msg);
        log_info("%s", msg.c_str());
    };
    m_proxy->download(station, R"({"CmdBody":{"Command":"TimerSyn"}})", answer, failed);
    return 1;
}

bool CRelayServices::Forward(const std::shared_ptr<CRemoteStation>& station,
                             const std::string& command, const std::string& request, Reply reply,
                             Fail fail)
{
    if (!m_proxy || !station)
        return false;
    // Prefix and offset are copied now, so an answer that arrives later is translated with the
    // settings in force at forwarding.
    const std::string prefix = station->Settings().varPrefix;
    const int32_t offset = station->Settings().equipNoOffset;
    auto onAnswer = [command, prefix, offset, reply](const std::string& answer) {
        if (reply)
            reply(LocalStationAnswer(command, answer, prefix, offset));
    };
    // A caller's failure callback takes the code instead of the log line.
    auto onFail = [command, prefix, fail](int code) {
        if (fail) {
            fail(code);
            return;
        }
        const std::string text = FormatMsg(kMsgTalkFailed, prefix.c_str(), command.c_str());
        log_warn("%s", text.c_str());
    };
    // False also when the relay queued nothing, for example for an empty request.
    return m_proxy->upload(station, request, onAnswer, onFail) != 0;
}

}  // namespace farstation
