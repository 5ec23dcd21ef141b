// CEquip: one monitored device as the core keeps it in memory: its equip row, its YC and YX
// point records, its command records, the linkage rules whose input it is, its curve-recording
// entries, the arrays of current values, the status words, the binding to its driver host,
// and the counters and locks other threads use while it is alive.
// Where things are: record, accessors and checksums in equip.cpp; loading and reloading in
// equip_load.cpp; the status words and point reads in equip_status.cpp; the driver's value
// updates (the gateway's hot path) in equip_update.cpp; text events, standing-alarm lists and
// the packed text event in equip_events.cpp; guard, manual reset and awaken in equip_guard.cpp;
// the value snapshot's side in equip_snapshot.cpp; building and executing commands in
// command_template.cpp and equip_command.cpp. The registry that owns every CEquip is
// equip_registry.h.
// Threads: loading, reloading and release run under the exclusive equipment lock. Updates
// arrive on a driver's (or processor's) thread under the shared lock; commands and reads on
// other threads under the same shared lock. The status word, the guard bits, the YX states,
// the counters and flags are atomic words; the YC value array is guarded by the recursive
// value lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corehub/point_arena.h"
#include "kel/boundary_types.h"

namespace sql {
class PreparedStatement;
class ResultSet;
class Statement;
}
class CCurIdxRecord;
class CCurMinMaxIntoDB;
class CCurRecordIntoDB;
class CDrvIf;
class CEventItem;
class CMsgRtn;
class CSetParmRecord;
class CTime;
class CTriggerPtrArray;
class CTriggerRecord;
class CYCRcord;
class CYXRcord;
struct SetParmRow;
struct TriggerRow;
struct YCConfig;
struct YCHotState;
struct YXConfig;

// The columns of one equip row as the core reads them.
struct EquipRow {
    uint32_t sta_n = 0;
    uint32_t equip_no = 0;
    std::string equip_nm;
    std::string communication_drv;
    std::string local_addr, remote_addr, equip_addr;
    std::string related_pic;
    std::string proc_advice;
    std::string out_of_contact;
    std::string contacted;
    uint32_t alarm_scheme = 7;
    uint32_t val_trait = 0;

    static EquipRow FromRow(sql::ResultSet* row);
};

// Where one equipment's point, command and rule rows come from: the database (the ycp, yxp,
// setparm and triggers queries) or, in tests and benchmarks, rows held in memory. Each call
// hands every row of one table to fn in query order; false with the error text when the table
// cannot be read (rows handed over before the error stay handed over).
class CEquipConfigSource {
public:
    virtual ~CEquipConfigSource() = default;
    virtual bool ForEachYC(uint32_t sta, uint32_t equip, const std::function<void(const YCConfig&)>& fn,
                           std::string& error) = 0;
    virtual bool ForEachYX(uint32_t sta, uint32_t equip, const std::function<void(const YXConfig&)>& fn,
                           std::string& error) = 0;
    virtual bool ForEachSetParm(uint32_t sta, uint32_t equip,
                                const std::function<void(const SetParmRow&)>& fn, std::string& error) = 0;
    virtual bool ForEachTrigger(uint32_t sta, uint32_t equip,
                                const std::function<void(const TriggerRow&)>& fn, std::string& error) = 0;
};

// The database source: runs the four queries on the caller's statement.
class CSqlEquipSource : public CEquipConfigSource {
public:
    explicit CSqlEquipSource(sql::Statement* statement) : m_statement(statement) {}
    bool ForEachYC(uint32_t sta, uint32_t equip, const std::function<void(const YCConfig&)>& fn,
                   std::string& error) override;
    bool ForEachYX(uint32_t sta, uint32_t equip, const std::function<void(const YXConfig&)>& fn,
                   std::string& error) override;
    bool ForEachSetParm(uint32_t sta, uint32_t equip, const std::function<void(const SetParmRow&)>& fn,
                        std::string& error) override;
    bool ForEachTrigger(uint32_t sta, uint32_t equip, const std::function<void(const TriggerRow&)>& fn,
                        std::string& error) override;

private:
    sql::Statement* m_statement;
};

// The database source for the equipment first..last of one station, read in one query per
// table when it is built (rows of numbers in the range that belong to no equipment are never
// asked for). Loading ten thousand equipment one by one costs forty thousand round trips to
// the server; in blocks it costs a few hundred. A table that could not be read answers every
// equipment of the block with the error, as its own query would have.
class CSqlBlockEquipSource : public CEquipConfigSource {
public:
    CSqlBlockEquipSource(sql::Statement* statement, uint32_t sta, uint32_t first, uint32_t last);
    ~CSqlBlockEquipSource() override;
    bool ForEachYC(uint32_t sta, uint32_t equip, const std::function<void(const YCConfig&)>& fn,
                   std::string& error) override;
    bool ForEachYX(uint32_t sta, uint32_t equip, const std::function<void(const YXConfig&)>& fn,
                   std::string& error) override;
    bool ForEachSetParm(uint32_t sta, uint32_t equip, const std::function<void(const SetParmRow&)>& fn,
                        std::string& error) override;
    bool ForEachTrigger(uint32_t sta, uint32_t equip, const std::function<void(const TriggerRow&)>& fn,
                        std::string& error) override;

private:
    struct Rows;
    std::unique_ptr<Rows> m_rows;
};

// Status word bits.
enum EquipStatusBit : uint32_t {
    kCommuMask = 0x27,     // communication state: 0 normal, 4 initial, 33 failure, 35 unknown
    kStatusExtern = 0x10,  // set and cleared only by processors
    kStatusAlarm = 0x40,   // a point of level above 2 in alarm
    kStatusGuardOff = 0x80,
    kStatusTransit = 0x100,  // an alarm condition of such a point awaiting confirmation
    kInnerMask = 0x1C0,
};
enum CommuState : uint32_t { kCommuNormal = 0, kCommuInitial = 4, kCommuFail = 33, kCommuUnknown = 35 };

class CEquip {
public:
    CEquip();
    virtual ~CEquip();
    CEquip(const CEquip&) = delete;
    CEquip& operator=(const CEquip&) = delete;

    // ---- identity and accessors (equip.cpp) ----------------------------------------------
    uint32_t StaNo() const { return m_sta; }
    uint32_t EquipNo() const { return m_no; }
    std::string EquipNm() const { return m_name; }
    const std::string& RelatedPic() const { return m_relatedPic; }
    const std::string& ProcAdvice() const { return m_procAdvice; }
    uint32_t Alarm_scheme() const { return m_alarmScheme; }
    uint8_t AlarmLevel() const { return m_level; }
    bool IsEquip(uint32_t sta, uint32_t no) const { return sta == m_sta && no == m_no; }
    // 0 when both match; 1 when the given key is smaller than this equipment's, -1 when larger
    // (station first, then number, both unsigned).
    int CompareEquip(uint32_t sta, uint32_t no) const
    {
        if (sta != m_sta) {
            return sta < m_sta ? 1 : -1;
        }
        return no == m_no ? 0 : (no < m_no ? 1 : -1);
    }
    unsigned GetYCCount() const { return static_cast<unsigned>(m_ycRecs.size()); }
    unsigned GetYXCount() const { return static_cast<unsigned>(m_yxRecs.size()); }
    const std::vector<CYCRcord*>& YCRecords() const { return m_ycRecs; }
    const std::vector<CYXRcord*>& YXRecords() const { return m_yxRecs; }
    const std::vector<CSetParmRecord*>& SetParmRecords() const { return m_setParms; }
    const std::vector<CTriggerRecord*>& TriggerRecords() const { return m_triggers; }
    const std::vector<CCurIdxRecord*>& CurveEntries() const { return m_curves; }

    void AttachDrv(CDrvIf* drv) { m_drv.store(drv, std::memory_order_release); }
    // Unbinds only when bound to that very host.
    void DetachDrv(CDrvIf* drv);
    CDrvIf* GetDrvIf() const { return m_drv.load(std::memory_order_acquire); }

    bool BeNoGuard() const { return (m_trait.load(std::memory_order_relaxed) & 8) != 0; }
    void SetNoGuard() { m_trait.fetch_or(8, std::memory_order_relaxed); }
    void ClrNoGuard() { m_trait.fetch_and(~uint64_t(8), std::memory_order_relaxed); }
    uint64_t GetTrait() const { return m_trait.load(std::memory_order_relaxed); }
    bool IsGuardOn() const { return (GetInnerEquipStatus() & kStatusGuardOff) == 0; }
    bool getGuardAtBoot() const { return m_guardAtBoot.load(std::memory_order_relaxed); }
    void setGuardAtBoot(bool on) { m_guardAtBoot.store(on, std::memory_order_relaxed); }

    // The mark that the curves were synchronised shares one word with the count of the
    // communication's losses (each clears the mark), so that the end of a curve request for
    // curves listed before a loss cannot set the mark after it.
    void EventSynchred(int on) { m_evtSynchred.store(on, std::memory_order_relaxed); }
    bool BeCurRecSynchred() const { return (m_curSynchred.load(std::memory_order_relaxed) & 1u) != 0; }
    // The losses counted so far; noted when the equipment's missing curves are listed, before
    // its status is read: a count that includes a loss is read with that loss's state.
    uint32_t CurRecLosses() const { return m_curSynchred.load(std::memory_order_acquire) >> 1; }
    // Sets the mark only while no loss came since the count was noted; false otherwise.
    bool CurRecSynchred(uint32_t losses);
    bool BeEventSynchred() const { return m_evtSynchred.load(std::memory_order_relaxed) != 0; }
    bool BeSynchrGradeStrong() const { return m_gradeStrong.load(std::memory_order_relaxed) != 0; }
    bool BeSynchrible() const { return m_synchrible.load(std::memory_order_relaxed) != 0; }
    // Whether the bound driver delivers history curves / equipment events (false unbound).
    bool BeCurRecSynchredible() const;
    bool BeEventSynchredible() const;

    void incAccessing() { m_accessing.fetch_add(1, std::memory_order_acq_rel); }
    void decAccessing() { m_accessing.fetch_sub(1, std::memory_order_acq_rel); }
    bool isAccessing(int n) const { return m_accessing.load(std::memory_order_acquire) > n; }

    uint16_t EquipCRC() const { return m_equipCrc; }
    uint16_t YCCRC() const { return m_ycCrc; }
    uint16_t YXCRC() const { return m_yxCrc; }

    // ---- loading (equip_load.cpp) --------------------------------------------------------
    // Loads the equipment from its row and its point, command and rule tables. 1 loaded; 0
    // without a row or when a table cannot be read (messages say which; records made so far
    // stay). msgs may be null.
    int Initialize(sql::Statement* statement, sql::ResultSet* row, CMsgRtn* msgs, bool create);
    int Initialize(const EquipRow& row, CEquipConfigSource& source, CMsgRtn* msgs, bool create);
    // Re-reads the equipment: full rebuilds every record and keeps values and states when the
    // point counts stay; otherwise the point records are re-read in place and the command,
    // rule and curve records replaced.
    int ReloadConfig(sql::Statement* statement, sql::ResultSet* row, CMsgRtn* msgs, bool full);
    int ReloadConfig(const EquipRow& row, CEquipConfigSource& source, CMsgRtn* msgs, bool full);
    // Binds each rule of this equipment to the command record of its target. The caller holds
    // the equipment lock (the targets are found in the registry).
    void InitSubstruct();
    // Frees every record, list and array; the texts stay.
    void release();

    // The command record with that number, or null (bisection over set_no order).
    CSetParmRecord* GetSetParm(uint32_t setNo) const;

    // ---- status words and point reads (equip_status.cpp) ---------------------------------
    void SetCommuStat(unsigned char state);
    uint32_t GetCommuStat() const { return GetInnerEquipStatus() & kCommuMask; }
    bool StatusReliable() const { return GetCommuStat() < 3; }
    void SetInnerStat(uint32_t mask, bool on);
    uint32_t GetInnerStat() const { return GetInnerEquipStatus() & kInnerMask; }
    uint32_t GetInnerEquipStatus() const { return m_status.load(std::memory_order_relaxed); }
    uint32_t GetSavedStatus() const { return m_savedStatus.load(std::memory_order_relaxed); }
    // The word shown to clients and plug-ins.
    uint32_t GetExposeEquipStatus() const;
    // Applies the bits of value under mask (0x10, 0x80, and the communication bits 0x27),
    // raising the communication events; true.
    bool UpdateEquipStatus(unsigned value, unsigned mask);

    void InitYCYXValues();
    CYCRcord* GetYCRecord(uint32_t n, int& index) const;
    CYXRcord* GetYXRecord(uint32_t n, int& index) const;
    int GetYCIdx(uint32_t n) const;
    int GetYXIdx(uint32_t n) const;
    CYCRcord* GetYC(uint32_t n) const;
    CYXRcord* GetYX(uint32_t n) const;
    // The point status word; the value or state is written only when it is valid.
    uint16_t GetYC(uint32_t n, float& value);
    uint16_t GetYX(uint32_t n, int& state);
    bool SetYC(uint32_t n, float value);
    bool SetYX(uint32_t n, unsigned char state);
    void RecYXValue(uint32_t yx, unsigned char state);
    // The stored current value / state of the point at index (no check of the index).
    float YCValueAt(int index);
    unsigned char YXStateAt(int index) const;
    bool YCComplete() const { return m_ycComplete.load(std::memory_order_relaxed) != 0; }
    bool YXComplete() const { return m_yxComplete.load(std::memory_order_relaxed) != 0; }
    uint8_t YCLevel() const { return m_ycLevel.load(std::memory_order_relaxed); }
    uint8_t YXLevel() const { return m_yxLevel.load(std::memory_order_relaxed); }
    uint32_t YCAlarmCount() const { return m_ycAlarmCount.load(std::memory_order_relaxed); }
    uint32_t YXAlarmCount() const { return m_yxAlarmCount.load(std::memory_order_relaxed); }

    // ---- driver entries (equip_update.cpp) -----------------------------------------------
    bool UpdateEquipYC(const float* values, unsigned count);
    bool UpdateEquipYX(const unsigned char* states, unsigned count);
    // The reliability meta event of points that became unreliable (or reliable again).
    void ycyxReliableTransit(unsigned level, int unreliable);

    // ---- events (equip_events.cpp) -------------------------------------------------------
    bool UpdateEquipEvent(unsigned char flags, const CTime* time, const std::string& text,
                          const std::string& name);
    unsigned ListYCEvent(std::vector<CEventItem*>& list, uint32_t scheme);
    unsigned ListYXEvent(std::vector<CEventItem*>& list, uint32_t scheme);
    unsigned ListAllEvent(std::vector<CEventItem*>& list, uint32_t scheme);
    // "E%u_%u_%s" with the name, or "E%u_%u" for an empty name. Built as a string of any
    // length: the name may come from a plug-in.
    std::string GetEventIdentif(const std::string& name) const;
    std::string PackEquipTxtEvent(const std::string& text) const;

    // ---- linkage --------------------------------------------------------------------------
    // Files a rule of kind "E", "e", "S" or "s" into its list; 0 for any other.
    int AddTrigger(CTriggerRecord* rule);
    void ExecTrigger(int alarm);
    void ExecStatTrigger(int alarm);

    // ---- commands (equip_command.cpp; value templates in command_template.cpp) ----------
    // Each builder fills main, minor and the value to send (the YC and YX builders also the
    // record's value template) and gives 1; 0 when there is no such point or command record,
    // or the template cannot be computed (reported there).
    int GetYCSetParmCmd(uint32_t yc, float value, std::string& main, std::string& minor,
                        std::string& tmpl, std::string& out);
    int GetYXSetParmCmd(uint32_t yx, unsigned state, std::string& main, std::string& minor,
                        std::string& tmpl, std::string& out);
    int GetSetParmCmd(uint32_t setNo, std::string& main, std::string& minor, std::string& out);
    int GetSetParmCmd(const CSetParmRecord* record, const std::string& input, std::string& main,
                      std::string& minor, std::string& out);
    // Replaces the point references C(n), SC(n), X(n), SX(n) of tmpl, each at its own place,
    // into expr. 1 when there was a reference (error set when one named no point or a point
    // without a valid value), else 0.
    int DigitiseVarsInExpr(const std::string& tmpl, std::string& expr, std::string& error);
    // Executes one command on this equipment: the commands the core handles itself, then the
    // driver. 1, or 0 when the driver answered with messages (or "OUTPUT_MESSAGE" said so).
    int SetParm(const std::string& user, const std::string& main, const std::string& minor,
                const std::string& value);
    // "OUTPUT_MESSAGE": reports the equipment's ("E...") or one point's ("C<n>", "X<n>") state.
    int OutputMessage(const std::string& target);
    // Stores the command event of an executed command and puts its point under watch.
    void RecSetParmAndWatch(const std::string& user, const std::string& main, const std::string& minor,
                            const std::string& tmpl, const std::string& value);

    // ---- guard, manual reset and awaken (equip_guard.cpp) --------------------------------
    // The first letter of target selects: "E" the whole equipment, "C" / "X" the YC / YX whose
    // number point holds; on non-zero switches the guard on. Any other target does nothing.
    void GuardOn(const std::string& target, const std::string& point, int on);
    // Ends the standing alarms of points that need a manual reset and whose condition has
    // cleared: target exactly "E" or empty for every point, "C" / "X" for YC / YX points only
    // (one point when point is not empty). The YX count when the digital part ran, else 0.
    int ManualReset(const std::string& target, const std::string& point);
    // The next alarm condition of the selected points ("E", or "C" / "X" with a point number)
    // is taken at once, without its debounce time.
    void Awaken(const std::string& target, const std::string& point);
    // Stores the equipment guard (bit value 8 of equip.val_trait); 1 when the update ran.
    static int guardPersistence(uint32_t sta, uint32_t equip, bool on);

    // ---- the value snapshot's side (equip_snapshot.cpp) ---------------------------------
    // The 16-byte fingerprint: number, equipment checksum, point counts and point checksums.
    static unsigned LenDistinguishCode() { return 16; }
    // Writes the fingerprint when size is at least 16; its length, else 0.
    unsigned GetDistinguishCode(unsigned char* buffer, unsigned size) const;
    // 1 when the code's point counts and point checksums (and, strict, the equipment number)
    // are this equipment's; 0 otherwise and for a code shorter than 16 bytes.
    int BeSameDistinguishCode(const unsigned char* code, unsigned size, int strict) const;
    // The status word as a snapshot keeps it (unknown unless failed or both value sets came),
    // the saved status word and the third state word.
    void GetState(uint32_t& status, uint32_t& saved, uint32_t& third) const;
    // Stores the three words; a guard-off bit switches the guard off for the whole equipment.
    void SetState(uint32_t status, uint32_t saved, uint32_t third);
    // Copies of the value arrays (and the YC alarm flags); the point count, 0 without points.
    unsigned GetYCMemMap(std::vector<float>& values, std::vector<uint32_t>& starts,
                         std::vector<unsigned char>& alarms);
    unsigned GetYXMemMap(std::vector<unsigned char>& states, std::vector<unsigned char>& starts) const;
    // Takes saved arrays of the same point count back in; 1, or 0 on a count mismatch.
    int SetYCMemMap(unsigned count, const float* values, const uint32_t* starts, const unsigned char* alarms);
    int SetYXMemMap(unsigned count, const unsigned char* states, const unsigned char* starts);

    // ---- history statistics of the curve points (equip_history.cpp) ----------------------
    // Run on the recorder's thread; each takes the value lock for as long as it touches the
    // curve entries, never while it waits for the database.
    unsigned GetCurCount();
    // The YC numbers of the curve points in list order; false (lists empty) without any.
    bool GetCurYCs(std::vector<uint32_t>& ycs);
    // Numbers and live values (0 for an unbound entry); false, lists empty, unless the status
    // is reliable and there is a curve point.
    bool GetCurYCValues(std::vector<uint32_t>& ycs, std::vector<float>& values);
    // Running day statistics at time: every entry folds its live value when the status is
    // reliable (1 when there is an entry); otherwise, once the day has turned since the last
    // call, every entry is marked invalid (0). Either way the curve second follows time.
    int CurMinMaxCalculate(const CTime& time);
    // Rebuilds every entry / the entry of yc from the stored day curve of time's day; 0
    // without a writer or when a curve cannot be read.
    int CurMinMaxCalculate(const CTime& time, CCurRecordIntoDB* curves);
    int CurMinMaxCalculate(const CTime& time, uint32_t yc, CCurRecordIntoDB* curves);
    // Replaces the day rows of time's day with every valid entry's running values; 1 when the
    // status is reliable, there is an entry and the old rows could be deleted.
    int DumpCurMinMaxIntoDB(const CTime& time, CCurMinMaxIntoDB* rows);
    // Recomputes one YC's day row (plain mean) from its stored curve and replaces it.
    int DumpCurMinMaxIntoDB(const CTime& time, uint32_t yc, CCurRecordIntoDB* curves,
                            CCurMinMaxIntoDB* rows);

    // ---- history dialogues with the driver (equip_synchr.cpp) ----------------------------
    // Asks the driver once ("GetCfgSynchr") whether the station keeps this equipment's
    // configuration in step; the reply sets the grade flags.
    void asynCheckSynchrGrade();
    // Asks the driver for the equipment's events of [from, to] ("GetEquipEvent"), unless a
    // window starting as late was asked already; received events are stored unless present.
    // 1 when sent or not needed, 0 without a driver to send it through.
    int SynchredEvent(const CTime& from, const CTime& to);
    // Stores one received event unless the look-up (bound to its values) finds it within
    // 20 s; 0 after a database error, else 1.
    int IncorporateSynchredEvent(uint32_t point, const std::string& kind, const std::string& text,
                                 const CTime& time, unsigned level, sql::PreparedStatement* lookup);
    // Hands a curve request to the driver: true when the text is not empty, a driver is bound
    // and its Talk accepted it.
    bool DownGetCurRec(const std::string& request, kel::TalkReply reply, kel::TalkFail fail);

    std::recursive_mutex& ValueLock() { return m_valueLock; }

private:
    void AccumulateEquipCRC(const EquipRow& row);
    bool LoadPoints(const EquipRow& row, CEquipConfigSource& source, CMsgRtn* msgs, bool create);
    void WarnOfCrossedLimits(const YCConfig& c) const;
    void BindCommands();
    void AttachTriggers(CMsgRtn* msgs);
    void CreateArrays();
    void DeleteRuleLists();
    // Deletes the command records, linkage records and curve entries.
    void DeleteCommandRecords();
    void RaiseCommuEvent(int kind, const std::string& text, uint32_t newState);
    void UpdateStatusBits();
    bool Guarded(bool pointNoGuard, bool inSafe) const { return !inSafe && !BeNoGuard() && !pointNoGuard; }

    uint32_t m_sta = 0;
    uint32_t m_no = 0;
    // Read or written by every YC update: kept together near the front of the object, so that
    // an update touches two or three of its cache lines rather than one per field.
    std::atomic<uint32_t> m_status{kCommuInitial};
    std::atomic<uint64_t> m_trait{0};
    uint32_t m_ycCount = 0;
    PointArray<float> m_ycValues;    // both arrays from the arena (point_arena.h)
    PointArray<YCHotState> m_ycHot;  // the records' hot state, in record order
    std::atomic<int32_t> m_ycComplete{1};
    std::atomic<int32_t> m_ycWarned{0};
    std::atomic<uint32_t> m_ycAlarmCount{0};
    std::atomic<uint32_t> m_yxAlarmCount{0};
    std::atomic<uint32_t> m_ycTransit{0};
    std::atomic<uint32_t> m_yxTransit{0};
    std::atomic<uint8_t> m_ycLevel{0};
    std::atomic<uint8_t> m_yxLevel{0};
    std::recursive_mutex m_valueLock;
    std::string m_name;
    std::string m_relatedPic;
    std::string m_procAdvice;
    std::string m_outOfContact;
    std::string m_contacted;
    uint8_t m_level = 4;
    uint32_t m_alarmScheme = 7;
    std::atomic<uint32_t> m_savedStatus{0};
    std::atomic<uint32_t> m_thirdStatus{0};
    std::atomic<bool> m_guardAtBoot{true};
    std::atomic<uint32_t> m_curSynchred{0};  // bit 0 the mark, above it the losses
    std::atomic<int32_t> m_evtSynchred{0};
    std::unique_ptr<uint32_t[]> m_ycSecond;
    uint32_t m_yxCount = 0;
    std::unique_ptr<std::atomic<unsigned char>[]> m_yxStates;
    std::unique_ptr<unsigned char[]> m_yxSecond;
    std::atomic<int32_t> m_yxComplete{1};
    std::atomic<int32_t> m_accessing{0};
    uint32_t m_curveDay = 0;  // the curve second: second of the day at the last running update
    uint16_t m_equipCrc = 0xFFFF;
    uint16_t m_ycCrc = 0xFFFF;
    uint16_t m_yxCrc = 0xFFFF;
    std::atomic<CDrvIf*> m_drv{nullptr};
    std::atomic<int32_t> m_yxWarned{0};
    std::atomic<int32_t> m_gradeAsked{0};
    std::atomic<int32_t> m_gradeStrong{0};
    std::atomic<int32_t> m_synchrible{0};
    CTriggerPtrArray* m_eqpAlarmRules = nullptr;
    CTriggerPtrArray* m_eqpRestoreRules = nullptr;
    CTriggerPtrArray* m_statAlarmRules = nullptr;
    CTriggerPtrArray* m_statRestoreRules = nullptr;
    CTime* m_lastEvtSync = nullptr;
    std::recursive_mutex m_syncLock;
    std::vector<CYCRcord*> m_ycRecs;
    std::vector<CYXRcord*> m_yxRecs;
    std::vector<CSetParmRecord*> m_setParms;
    std::vector<CTriggerRecord*> m_triggers;
    std::vector<CCurIdxRecord*> m_curves;
};

// The packed text event: the station, equipment, name and text of a driver's text event in
// one JSON text. True when the text is such a package and both texts are non-empty.
bool UnpackEquipEvent(const std::string& json, unsigned& station, unsigned& equipment,
                      std::string& name, std::string& event);
