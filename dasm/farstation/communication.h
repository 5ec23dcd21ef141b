// CCommunication: one UDP channel of the remote-station driver, the local port that the
// equipment rows with one `local_addr` text share. It owns the equipment attached to that
// port (sorted by equipment number, with an index by station and station equipment number),
// the receive processor on the port (rcv_processor.h), a scan thread and a queue of commands
// that must run on that thread. Its socket half (set-up, Send, the sending pass of the
// stations' set-parameter queues) and its life cycle are communication.cpp; its equipment and
// commands channel_equip.cpp; the scan thread scan_cycle.cpp. The link manager that creates
// channels is dasm/common/communic_manager.h; the driver's entries are driver_entry.cpp.
//
// Which channel sends a station's items: the channel of the local port on which the station
// was last heard, and only while it has a socket. Other channels only give up the station's
// expired items, so nothing waits for ever when that channel is gone. Items of a station
// never heard from are composed (their tries counted, nothing sent) and expire.
//
// Threads: the core's threads attach, look up and hand in commands and start and stop the
// channel; the scan thread visits the equipment and runs the queued commands; the receive
// thread hands datagrams to the station manager. The recursive equipment lock guards the
// equipment vector, the index and the pending removals; the scan thread holds it only to
// pick an equipment and never while it calls into a station, an equipment or the core. Only
// the scan thread deletes equipment while it runs (every removal is queued for it then).
// Lock order: link manager, equipment lock, then the command queue's or a station's locks.
// The station manager must outlive the channel's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dasm/common/channel_cmd_queue.h"
#include "dasm/common/link_equipment.h"
#include "dasm/common/link_thread.h"
#include "rcv_processor.h"
#include "remote_station.h"

namespace sql {
class Connection;
}

namespace farstation {

class CRemoteStationMng;
class CEquipBase;

// A command for an equipment of the channel, and the channel's queue of them.
using CSetParmNormal = CChannelCmd;
using CSetParmMngNormal = CChannelCmdQueue;

class CCommunication : public CLinkThread {
public:
    static constexpr unsigned kDefaultScanPeriodMs = 400;
    static constexpr unsigned kMinTickMs = 40;
    static constexpr uint32_t kUrgentCapacity = CRemoteStation::kMaxUrgentEquip;

    // stations: the manager whose dispatcher receives this channel's datagrams and whose
    // stations the sending pass serves (not owned; must outlive the channel's threads).
    explicit CCommunication(CRemoteStationMng* stations);
    // The same, keeping the manager alive for as long as the channel lives.
    explicit CCommunication(std::shared_ptr<CRemoteStationMng> stations);
    // Stops the scan thread and the receive processor, closes the socket, deletes every
    // equipment and the commands still queued.
    virtual ~CCommunication();
    CCommunication(const CCommunication&) = delete;
    CCommunication& operator=(const CCommunication&) = delete;

    // A new channel after Initialize, whatever Initialize gave (a channel that could not
    // open its port still joins).
    static CCommunication* CreateCommunication(std::shared_ptr<CRemoteStationMng> stations,
                                               const std::string& localAddr,
                                               const std::string& commParam,
                                               const std::string& timeParam);

    // Link key = local_addr, local port = its decimal value (strtol, 16 bits). When the time
    // parameter splits at "/" into exactly two pieces, the scan period is the first piece
    // (strtoul) and the socket is bound to the local port, whose result is returned;
    // otherwise the period stays 400 ms, there is no socket and the result is false.
    // communication_param is not used.
    bool Initialize(const std::string& localAddr, const std::string& commParam,
                    const std::string& timeParam);
    // The text names this channel: it equals the link key, ignoring letter case.
    bool BeLink(const std::string& text) const;
    const std::string& LinkKey() const { return m_linkKey; }
    uint16_t LocalPort() const { return m_localPort; }
    unsigned ScanPeriodMs() const { return m_scanPeriodMs; }
    bool HasSocket() { return m_rcv->HasSocket(); }
    CRemoteStationMng* Stations() const { return m_stations; }

    // ---- life cycle: Start, Stop, StopAsyn, isStarted, isRunning (CLinkThread) ----
    // The tick period the running scan thread fixed at its start (0 before).
    unsigned TickMs() const { return m_tickMs.load(); }
    // Scan period / D with D = n (1-31 equipment), 1 (none), n / (n / 32) (32 and more), at
    // least 40 ms.
    static unsigned TickPeriod(unsigned scanPeriodMs, size_t equipCount);

    // Start or stop only the receive processor (the scan thread does this itself).
    bool StartRcv() { return m_rcv->Start(); }
    bool StopRcv() { return m_rcv->Stop(); }

    // Hands a datagram to the receive processor; dropped without a socket.
    void Send(const UdpEndpoint& to, const uint8_t* bytes, size_t length);

    // The sending pass over every station, in station-number order: a station this channel
    // sends for (see above) gets at most one compose per 200 ms (shared by all channels) and
    // its due items leave in one type-4 datagram towards its reply endpoint.
    void SendSetParmPacks();

    // ---- equipment (channel_equip.cpp) ----
    // Appends the equipment (the channel owns it) and hands it the channel's station
    // manager; with sort, re-sorts by equipment number.
    void EquipAttach(CEquipBase* equip, bool sort);
    size_t EquipCount();
    CEquipBase* GetEquip(size_t index);  // null beyond the end
    bool HasEquip(unsigned equipNo) { return GetEquipByEquipNo(equipNo) != nullptr; }
    CEquipBase* GetEquipByEquipNo(unsigned equipNo);
    // The equipment of a station's equipment number, by the index built from remote_addr
    // and equip_addr.
    CEquipBase* GetEquipByStaAddr(uint32_t sta, uint32_t remoteEquipNo);
    // Runs fn on the equipment of that number under the equipment lock; false when absent.
    bool some(unsigned equipNo, const std::function<void(CEquipBase*)>& fn);
    // Takes the equipment out (the caller deletes it), drops it from the pending removals
    // and rebuilds the index; null when absent.
    CEquipBase* rmvEquip(unsigned equipNo);
    bool isRemoving(unsigned equipNo);
    // Initialises the listed equipment (all of the channel's for null) not yet initialised,
    // on a connection of the module's pool (1000 ms); the texts of a failure go to the core
    // as code-30 events once the lock is released. Then rebuilds the index.
    void InitEquips(const std::vector<CEquipBase*>* list);

    // ---- commands (channel_equip.cpp) ----
    // Accepts a command for an equipment of this channel; false when it holds none of that
    // number. "DEBUGON"/"DEBUGOFF" (any case) switch its debug output; "AsSyn" waits in the
    // channel's queue; "synchronization" sets its station's forced synchronisation (another
    // minor raises a code-30 event); any other command but "EQUIPCONF" is queued for the
    // station; "EQUIPCONF" waits in the channel's queue while the scan thread runs ("RMV_EQUIP"
    // stops the refresh at once) and runs at once otherwise.
    bool AddSetParm(unsigned equipNo, const std::string& main, const std::string& minor,
                    const std::string& value);
    // Runs one channel command (the caller keeps it); true.
    bool SetParm(CSetParmNormal* cmd);
    // The sending pass, then the oldest queued command; false when none was queued.
    bool SetParm();
    size_t QueuedCommands() { return m_cmds.Count(); }

    // ---- the scan thread's steps (scan_cycle.cpp), public so that tests drive them ----
    struct ScanCursor {
        size_t index = 0;
        std::shared_ptr<CRemoteStation> prevStation;
        bool hold = false;
    };
    // One tick: V visits, V = n / 32 for more than 31 equipment, else 1.
    void ScanTick(ScanCursor& cursor);
    // One visit of the equipment at the cursor (see scan_cycle.cpp); the cursor advances.
    void VisitEquip(ScanCursor& cursor);
    // Refreshes at once the channel's equipment that stations listed as urgent.
    void RefreshUrgentEquip();

protected:
    void Scan() override;

private:
    void RebuildIndex();
    // This channel sends the items of a station heard on localPort.
    bool SendsFor(uint16_t localPort);
    void RemoveEquip(unsigned equipNo);

    std::shared_ptr<CRemoteStationMng> m_stationsHold;
    CRemoteStationMng* m_stations;
    std::string m_linkKey;
    uint16_t m_localPort = 0;
    unsigned m_scanPeriodMs = kDefaultScanPeriodMs;
    std::unique_ptr<CRcvProcessor> m_rcv;

    std::atomic<unsigned> m_tickMs{0};
    // Its mutex (the equipment lock) guards the index too.
    CLinkEquipment<CEquipBase> m_equips;
    std::map<uint64_t, CEquipBase*> m_byStaAddr;
    CSetParmMngNormal m_cmds;
};

}  // namespace farstation
