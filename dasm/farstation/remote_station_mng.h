// CRemoteStationMng: the driver's registry of remote stations (station number -> mirror,
// at most 1024), the local station number, the datagram dispatcher every channel's receive
// thread calls, and a worker pool with a queued form of the dispatcher. The mirror is
// remote_station.h; the channels that receive and send are communication.h.
//
// Threads: lookups come from the receive threads (the dispatcher), the scan threads and the
// core's threads; creation from equipment initialisation; removal from the channels' command
// handling. The map is guarded by a reader/writer lock held shared for lookups and exclusive
// only to insert or erase, never while a station is built (that reads the station's settings,
// perhaps from the database) and never while a handler runs. Stations are shared-owned: a
// handler or a sending pass keeps the station it holds alive while another thread removes it
// from the map.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/dispatch_queue.h"
#include "link_clock.h"
#include "remote_station.h"
#include "station_events.h"
#include "station_services.h"
#include "station_settings.h"

namespace farstation {

// Serialises the storing of uploaded configurations over all stations: one run at a time
// under the lock; the count holds the runs waiting or running, so a run that finishes while
// another waits knows it was not the last. Shared with the reply handlers, which may outlive
// the manager.
struct CfgStoreGate {
    std::mutex lock;
    std::atomic<int> runs{0};
};

class CRemoteStationMng {
public:
    using StationPtr = std::shared_ptr<CRemoteStation>;
    // The settings of a station number (its `subsidiary` row, or the defaults).
    using SettingsReader = std::function<StationSettings(uint32_t staNo)>;

    static constexpr size_t kMaxStations = 1024;
    // Queued dispatch admits acknowledgements, events and urgent changes while at most 255
    // tasks wait, everything else while at most 63 do.
    static constexpr size_t kUrgentQueueLimit = 255;
    static constexpr size_t kQueueLimit = 63;

    // localStaNo: the gateway's station number (the driver's Initialize argument). reader
    // empty: every station keeps the default settings. clock: the stations' clock. Starts
    // the worker pool, max(4, hardware threads) workers.
    explicit CRemoteStationMng(uint32_t localStaNo = 1, SettingsReader reader = {},
                               SteadyClock clock = {});
    // Stops the pool (tasks still queued run first), then drops every station.
    virtual ~CRemoteStationMng();
    CRemoteStationMng(const CRemoteStationMng&) = delete;
    CRemoteStationMng& operator=(const CRemoteStationMng&) = delete;

    uint32_t LocalStaNo() const { return m_localStaNo; }

    // The station of that number; when absent and create is set and fewer than 1024 exist,
    // a new one with the reader's settings. Null otherwise.
    StationPtr GetStation(uint32_t staNo, bool create);
    // Erases the station when it exists and no local equipment reads it any more; true then.
    bool rmvStationIfNoEquip(uint32_t staNo);
    // The stations in station-number order, as they stand (for per-station passes that must
    // run without the map lock).
    std::vector<StationPtr> Stations();
    size_t StationCount();

    // After a driver start: every station not lost gets a full silence window from now.
    void UpdateInterruptedTick();

    // The dispatcher: handles one datagram completely on the calling thread. Checks the
    // envelope (over 16 bytes, else the warning "received pack length too small, len=%d";
    // the CRC, else "received pack CRC error, packlen=%d"), finds the station (an unknown
    // number is dropped without a word; no station is created), learns the sender and the
    // local port as the station's reply endpoint, then hands the payload to the handler of
    // the type. 1 when a known type was handed on, 0 otherwise. Must not keep data.
    int _ProcRcvedPack(const UdpEndpoint& sender, uint16_t localPort, const uint8_t* data,
                       size_t length);
    // Queued dispatch: copies the datagram into a pool task that runs the dispatcher. 1 when
    // queued, 0 when refused by the queue limits. The receive path does not use it.
    int ProcRcvedPack(const UdpEndpoint& sender, uint16_t localPort, const uint8_t* data,
                      size_t length);
    // Tasks waiting in the pool.
    size_t QueuedPacks() { return m_pool.pending(); }

    // The stations' clock (the equipment's failure timing reads it too).
    SteadyTime Now() const { return ReadClock(m_clock); }

    // Who handles the records of the stations' event packs (station_events.h).
    void SetEventHandler(std::shared_ptr<CStationEvents> events);

    // The relay's services (station_services.h); a base that does nothing until one is set.
    void SetServices(std::shared_ptr<CStationServices> services);
    std::shared_ptr<CStationServices> Services();

    // The steps at the start of a scan round, in this order: the clock offer, each station's
    // configuration step (with the synchronisation it asks for), then every station's
    // BackupCfgChg and then every station's InitCfgChgTmp. Every channel's scan thread runs
    // them at its own round start.
    void RunRoundSteps();
    const std::shared_ptr<CfgStoreGate>& CfgGate() const { return m_cfgGate; }

    // Carries out the station's forced synchronisation request, if any, and clears it.
    void ExecuteForceSynChrCmd(const StationPtr& station);

private:
    const uint32_t m_localStaNo;
    const SettingsReader m_reader;
    const SteadyClock m_clock;
    const std::shared_ptr<CfgStoreGate> m_cfgGate = std::make_shared<CfgStoreGate>();
    std::mutex m_servicesLock;
    std::shared_ptr<CStationServices> m_services;
    std::shared_ptr<CStationEvents> m_events;
    std::shared_mutex m_mapLock;
    std::map<uint32_t, StationPtr> m_stations;
    // Declared last: destroyed (its workers joined) before the stations go.
    dispatch_queue m_pool;
};

}  // namespace farstation
