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

class CEquipBase;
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
    // Type 8. Only marks the station alive here; the manager hands the records to
    // CStationEvents (station_events.h) first.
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

    // ---- configuration comparison (station_compare.cpp) ----
    // One flag byte per slot, created with the identity table: the pending byte of the round
    // under way and the byte of the previous round. Bits: 1 configuration keys differ, 2 the
    // equipment count differs, 4 YC count, 8 YX count, 16 equipment number; 32-128 are kept.
    // A negative slot means every slot; a slot of 2560 or more changes nothing and reads 0.
    // Every flag operation takes the data lock, so the scan threads of several channels
    // (each runs the round steps over every station) never see a byte half changed.
    static constexpr uint8_t kCfgKeysDiffer = 0x01;
    static constexpr uint8_t kEquipCountDiffers = 0x02;
    static constexpr uint8_t kYCCountDiffers = 0x04;
    static constexpr uint8_t kYXCountDiffers = 0x08;
    static constexpr uint8_t kEquipNoDiffers = 0x10;
    static constexpr uint8_t kComparedBits = 0x1F;

    // The comparison of a local equipment with what the station announced for its slot:
    // 16 (alone) when the identity record names another equipment; 4 and 8 for point counts
    // that differ while the station and local equipment counts agree (the equipment's YC and
    // YX agreement flags follow); else 1 when mode and grade ask for the keys and they differ
    // (the configuration agreement flag follows); 0 otherwise. No lock is held while the
    // equipment reports a changed agreement to the core.
    int CompareEquipCfg(CEquipBase& equip);
    // 0 while no sizes were received; else 0 when the local and the remote equipment counts
    // agree, 2 otherwise.
    int CompareEquipCount();
    // Stores bits (low byte) into the pending byte(s), once 20 s passed since the last
    // synchronisation and the flags exist.
    void CheckEquipSynchrTmp(uint32_t bits, int slot);
    void ClrEquipSynchrTmp(uint32_t bits, int slot);
    // Clears bits in the previous-round and the pending bytes.
    void ClrEquipSynchrAll(uint32_t bits, int slot);
    // The pending / previous-round byte, or the OR of all bytes for a negative slot.
    uint8_t GetEquipSynchrTmp(int slot);
    uint8_t GetEquipSynchr(int slot);
    // Round start: the pending bytes become the previous round's ...
    void BackupCfgChg();
    // ... and are cleared (bits 32-128 kept); when the equipment counts differ (sizes
    // received, 20 s after the last synchronisation) every pending byte becomes 2.
    void InitCfgChgTmp();

    // What the round's configuration step asks the synchronisation to do.
    enum SynchrAction { kSynchrNothing = 0, kSynchrUpload = 1, kSynchrDownload = 2 };
    // The round's configuration step (run before BackupCfgChg): nothing unless a pending
    // byte is set. A count difference (bit 2) new in this round raises message 108 (code 25,
    // equipment 0 of the local station), else a new number difference (bit 16) message 111;
    // then the station's mode decides: UP upload, DOWN download, DUAL by the configuration
    // times (the station's older: download, newer: upload), others nothing.
    SynchrAction ProcCfgChg();
    // ---- configuration synchronisation state (the exchange itself is cfg_synchr.h) ----
    // The last synchronisation: initially the creation less (interval - 8 s), so the first
    // may come 8 s after the station object exists.
    SteadyTime LastSynchrTime() const;
    void SetLastSynchrTime(SteadyTime at);
    // Whole seconds since the last synchronisation reached the interval.
    bool SynchrIntervalPassed() const;
    // Set while an uploaded configuration is stored.
    bool UploadBusy() const { return m_uploadBusy.load(); }
    void SetUploadBusy(bool on) { m_uploadBusy = on; }
    // Whether the comparison flags exist (they come with the first identity records).
    bool HasSynchrFlags();
    // After a request to the station: quiet window from now, the compared bits (0-4) of both
    // flag bytes of every slot cleared and the station's announcements forgotten.
    void ForgetAfterSynchrRequest();
    SteadyTime ClockNow() const { return Now(); }

    // "UP" or "DOWN" in any letter case requests a forced upload (1) or download (2) at the
    // station's next scan visit and gives 1; any other text clears the request and gives 0.
    int DrawForceSynChrCmd(const std::string& text);
    // The forced request (0 none, 1 upload, 2 download), cleared by taking it.
    int TakeForcedSynchr() { return m_forcedSynchr.exchange(0); }
    int ForcedSynchr() const { return m_forcedSynchr.load(); }
    // The settings' mode and grade as Talk's "GetCfgSynchr" prints them.
    std::string GetPrintableCfgSynchrMode() const;
    std::string GetPrintableCfgSynchrGrade() const;

    // ---- clock synchronisation marks (the offer itself is the relay's) ----
    // The four-hour block of the local day of the last answered offer; -1 before any.
    int LastSynBlock() const { return m_lastSynBlock.load(); }
    void SetLastSynBlock(int block) { m_lastSynBlock.store(block); }
    // True, and the last request time set to now, when at least spacingSec whole seconds
    // passed since the last request (the first request is always due).
    bool TakeTimerSynTurn(uint32_t spacingSec);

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
    // One silence check of an equipment visit: true (and nothing counted) when more than
    // limit checks were counted already, so the link is to be declared lost; else counts it.
    bool SilentCheckBeyond(uint32_t limit);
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
    std::atomic<int> m_forcedSynchr{0};
    std::atomic<SteadyTime::rep> m_lastSynchr;
    std::atomic<bool> m_uploadBusy{false};
    std::atomic<int> m_lastSynBlock{-1};
    std::mutex m_timerSynLock;
    std::optional<SteadyTime> m_lastTimerSynRequest;

    // Last member: destroyed first, so the callbacks of its items still find the station.
    CSetParmMng m_setParm;
};

}  // namespace farstation
