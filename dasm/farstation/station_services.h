// CStationServices: what the command relay adds to the station link. The core's requests
// that a station answers over HTTP (Talk's forwarded commands), and the scan round's steps that
// talk to a station through the relay: the clock offer, the configuration upload and download
// and the door-record request; and the access-control packs a command sends. The station
// manager holds one (remote_station_mng.h) and the scan pass and Talk call it; this base does
// nothing and serves no request, so the driver runs without a relay until one is installed.
// Threads: the scan threads call the steps, the core's threads call Forward; an implementation
// takes its own locks and must not wait for a scan thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace farstation {

class CRemoteStation;
class CRemoteStationMng;
class CEquipBase;

class CStationServices {
public:
    using Reply = std::function<void(const std::string& reply)>;
    using Fail = std::function<void(int code)>;

    virtual ~CStationServices();

    // Hands a core request (compact JSON, "EquipNo" already the station's equipment number)
    // to the station; the answer goes to reply, a failure to fail. False when not served.
    virtual bool Forward(const std::shared_ptr<CRemoteStation>& station, const std::string& command,
                         const std::string& request, Reply reply, Fail fail);
    // The round's clock-synchronisation step over the manager's stations.
    virtual void OfferTimerSyn(CRemoteStationMng& stations);
    // Configuration upload and download of one station of the manager; force lifts the
    // interval.
    virtual void CfgSynchrUp(CRemoteStationMng& stations,
                             const std::shared_ptr<CRemoteStation>& station, bool force);
    virtual void CfgSynchrDown(CRemoteStationMng& stations,
                               const std::shared_ptr<CRemoteStation>& station, bool force);
    // Asks the station for the door records of a door controller newer than it holds.
    virtual void DoorRecSyn(const std::shared_ptr<CRemoteStation>& station, CEquipBase& doorGuard);
    // Hands a command pack (an access-control pack) to the station, done told the outcome:
    // 1 when handed over, 0 for an empty pack or when not served.
    virtual int SendCmdPack(const std::shared_ptr<CRemoteStation>& station, const std::string& pack,
                            Fail done);
};

}  // namespace farstation
