// CEquipBase: one local equipment of the remote-station driver. It talks to no device: it
// reads its values from the mirror of its remote station (remote_station.h) and hands them to
// the core. It holds the row fields of its equip row, its point records (point_record.h), the
// six configuration keys the comparison checks against the station's identity record
// (equip_keys.h), its communication state, the three agreement flags and the door-guard state.
// This file declares the class; loading, keys, release and the small services are
// equip_base.cpp, the refresh and the communication state equip_refresh.cpp, the update check
// equip_conf.cpp, and CEquip with its row reader and command entry equip.h.
//
// Threads: an equipment belongs to its channel (communication.h). Initialize and Release run
// under the channel's equipment lock (on the scan thread, or on the core's thread while the
// channel does not run); the refresh and the agreement setters run on the scan thread without
// that lock. The debug flag is the only field another thread writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/time_value.h"
#include "equip_keys.h"
#include "link_clock.h"
#include "point_record.h"

namespace sql {
class Connection;
class ResultSet;
}  // namespace sql
class CMsgRtn;

namespace farstation {

class CCommunication;
class CDoorRecBook;
class CRemoteStation;
class CRemoteStationMng;

// The columns of an equip row that make an equipment.
struct EquipRow {
    uint32_t staNo = 0;
    uint32_t equipNo = 0;
    std::string equipNm;
    int32_t accCyc = 0;
    std::string remoteAddr;
    std::string equipAddr;
    std::string commParam;
    std::string commTimeParam;
    std::string option;
    uint32_t valTrait = 0;
    std::string procAdvice;
    std::string outOfContact;
    std::string contacted;
    uint32_t attrib = 0;
    uint32_t alarmScheme = 0;
    uint32_t equipTypeId = 0;
    uint32_t equipSubtypeId = 0;
};

// Communication states, also the codes reported to the core (plus 0x10 on a mismatch).
enum CommuState : uint32_t {
    kCommuOk = 0,          // communicating
    kCommuUnstable = 2,    // three failures counted while communicating
    kCommuInitial = 4,     // created, never reported
    kCommuFailed = 33,     // the failure threshold was reached
    kCommuUnknown = 35,    // the station is silent or does not deliver this equipment
};

class CEquipBase {
public:
    static constexpr uint32_t kMismatchBit = 0x10;
    static constexpr uint32_t kDefaultRetryMs = 400;
    static constexpr uint32_t kDefaultFailThreshold = 4;

    explicit CEquipBase(const EquipRow& row);
    // Releases (so a deleted equipment leaves its station's count), then frees the rest.
    virtual ~CEquipBase();
    CEquipBase(const CEquipBase&) = delete;
    CEquipBase& operator=(const CEquipBase&) = delete;

    // Releases, counts itself in the station of remote_addr (created when missing), loads
    // the points from ycp and yxp (the last point's main instruction names the station whose
    // mirror it reads) with their keys when that station synchronises its configuration,
    // then takes retry interval and failure threshold from the time parameter "a/b". False
    // (not initialised) for a time parameter that is not two parts, or an SQL error. conn
    // may be null: no points then. The message list is not used.
    virtual bool Initialize(sql::Connection* conn, CMsgRtn* msgs);
    // Lowers the count of the station it raised, frees values and point records; not
    // initialised afterwards.
    virtual void Release();
    // A command for the equipment itself, run on the scan thread; 1 when acted on.
    virtual int SetParm(CCommunication* channel, const std::string& main, const std::string& minor,
                        const std::string& value);
    // One refresh visit (equip_refresh.cpp).
    virtual void RefreshData(CCommunication* channel) = 0;
    // The agreement flags that the comparison sets (equip_refresh.cpp).
    virtual void SetYCMatching(int ok, unsigned announced) = 0;
    virtual void SetYXMatching(int ok, unsigned announced) = 0;
    virtual void SetCfgMatching(int ok) = 0;
    virtual int GetYCMatching() const = 0;
    virtual int GetYXMatching() const = 0;
    virtual int GetCfgMatching() const = 0;

    // Whether an "UPDATE_EQUIP" change list touches what this equipment is built from
    // (equip_conf.cpp).
    static bool configRelated(const std::string& change);

    // The station manager whose mirrors the equipment reads (its channel's); set on attach.
    // Its clock times the failures from then on.
    void SetStationMng(CRemoteStationMng* stations);
    CRemoteStationMng* StationMng() const { return m_stations; }

    // Name and attribute keys from the current fields (both restart); 1.
    int UpdateEquipKey(const std::string& prefix);
    // After a configuration download: val_trait from the row (an equip row with that column),
    // then the keys with the prefix of its station when that station synchronises; 1.
    int UpdateEquipKey(sql::ResultSet& row);
    // Creates the values: YC pre-set to each record's default, YX to 1 where level_r <
    // level_d; true.
    bool InitYCYXValues();
    // Takes over the run-time state of the equipment this one replaces: state, visits,
    // times, failures, the values (when the counts agree and are not 0), the debug flag.
    void copyRTValue(const CEquipBase& other);
    // The 24-byte identity record (len >= 24) names this equipment's keys and counts: name,
    // YC and YX keys and counts; with strong also the attribute and detail keys.
    bool SameDistinguishCode(const uint8_t* rec, uint16_t len, int strong) const;
    // The record's equipment number plus offset is this equipment's.
    bool SameDistinguishEquipNo(const uint8_t* rec, uint16_t len, int offset) const;
    bool IsEquip(unsigned n) const { return m_equipNo == n; }
    // Writes text at debug level (every "%" doubled) while the debug flag is on.
    void OutputDebugMsg(const std::string& text) const;
    // The newest door record's time: 3 days before today's midnight, or the newest time of
    // this equipment's records in acs_drgrdrcd since then.
    void RefreshLatestDoorRecTime();
    // The "GetDoorRec" request for the records since then (door_records.h).
    std::string GetDoorSynCmdPack(int eqpnoinc) const;
    // Stores an uploaded "DoorRecPack"; the number of records stored, 0 when not committed.
    unsigned DumpDoorSynPack(const std::string& body, int eqpnoinc);
    // The book of the newest record time, shared with the relay's upload handler.
    const std::shared_ptr<CDoorRecBook>& DoorRecBook() const { return m_doorRecs; }

    // The three operations a station's event applies to its local equipment.
    void MarkDoorRecSyn();  // a door controller's records are to be fetched
    uint32_t FailureWindowSec() const { return m_retryIntervalMs * m_failThreshold / 1000; }

    // ---- the communication state (equip_refresh.cpp) ----
    void UpdateCommuStat();
    void Refreshed();
    uint32_t FailedAgain();
    void UpdateCommuiUnknow();
    void UpdateCommuiOk();
    void SetNoResponse();
    bool EquipCommuOk() const { return m_failCount < 3; }
    // The state's low byte, plus 0x10 while an agreement flag is down.
    uint32_t ReportCode() const;

    uint32_t GetStaNo() const { return m_staNo; }
    uint32_t GetEquipNo() const { return m_equipNo; }
    const std::string& GetEquipName() const { return m_equipNm; }
    uint32_t RemoteStaNo() const { return m_remoteStaNo; }
    // remote_addr as a number: the station part of the channel's station-address index.
    uint32_t RemoteAddrNo() const { return m_remoteAddrNo; }
    uint32_t MirrorSlot() const { return m_mirrorSlot; }
    bool Initialised() const { return m_initialised != 0; }
    uint32_t CommState() const { return m_commState; }
    uint32_t FailCount() const { return m_failCount; }
    uint32_t RetryIntervalMs() const { return m_retryIntervalMs; }
    uint32_t FailThreshold() const { return m_failThreshold; }
    bool RefreshedOnce() const { return m_refreshedOnce != 0; }
    size_t YCCount() const { return m_ycRecords.size(); }
    size_t YXCount() const { return m_yxRecords.size(); }
    const std::vector<float>& YCValues() const { return m_ycValues; }
    const std::vector<uint8_t>& YXValues() const { return m_yxValues; }
    const EquipKeys& Keys() const { return m_keys; }
    const std::string& RemoteAddr() const { return m_remoteAddr; }
    const std::string& CommTimeParam() const { return m_commTimeParam; }
    bool Debug() const { return m_debug.load(); }
    void SetDebug(bool on) { m_debug = on; }
    bool IsDoorGuard() const { return m_isDoorGuard != 0; }
    void SetDoorGuard(bool on) { m_isDoorGuard = on ? 1 : 0; }
    bool DoorRecSynPending() const { return m_doorRecSynPending.load(); }
    void ClearDoorRecSynPending() { m_doorRecSynPending = false; }
    CTime LatestDoorRecTime() const;
    // The station whose equipment count this equipment raised (null when none).
    const std::shared_ptr<CRemoteStation>& CountedStation() const { return m_countedStation; }

protected:
    SteadyTime Now() const;
    // The refresh's failure, unknown and silent steps (equip_refresh.cpp).
    void StepFailure();
    void StepSilent(CRemoteStation& station);
    void Report(uint32_t code) const;

    // row fields
    uint32_t m_staNo;
    uint32_t m_equipNo;
    std::string m_equipNm;
    int32_t m_accCyc;
    std::string m_remoteAddr;
    uint32_t m_mirrorSlot;
    uint32_t m_remoteAddrNo;
    std::string m_commParam;
    std::string m_commTimeParam;
    EquipAttrFields m_attr;
    std::string m_procAdvice;

    CRemoteStationMng* m_stations = nullptr;
    std::shared_ptr<CRemoteStation> m_countedStation;
    uint32_t m_remoteStaNo = 0;
    uint32_t m_initialised = 0;
    uint32_t m_commState = kCommuInitial;
    uint32_t m_visitCount = 0;
    CTime m_lastRefreshTime;
    SteadyTime m_lastRetryTime;
    uint32_t m_retryIntervalMs = kDefaultRetryMs;
    uint32_t m_failThreshold = kDefaultFailThreshold;
    uint32_t m_failCount = 0;
    std::vector<float> m_ycValues;
    std::vector<uint8_t> m_yxValues;
    std::atomic<bool> m_debug{false};
    std::vector<std::unique_ptr<CYCRcord>> m_ycRecords;  // yc_no order
    std::vector<std::unique_ptr<CYXRcord>> m_yxRecords;  // yx_no order
    EquipKeys m_keys;
    uint32_t m_refreshedOnce = 0;
    uint32_t m_isDoorGuard = 0;
    std::atomic<bool> m_doorRecSynPending{false};
    const std::shared_ptr<CDoorRecBook> m_doorRecs;

private:
    bool LoadPoints(sql::Connection* conn, bool withKeys, const std::string& prefix);
};

}  // namespace farstation
