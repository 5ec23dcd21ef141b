// CRelayServices: the station services once the command relay exists (station_services.h):
// the core's Talk requests go to the station as relay uploads, and the station's answer is
// turned into local terms before the core sees it (event texts get the station's prefix,
// equipment numbers the station's offset); the gateway offers its clock to the stations that
// ask for it, once in every four-hour block of the local day and again after a failure. The
// relay itself is remote_proxy.h.
// Threads: Forward on the core's threads (under the link manager's and the channel's locks),
// OfferTimerSyn on every channel's scan thread; the wrappers on a relay worker (the answer)
// or on whichever thread drops the body (408).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "station_services.h"

namespace farstation {

class RemoteProxy;

// The station's answer to a forwarded command in local terms: for "GetEquipEvent" an object
// whose "EventList" is a non-empty array gets varPrefix before every element's text "event";
// for any other command an array gets equipNoOffset added to every element's unsigned
// "equip_no". An answer of another shape, or one that does not parse, is returned unchanged.
std::string LocalStationAnswer(const std::string& command, const std::string& answer,
                               const std::string& varPrefix, int32_t equipNoOffset);

// A moment of the gateway's clock in local time: "%Y-%m-%d %H:%M:%S", its milliseconds and
// its block of the day (hour / 4).
struct ClockReading {
    std::string time;
    int milliseconds = 0;
    int block = 0;
};
ClockReading ReadLocalClock(std::chrono::system_clock::time_point at);
// The clock offer's answer: {"milliseconds":ms,"time":text}.
std::string TimerSynAnswer(const ClockReading& at);

class CRelayServices : public CStationServices {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr int kHourDivisor = 4;

    // wall: the gateway's clock for the offer (empty: the system clock).
    explicit CRelayServices(std::shared_ptr<RemoteProxy> proxy, WallClock wall = {});

    // The request is uploaded through the relay; the station posts its answer. A failure
    // without a failure callback is logged (message 118).
    bool Forward(const std::shared_ptr<CRemoteStation>& station, const std::string& command,
                 const std::string& request, Reply reply, Fail fail) override;
    // Offers the clock to each communicating station with `timesynchr` set whose last
    // answered block is not the current one.
    void OfferTimerSyn(CRemoteStationMng& stations) override;
    // Configuration upload and download through the relay (cfg_synchr.h).
    void CfgSynchrUp(CRemoteStationMng& stations, const std::shared_ptr<CRemoteStation>& station,
                     bool force) override;
    void CfgSynchrDown(CRemoteStationMng& stations, const std::shared_ptr<CRemoteStation>& station,
                       bool force) override;
    // Hands the station a "TimerSyn" request unless its last one is younger than the
    // station's spacing; the answer is computed when the station fetches it (message 122),
    // a failure logs message 121. 1 when a request was made.
    int TimerSyn(const std::shared_ptr<CRemoteStation>& station);
    // The door controller's "GetDoorRec" request; the station posts its records, stored by
    // the equipment's book (relay_door_access.cpp).
    void DoorRecSyn(const std::shared_ptr<CRemoteStation>& station, CEquipBase& doorGuard) override;
    // {"CmdBody":{"Command":"CmdPack"}} with the pack as the body the station fetches.
    int SendCmdPack(const std::shared_ptr<CRemoteStation>& station, const std::string& pack,
                    Fail done) override;

private:
    std::chrono::system_clock::time_point WallNow() const;

    const std::shared_ptr<RemoteProxy> m_proxy;
    const WallClock m_wall;
};

}  // namespace farstation
