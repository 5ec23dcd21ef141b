// The replication manager's data side: the flat arrays laid out from the equipment mirror, the
// replication datagram (station, type, payload, CRC-16/MODBUS low byte first), the receiving
// handlers that fill the arrays on the StandBy gateway and the feed of what arrived into the
// core, and the composition of the Running gateway's image segments and event datagrams.
// The mirror itself is equip_mirror.*; the role flag and the send/receive times are
// replication_state.h; the data socket and the replication thread are realtime_thread.cpp;
// loading the mirror from the database and the equipment configuration changes are
// realtime_load.cpp. The command relay (types 4 and 5) is relay_mng.h; the manager owns one
// and carries its datagrams.
//
// Threads: every member runs under the equipment lock it takes itself (recursive); Start,
// Stop, ReleaseAll and EquipConf belong to the caller that owns the manager (the plug-in's
// entries, under its entry lock), the rest of the link to its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/exproc_app.h"
#include "common/thread_sync.h"
#include "equip_mirror.h"
#include "relay_mng.h"
#include "replication_state.h"
#include "udp_client.h"

class CEventItem;

namespace Json {
class Value;
}

namespace twinsync {

// Datagram types.
enum : uint32_t {
    kRtStatus = 1,
    kRtYC = 2,
    kRtYX = 3,
    kRtCommands = 4,
    kRtAck = 5,
    kRtEvents = 8,
    kRtUrgent = 9,
};

inline constexpr uint32_t kRtSegment = 960;        // payload bytes of one datagram
inline constexpr uint32_t kRtMinReceive = 2;       // arrivals before a value is fed
inline constexpr uint32_t kRtMaxUrgentEquip = 64;  // urgent-equipment list
inline constexpr uint32_t kRtEventsPerDatagram = 8;
inline constexpr uint32_t kRtEventOverhead = 66;   // a record without its event text
inline constexpr uint32_t kRtMaxEventText = kRtSegment - kRtEventOverhead;  // 894

// One forwarded event as it travels: the four numbers and the three texts.
struct ReplicaEvent {
    uint32_t level = 0;
    uint32_t scheme = 0;
    uint32_t flags = 0;
    uint32_t confirm = 0;
    std::string time;     // "%Y/%m/%d %H:%M:%S"
    std::string confirmTime;
    std::string text;
};

// Where the data socket points and how often the image goes.
struct ReplicaLink {
    std::string twin;           // the twin's pair address
    uint16_t remotePort = 1818;
    uint16_t localPort = 1818;  // the same as remotePort between gateways
    uint32_t dataCycle = 1000;  // ms, at least 200
};

class CRealTimeMng : public CExProcManager {
public:
    using Warn = std::function<void(const std::string&)>;

    // A manager on a state of the caller's, without a database (tests adopt equipment).
    CRealTimeMng(uint32_t station, CReplicationState& state, Warn warn);
    // The plug-in's manager: its own state, the mirror loaded through app's pool client (its
    // texts for the data socket's messages), the link of the settings, and the relay the
    // application keeps from one manager to the next (a new one when relay is null).
    CRealTimeMng(const CExProcApp* app, uint32_t station, const ReplicaLink& link, Warn warn,
                 std::shared_ptr<CCommandRelay> relay = nullptr);
    ~CRealTimeMng() override;

    // ---- the plug-in's manager (the frame drives these under the entry lock) -------------------
    // Keeps the station; nothing is loaded before the thread starts. 0.
    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    // The link's socket and the thread (which loads the mirror first); a data port that
    // cannot be bound adds its message to rtn.
    void Start(CMsgRtn* rtn) override;
    // Stops and joins the thread, closes the socket; on the thread itself nothing happens.
    void Stop() override;
    bool Started() const override { return m_thread != nullptr; }
    // Stop, then the mirror, arrays and buffers are dropped.
    void ReleaseAll() override;
    // "ADD_EQUIP", "UPDATE_EQUIP", "RMV_EQUIP" (exactly so) with a JSON list of equipment:
    // the mirror follows the database, the arrays are laid out anew and images pause for the
    // quiet time. 0 when the mirror changed, -1 otherwise.
    int EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn) override;
    // A text event of the core.
    void AddEvent(const CEventItem& event) override;
    CReplicationState& State() { return m_state; }

    // Loads the mirror from the database in (station, equipment) order and lays the arrays
    // out; the quiet time follows the points. 0 on success, -1 when the equipment could not be
    // read (what was read stays). The replication thread runs it first.
    int LoadMirror(CMsgRtn* msgs);
    int _equipAdd(const Json::Value& items, CMsgRtn* msgs);
    int _equipUpdate(const Json::Value& items, CMsgRtn* msgs, bool& touched);
    int _equipRemove(const Json::Value& items);
    // The quiet time after a configuration change (ms) and whether it still runs at now.
    uint32_t QuietMs() const { return m_quietMs.load(); }
    bool Quiet(CReplicationState::Clock::time_point now) const;
    // The equipment numbers (station, number) of the mirror in list order.
    std::vector<std::pair<uint32_t, uint32_t>> EquipmentList() const;
    CRealTimeMng(const CRealTimeMng&) = delete;
    CRealTimeMng& operator=(const CRealTimeMng&) = delete;

    // Takes the equipment (owned from now on) in list order and lays the arrays out.
    void AdoptEquipment(std::vector<CEquip*> equips);
    void _initEquipMemory();
    void _freeEquipMemory();
    CEquip* _getEquip(uint32_t sta, uint32_t equip, int& pos) const;

    // Receiving: the checks of one datagram (length, CRC, station), then ProcRcvPack.
    void ReadPacket(const uint8_t* buf, uint32_t len);
    int ProcRcvPack(const uint8_t* buf, uint32_t len);
    uint32_t AddEquipPack(const uint8_t* payload, uint32_t plen);
    uint32_t AddYCPack(const uint8_t* payload, uint32_t plen);
    uint32_t AddYXPack(const uint8_t* payload, uint32_t plen);
    int ProcUrgentPack(const uint8_t* payload, uint32_t plen);
    int AddEventPack(const uint8_t* payload, uint32_t plen);

    // The command relay: the plug-in's manager takes the one its application keeps, so that
    // what a "RELOAD" found queued goes out from the next manager, numbered on; a manager
    // made without one has its own. The handle outlives the manager for a caller that holds
    // it (the plug-in's DownPassSetParm). The thread sends the queue on every pass in both
    // roles.
    CCommandRelay& Relay() { return *m_relay; }
    std::shared_ptr<CCommandRelay> RelayHandle() const { return m_relay; }
    uint32_t AddSetParm(uint32_t equip, const char* user, const char* main, const char* minor, const char* value);
    uint32_t SendSetParm();
    uint32_t ProcRcvedSetParmPack(const uint8_t* payload, uint32_t plen);

    // Feeding the core (StandBy).
    void UpdateData();
    int UpdateUrgentEquip();
    void UpdateEquipStat(const CEquip* e, uint8_t status, uint8_t received);
    void _addUrgentEquip(uint32_t pos);
    // The first StandBy pass after Running: what had been received must arrive again.
    void ForgetReceived();

    // Sending (Running): one datagram of the given type, offset and bytes into out (room for
    // 18 + len bytes); its size.
    uint32_t ComposeSegment(uint8_t* out, uint32_t type, uint32_t offset, const uint8_t* data, uint32_t len) const;
    // Every segment of the current image, status then YC then YX, each passed to send; between
    // two segments pause(ms) (pause returns false to stop). Returns the segments sent.
    using SendFn = std::function<void(const uint8_t* buf, uint32_t len)>;
    uint32_t SendImage(const SendFn& send, const std::function<bool(uint32_t)>& pause, uint32_t dataCycle);
    // The pause between two segments for the current layout.
    uint32_t SegmentPause(uint32_t dataCycle) const;
    // Fills the flat image arrays from the mirror (the mirror refreshed by the caller).
    void CopyImage();
    // Reads the YC values or YX states that one segment of a part (type, offset and length in
    // bytes) carries from the core again into the flat arrays, so that a segment carries the
    // values of its moment, not those of the image's start; statuses stay the pass's.
    void RenewSegment(uint32_t type, uint32_t offset, uint32_t len);

    // Urgent data: the window opens with the first mark (ArmUrgent) and is sent once it is a
    // second old: every marked equipment packed into type-9 datagrams, several per datagram,
    // one with more marks than fit continued in the next. Returns the datagrams sent.
    void ArmUrgent(CReplicationState::Clock::time_point now);
    // An unconfirmed event of the core (not a text event) while Running: when its equipment,
    // YC or YX now differs from what was last sent, that is marked urgent and the window armed.
    void AddUrgent(const CEventItem& e, CReplicationState::Clock::time_point now);
    uint32_t SendUrgentData(const SendFn& send, CReplicationState::Clock::time_point now);
    void ClearUrgentDataPendSending();

    // The link: the data socket towards twin:remotePort bound to localPort (the same port
    // between gateways; apart only where one host plays both), then the replication thread.
    // 1 when the socket was bound (address reuse tried second), 0 when not: the thread runs
    // either way and then neither sends nor receives.
    // msgs (may be null) receives the message of a port that cannot be bound.
    int Start(const std::string& twin, uint16_t remotePort, uint16_t localPort, uint32_t dataCycle,
              CMsgRtn* msgs = nullptr);
    void Send(const uint8_t* buf, size_t len);
    // One receive with a 10 ms deadline: checked and handled when it came from the twin's
    // address and port; the bytes received.
    int64_t ReadData();
    void RealTThreadProc();

    // Events: queued copies (at most 256, text events while Running only); a record raised
    // from the twin's datagram is never forwarded back.
    void AddEvent(const ReplicaEvent& e);
    // A text event of the core: its equipment or point marked as by AddUrgent, then queued.
    void AddEvent(const CEventItem& e, CReplicationState::Clock::time_point now);
    void DropEvents();
    size_t QueuedEvents() const;
    // The next event datagram into out (room for 14 + segment size); its size, 0 for none.
    uint32_t ComposeEventDatagram(uint8_t* out);

    // Layout, for tests and the sending side.
    uint32_t m_equipCount = 0;
    uint32_t m_ycTotal = 0;
    uint32_t m_yxTotal = 0;
    std::vector<uint8_t> m_status, m_received;
    std::vector<float> m_ycValue, m_ycValueCopy;
    std::vector<uint8_t> m_ycCount, m_ycCountCopy;
    std::vector<uint8_t> m_yxState, m_yxCount;
    std::vector<uint32_t> m_urgentEquip;
    // The layout's identity, counted up by each new layout: a pass that gives up the lock reads
    // it again afterwards without the lock.
    static std::atomic<uint32_t> m_uMemIdenti;

private:
    bool Standby() const { return m_state.Role() == 0; }
    void ZeroCounts(const CEquip* e);
    void FeedEquipValues(uint32_t i);
    bool IsOwnEcho(const ReplicaEvent& e) const;
    void UrgentFlagEquip(CEquip* e, uint32_t pos, CReplicationState::Clock::time_point now);
    void UrgentFlagYC(CEquip* e, uint32_t no, CReplicationState::Clock::time_point now);
    void UrgentFlagYX(CEquip* e, uint32_t no, CReplicationState::Clock::time_point now);

    const CExProcApp* m_app = nullptr;
    ReplicaLink m_link;
    std::unique_ptr<CReplicationState> m_ownState;
    uint32_t m_station;
    CReplicationState& m_state;
    std::atomic<uint32_t> m_quietMs{2000};
    std::atomic<int64_t> m_confChange;
    Warn m_warn;
    std::shared_ptr<CCommandRelay> m_relay;
    mutable std::recursive_mutex m_equipLock;
    std::vector<CEquip*> m_equips;
    mutable std::recursive_mutex m_eventLock;
    std::vector<ReplicaEvent> m_events;
    // (time, text) of the last events raised from the twin's datagrams.
    std::vector<std::pair<std::string, std::string>> m_fromTwin;
    std::atomic<uint32_t> m_urgentPending{0};
    std::unique_ptr<UDPClient> m_udp;
    std::vector<uint8_t> m_rcvBuf = std::vector<uint8_t>(2048);
    uint32_t m_dataCycle = 1000;
    CThreadSync<CRealTimeMng> m_sync{this};
    std::unique_ptr<std::thread> m_thread;
    std::atomic<int64_t> m_urgentSince{0};
};

}  // namespace twinsync
