// CRemoteStation: the mirror of one remote station: a status byte per equipment slot, the
// station's flat YC (float32, double-buffered) and YX tables with their freshness counters,
// the per-slot point counts and identity records the station announces, the link state and
// its silence measure, the learned reply endpoint and the station's set-parameter queue.
// This file holds the mirror's life, link state, read side and send side
// (remote_station.cpp); the handlers of the received payload types are in station_packs.cpp;
// the envelope check and dispatch in remote_station_mng.cpp.
//
// Threads and locks: the handlers run on the receive thread of the channel that got the
// datagram (two channels may deliver the same station at once); the read side on the scan
// threads; AddSetParm also on the core's and the relay's threads. `dataLock` (recursive)
// guards the tables, counts, identity records, flags and the urgent list, and every handler
// holds it for its whole table work; the read accessors take it too, so no reader sees a
// table half written. `tickLock` guards the last-data time, the silence count and the mute
// start and is taken inside `dataLock` or alone. The endpoint has a lock of its own. Core
// events (506, 507, 27) are raised with none of these locks held.
// Stations are owned by the station manager through shared pointers: whoever holds one (a
// handler, the sending pass) keeps the station alive while the manager drops it.
#pragma once

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link_clock.h"
#include "set_parm_queue.h"
#include "station_settings.h"

namespace farstation {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

// The 24-byte identity record of one equipment slot, as the station sends it (type 7).
struct EquipIdentity {
    static constexpr uint32_t kSize = 24;
    int32_t equipNo = 0;  // the station's number; local number = this + equipNoOffset
    uint16_t nameKey = 0;
    uint16_t attrKey = 0;
    int32_t ycCount = 0;
    int32_t yxCount = 0;
    uint16_t ycKey = 0;
    uint16_t ycDetailKey = 0;
    uint16_t yxKey = 0;
    uint16_t yxDetailKey = 0;

    // Reads the little-endian record at p (kSize bytes).
    static EquipIdentity Decode(const uint8_t* p);
};

class CRemoteStation {
public:
    static constexpr uint32_t kMaxEquip = 2560;
    static constexpr uint32_t kMaxYc = 81920;
    static constexpr uint32_t kMaxYx = 81920;
    static constexpr uint8_t kFreshThreshold = 2;  // a value is usable once received twice
    static constexpr uint32_t kMaxUrgentEquip = 32;
    static constexpr int64_t kQuietAfterSynchrMs = 20000;  // types 0 and 7 ignored meanwhile
    static constexpr int64_t kMuteMs = 900000;             // silence not measured after a download

    enum LinkState : uint32_t { kLinkConnected = 0, kLinkInitial = 4, kLinkLost = 33 };

    // staNo: the station's number (the envelope's sta_n). localStaNo: the gateway's station
    // number, under which events go to the core. The tables are allocated zeroed here.
    CRemoteStation(uint32_t staNo, uint32_t localStaNo, StationSettings settings,
                   SteadyClock clock = {});
    // The set-parameter items still queued get their callbacks with false.
    virtual ~CRemoteStation();
    CRemoteStation(const CRemoteStation&) = delete;
    CRemoteStation& operator=(const CRemoteStation&) = delete;

    uint32_t StaNo() const { return m_staNo; }
    uint32_t LocalStaNo() const { return m_localStaNo; }
    const StationSettings& Settings() const { return m_settings; }

    // ---- receive handlers (station_packs.cpp), payload = datagram bytes 8 .. length-3 ----
    // Each checks the payload's length rules before it reads; a payload that fails them
    // changes nothing but what is listed (types 1-3 and 8 always mark the station alive).
    void ProcStationPack(const uint8_t* payload, uint32_t n);      // type 0; totals survive
    int AddEquipPack(const uint8_t* payload, uint32_t n);          // type 1 -> bytes stored
    int AddYCPack(const uint8_t* payload, uint32_t n);             // type 2 -> bytes stored
    int AddYXPack(const uint8_t* payload, uint32_t n);             // type 3 -> bytes stored
    void SetParmAckPack(const uint8_t* payload, uint32_t n);       // type 5
    void SvcInfPack(const uint8_t* payload, uint32_t n);           // type 6, no effect
    void ProcEquipDistinguishPack(const uint8_t* payload, uint32_t n);  // type 7
    // Type 8. Only marks the station alive here; the event records are read elsewhere.
    void AddEventPack(const uint8_t* payload, uint32_t n);
    int ProcUrgentPack(const uint8_t* payload, uint32_t n);        // type 9 -> words read

    // ---- reply endpoint ----
    // Stores the sender and the local port it arrived on when there is none yet or either
    // differs (address family, address with IPv6 scope, port; local port). True when stored.
    bool LearnEndpoint(const UdpEndpoint& sender, uint16_t localPort);
    // The learned endpoint and local port; false while the station was never heard.
    bool GetReplyEndpoint(UdpEndpoint& endpoint, uint16_t& localPort) const;

    // ---- read side (slot < kMaxEquip, index < kMaxYc / kMaxYx; outside: false / 0) ----
    // The slot's status byte, once sizes were received, identities are complete and the
    // slot's byte arrived.
    bool GetEquipStat(uint32_t slot, uint8_t* out);
    // The read buffer's value once its counter reached 2 (see RefreshReadBuf).
    bool GetYC(uint32_t index, float* out);
    bool GetYX(uint32_t index, uint8_t* out);
    void SetYCInvalid(uint32_t index);  // receive counter to 0
    void SetYXInvalid(uint32_t index);
    bool EquipYCCountValid(uint32_t slot);
    bool EquipYXCountValid(uint32_t slot);
    uint32_t GetEquipYCCount(uint32_t slot);  // 0 when not announced
    uint32_t GetEquipYXCount(uint32_t slot);
    bool EquipDistinguishValid(uint32_t slot);
    // Copies the slot's 24-byte record; 24, or 0 when outLen < 24 or there is none.
    int GetEquipDistinguishCode(uint32_t slot, uint8_t* out, uint16_t outLen);
    // Snapshots the YC receive buffer and its counters into the read buffer. The scan pass
    // calls it whenever it moves on to another station's equipment, so a station's equipment
    // read one consistent snapshot per pass while datagrams keep arriving.
    void RefreshReadBuf();
    // Forgets the received statuses and every value's freshness (after a stored upload).
    void invalidateRcvBuffer();

    bool SizesReceived() const { return m_sizesReceived.load(); }
    bool IdentitiesComplete() const { return m_identitiesComplete.load(); }
    uint32_t RemoteEquipCount() const { return m_remoteEquipCount.load(); }
    uint32_t RemoteYcTotal() const { return m_remoteYcTotal.load(); }
    uint32_t RemoteYxTotal() const { return m_remoteYxTotal.load(); }
    uint32_t RemoteCfgTime() const { return m_remoteCfgTime.load(); }
    uint32_t LocalCfgTime() const { return m_localCfgTime; }

    // ---- configuration synchronisation marks (the synchronisation itself is elsewhere) ----
    // Forgets what the station announced: sizes, the count and identity valid flags and the
    // completeness of the identities.
    void ClrEquipSynchrInf();
    // The last synchronisation; for 20 s after it types 0 and 7 are ignored. Initially 20 s
    // before construction.
    void SetLastCfgSynchrTime(SteadyTime at);
    SteadyTime LastCfgSynchrTime();

    // ---- urgent list ----
    // Appends the slot unless the list holds 32 or the slot is its first entry; the count.
    uint32_t AddUrgentEquip(uint32_t slot);
    // When 0 < count <= capacity: copies the list to out, empties it and returns the count;
    // otherwise 0 and the list stays.
    int DumpUrgentEquip(uint32_t* out, int capacity);

    // ---- link state and silence ----
    // Stores the state; 33 -> 0 raises event 506 (message 106), any other -> 33 raises 507
    // (message 105), each once per change.
    void SetCommuStatus(uint32_t state);
    uint32_t LinkState() const { return m_linkState.load(); }
    // Milliseconds since the last data datagram (types 1, 2, 3, 8); 0 while muted. The mute
    // ends by itself 900 s after it began, restarting the silence from then.
    uint32_t InactiveMSs();
    // Starts the mute (the station restarts after a configuration download).
    void Mute();
    bool Muted() const { return m_muted.load(); }
    // Restarts the silence measure: last data now, no silence checks (a driver start).
    void RestartSilence();
    // Counts one silence check under the tick lock; the count after it.
    uint32_t CountSilentCheck();
    uint32_t SilentChecks();

    // ---- local equipment reading this mirror ----
    void AddLocalEquip() { ++m_localEquipCount; }
    void ReleaseLocalEquip();  // never below 0
    uint32_t LocalEquipCount() const { return m_localEquipCount.load(); }

    // ---- send side ----
    // Queues an item for the station's equipment (0: a relay request) with the next serial,
    // now as its queue and pack time, no tries; returns the serial. done (may be empty) gets
    // true on acknowledgement, false on expiry or when the station goes.
    uint32_t AddSetParm(uint32_t remoteEquipNo, const std::string& main, const std::string& minor,
                        const std::string& value, std::function<void(bool)> done);
    CSetParmMng& SetParmQueue() { return m_setParm; }
    int64_t TickSendElapse() { return m_setParm.TickSendElapse(); }

private:
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    template <class T>
    using Table = std::unique_ptr<T[], FreeDeleter>;
    // count zeroed elements (throws std::bad_alloc).
    static void* AllocZeroed(size_t count, size_t size);
    template <class T>
    static Table<T> ZeroTable(size_t count)
    {
        return Table<T>(static_cast<T*>(AllocZeroed(count, sizeof(T))));
    }

    SteadyTime Now() const { return ReadClock(m_clock); }
    bool InQuietWindow();
    // Last data now, no silence checks, link restored: types 1, 2, 3 and 8, even rejected.
    void MarkAlive();
    // Type 1's invalidation of one failing slot; false when its counts were never announced
    // (everything from the slot's offsets on was cleared and the datagram stops there).
    bool InvalidateSlotValues(uint32_t slot, uint64_t ycOff, uint64_t yxOff);
    void EnsureCountTables();
    void EnsureIdentityTables();

    const uint32_t m_staNo;
    const uint32_t m_localStaNo;
    const StationSettings m_settings;
    const SteadyClock m_clock;

    mutable std::mutex m_endpointLock;
    std::optional<UdpEndpoint> m_replyEndpoint;
    uint16_t m_localPort = 0;

    std::mutex m_tickLock;
    SteadyTime m_lastDataTime;
    uint32_t m_silentChecks = 0;
    SteadyTime m_mutedSince;
    std::atomic<bool> m_muted{false};

    std::atomic<uint32_t> m_linkState{kLinkInitial};

    std::recursive_mutex m_dataLock;
    Table<uint8_t> m_equipStatus;
    Table<uint8_t> m_equipStatusValid;
    Table<uint8_t> m_ycRcvBuf;  // kMaxYc float32 values, little-endian bytes
    Table<uint8_t> m_ycRcvFresh;
    Table<float> m_ycReadBuf;
    Table<uint8_t> m_ycReadFresh;
    Table<uint8_t> m_yxValue;
    Table<uint8_t> m_yxFresh;
    // Absent until the first accepted type-0 slice.
    Table<uint32_t> m_equipYcCount;
    Table<uint8_t> m_equipYcCountValid;
    Table<uint32_t> m_equipYxCount;
    Table<uint8_t> m_equipYxCountValid;
    // Absent until the first accepted type-7 datagram; the comparison flags come with them.
    Table<uint8_t> m_identity;  // kMaxEquip records of 24 bytes
    Table<uint8_t> m_identityValid;
    Table<uint8_t> m_synchrAll;
    Table<uint8_t> m_synchrTmp;
    uint32_t m_urgentList[kMaxUrgentEquip] = {};
    uint32_t m_urgentCount = 0;
    SteadyTime m_lastCfgSynchrTime;

    std::atomic<bool> m_sizesReceived{false};
    std::atomic<bool> m_identitiesComplete{false};
    std::atomic<bool> m_sizeLimitReported{false};
    std::atomic<uint32_t> m_remoteEquipCount{0};
    std::atomic<uint32_t> m_remoteYcTotal{0};
    std::atomic<uint32_t> m_remoteYxTotal{0};
    std::atomic<uint32_t> m_remoteCfgTime{0};
    const uint32_t m_localCfgTime;
    std::atomic<uint32_t> m_localEquipCount{0};

    // Last member: destroyed first, so the callbacks of its items still find the station.
    CSetParmMng m_setParm;
};

}  // namespace farstation
