// CYCRcord: one analog point ("YC") of an equipment, one row of table ycp: its configuration,
// the limit tests with hysteresis, the debounce of alarm and restore on the point clock, the
// forged normal values of a point that is blind for ever, its event texts and events, and its
// linkage lists. The equipment keeps the point's current value in its own array and decides,
// value by value, which of these run (equip_update.cpp). Texts are built in yc_text.cpp,
// events raised in yc_events.cpp.
// Threads: values arrive on a driver's thread under the shared equipment lock; guard, awaken
// and reads come from other threads. Every field those touch is a single atomic word; the
// configuration is written only while the equipment loads (exclusive equipment lock).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corehub/point_clock.h"
#include "corehub/point_common.h"

namespace sql {
class ResultSet;
}
class CRowReader;
class CEquip;
class CEventItem;
class CSetParmRecord;
class CTriggerRecord;

// The columns of one ycp row as the point reads them (the defaults are those of a record that
// read no row). main_instruction and minor_instruction only enter the equipment's checksum.
struct YCConfig {
    uint32_t yc_no = 0;
    std::string yc_nm;
    std::string unit;
    bool mapping = false;
    float yc_min = 0, yc_max = 100;
    float physic_min = 0, physic_max = 0;
    float val_min = 0, val_max = 0;
    float restore_min = 0, restore_max = 0;
    float precision = 0.1f;
    std::string safe_bgn, safe_end;
    int32_t alarm_acceptable_time = 0;    // seconds; negative: blind for ever
    int32_t restore_acceptable_time = 0;  // seconds
    int32_t alarm_repeat_time = 0;        // minutes; 0: no repeats
    uint32_t val_trait = 0;
    std::string enumerate;                // JSON object {"0":"text",...} or empty
    std::string main_instruction, minor_instruction;
    uint32_t lvl_level = 0;
    uint32_t alarm_scheme = 0;
    std::string outmin_evt, outmax_evt;
    std::string related_pic, proc_advice;
    bool curve_rcd = false;
    uint32_t set_no = 0;

    // Reads the current row of the ycp query by column name.
    static YCConfig FromRow(sql::ResultSet* row);
    // The same from the reader's current row (a reader over many rows finds each column once).
    static YCConfig FromRow(CRowReader& row);
};

// Point trait bits (val_trait), shared by YC and YX.
enum PointTrait : uint64_t {
    kTraitInRangeAlarm = 1,   // YC only: alarm inside the limits instead of outside
    kTraitManualReset = 2,    // a confirmed alarm stands until an operator resets it
    kTraitProcEvenMasked = 4, // linkage still runs while the point raises no events
    kTraitNoGuard = 8,        // guard off: no alarm, restore or repeat events
};

// The state of a YC point that the value road reads for every value: 16 bytes, so that the
// 32 points of an equipment fill 8 cache lines. A record keeps it in itself until its equipment
// gives it a slot in one array for all its points (equip_update.cpp). Everything that stops a
// value from being quiet sits in one gate byte, and the limits are kept as the closed band of
// quiet values, so the common case is one byte and two comparisons (a NaN or an infinity falls
// outside any band). The limits themselves, the restore limits and the debounce clock stay in
// the record, read only when a point is not quiet.
struct YCHotState {
    enum Gate : uint8_t {
        kUnreliable = 1,  // the last value was not finite (or none came yet)
        kAlarm = 2,       // debounced state: confirmed alarm
        kRaw = 4,         // the raw alarm condition of the last value
        kEnum = 8,        // configuration: enumerated point
        kBlind = 16,      // configuration: blind for ever (forged values)
        kInRange = 32,    // configuration: alarm inside the limits (two quiet bands: not here)
    };

    float quietMin = 0, quietMax = -1;      // finite values in this band are within the limits
    std::atomic<float> last{0};             // the last finite value delivered
    std::atomic<uint8_t> gate{kUnreliable};

    // Whether v leaves a reliable, normal, plain point normal with nothing else to do than
    // keeping v as the last value: the common case of the value road.
    bool Quiet(float v) const
    {
        return gate.load(std::memory_order_relaxed) == 0 && v >= quietMin && v <= quietMax;
    }
    // The band of a point alarmed outside [min, max]: clipped to finite values, so that an
    // infinite value is never quiet, whatever the limits.
    void SetLimits(float min, float max)
    {
        constexpr float kMax = std::numeric_limits<float>::max();
        quietMin = min < -kMax ? -kMax : min;
        quietMax = max > kMax ? kMax : max;
    }
    bool Has(uint8_t bit) const { return (gate.load(std::memory_order_relaxed) & bit) != 0; }
    // Bit changes are read-modify-write: a command thread and the driver's thread may change
    // different bits of one point at once.
    void Set(uint8_t bit, bool on)
    {
        if (on) {
            gate.fetch_or(bit, std::memory_order_relaxed);
        } else {
            gate.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_relaxed);
        }
    }
    void CopyFrom(const YCHotState& o)
    {
        quietMin = o.quietMin;
        quietMax = o.quietMax;
        last.store(o.last.load(std::memory_order_relaxed), std::memory_order_relaxed);
        gate.store(o.gate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
};
static_assert(sizeof(YCHotState) == 16, "the value road reads 16 bytes per point");

// "%d", "%u" or "%.Nf" of a template filled with v, each at most once (see yc_text.cpp).
std::string FmtStrVal(const std::string& tmpl, float value);

class CYCRcord {
public:
    CYCRcord();
    virtual ~CYCRcord();
    CYCRcord(const CYCRcord&) = delete;
    CYCRcord& operator=(const CYCRcord&) = delete;

    // LoadConfig of the row, then last value := DefaultValue(), raw alarm flag from it, change
    // time := now. Returns 1.
    int Initialize(sql::ResultSet* row);
    int Initialize(const YCConfig& cfg);
    void LoadConfig(sql::ResultSet* row);
    void LoadConfig(const YCConfig& cfg);
    // val_max + 1 for an in-range alarm, else the middle of the limits.
    float DefaultValue() const;

    uint32_t YCNo() const { return m_no; }
    bool IsYC(uint32_t n) const { return n == m_no; }
    int CompareYC(uint32_t n) const { return n == m_no ? 0 : (n < m_no ? 1 : -1); }
    uint8_t AlarmLevel() const { return m_level; }
    uint32_t Alarm_scheme() const { return m_alarmScheme; }
    bool BeMapping() const { return m_mapping != 0; }
    bool BeEnum() const { return m_enum != nullptr; }
    bool BeNormal() const { return !m_hot->Has(YCHotState::kAlarm); }
    bool BeTransitAlarm() const { return m_hot->Has(YCHotState::kRaw); }
    void SetValue(float v) { m_hot->last.store(v, std::memory_order_relaxed); }
    float GetValue() const { return m_hot->last.load(std::memory_order_relaxed); }
    bool reliable() const { return !m_hot->Has(YCHotState::kUnreliable); }
    void setReliable(bool on) { m_hot->Set(YCHotState::kUnreliable, !on); }
    void SetWriteMethod(CSetParmRecord* cmd) { m_writeCmd = cmd; }
    // Forgets the command and the rules bound to this point, before the equipment deletes
    // them; a reload in place binds what it reads again.
    void DropBindings()
    {
        m_writeCmd = nullptr;
        m_triggers.Clear();
    }
    CSetParmRecord* GetWritable() const { return m_writeCmd; }
    uint64_t SetNo() const { return m_setNo; }
    bool BeBlindPermanently() const { return m_alarmTime < 0; }
    void Awaken() { m_awake.store(1, std::memory_order_relaxed); }
    bool BeAwake() const { return m_awake.load(std::memory_order_relaxed) != 0; }
    uint64_t GetTrait() const { return m_trait.load(std::memory_order_relaxed); }
    bool BeInRangeAlarm() const { return (GetTrait() & kTraitInRangeAlarm) != 0; }
    bool BeManualRstReq() const { return (GetTrait() & kTraitManualReset) != 0; }
    bool BeProcEvenMasked() const { return (GetTrait() & kTraitProcEvenMasked) != 0; }
    bool BeNoGuard() const { return (GetTrait() & kTraitNoGuard) != 0; }
    void SetNoGuard() { m_trait.fetch_or(kTraitNoGuard, std::memory_order_relaxed); }
    void ClrNoGuard() { m_trait.fetch_and(~uint64_t(kTraitNoGuard), std::memory_order_relaxed); }
    bool BeCfgNoGuard() const { return m_cfgNoGuard != 0; }
    std::string GetRelatedPic() const { return m_relatedPic; }
    const std::string& Name() const { return m_name; }
    const std::string& Unit() const { return m_unit; }
    uint32_t RepeatCount() const { return m_repeatCount.load(std::memory_order_relaxed); }

    // Limit tests; each is false for a NaN.
    bool OutOfRange(float x) const
    {
        return m_inRange ? (x < m_valMax && x > m_valMin) : (x > m_valMax || x < m_valMin);
    }
    bool InRestoreRange(float x) const
    {
        return BeInRangeAlarm() ? (x >= m_restoreMax || x <= m_restoreMin) : (x <= m_restoreMax && x >= m_restoreMin);
    }
    bool OutUpperRestore(float x) const { return BeInRangeAlarm() ? x <= m_restoreMax : x >= m_restoreMax; }
    bool OutLowerRestore(float x) const { return BeInRangeAlarm() ? x >= m_restoreMin : x <= m_restoreMin; }
    bool InSafePeriod() const { return m_safe.InSafePeriod(); }

    // Debounce: feeds the raw condition (value non-zero: violated) and tells whether the
    // debounced state (alarm or normal) now matches value. force confirms at once.
    bool SetAlarm(int value, int force);
    // Enumerated points: whether v, rounded half away from zero, differs from the last value so
    // rounded.
    bool EnumChanged(float v) const;

    // Physical units to YC units through the mapping; x unchanged without one.
    float PhysicToYC(float x) const;

    // The last three distinct normal values of a point blind for ever.
    void AddForgeNormalValue(float x);
    bool GetForgeNormalValue(float& out) const;

    std::string GetAlarmMsg(float x);
    std::string GetRestoreMsg(float x);

    // Events, each raised through the event router on the caller's thread.
    void ReportAlarmEvent(CEquip* e, float x);
    void ReportRestoreEvent(CEquip* e, float x);
    void DoPeriodicAlarm(CEquip* e, float x);
    void ReportValue(CEquip* e, float x);
    void ReportUnreliable(CEquip* e, float x);
    // The standing alarm as a new event (the caller owns it), or null.
    CEventItem* GetAlarmItem(CEquip* e);
    // "C%u_%u_%u" (station, equipment, point), or "C%u" without an equipment.
    std::string GetEventIdentif(const CEquip* e) const;

    int AddTrigger(CTriggerRecord* rule) { return m_triggers.Add(rule, "C", "c"); }
    void ExecTrigger(int alarm) const { m_triggers.Exec(alarm); }
    const CPointTriggers& Triggers() const { return m_triggers; }

    // Moves the hot state into slot (the equipment's array) and keeps it there from now on.
    // Under the exclusive equipment lock, while loading.
    void BindHotState(YCHotState* slot)
    {
        slot->CopyFrom(*m_hot);
        m_hot = slot;
    }
    const YCHotState& Hot() const { return *m_hot; }

    // Manual reset through the equipment's SetYC with the last value; false unless the point
    // needs it and an equipment is given.
    bool ManualReset(CEquip* e);

private:
    void ReportStateEvent(CEquip* e, float x, bool alarm);

    YCHotState m_own;             // the hot state while no equipment array holds it
    YCHotState* m_hot = &m_own;   // where the hot state lives
    std::atomic<uint64_t> m_trait{0};
    uint8_t m_level = 0;
    int32_t m_alarmTime = 0;                // seconds; negative: blind for ever
    float m_valMax = 0, m_valMin = 0;
    float m_restoreMax = 0, m_restoreMin = 0;
    bool m_inRange = false;  // alarm inside the limits: configuration, fixed while loaded
    std::unique_ptr<std::map<int32_t, std::string>> m_enum;
    std::atomic<int64_t> m_changeTime;      // steady clock ticks of the last raw flag change
    int32_t m_restoreTime = 0;
    int32_t m_repeatTime = 0;               // minutes
    std::atomic<uint32_t> m_repeatCount{0};
    std::atomic<uint32_t> m_awake{0};
    // Forged values, most recent first; written and read on the updating thread only.
    static constexpr int kForgeCapacity = 3;
    int32_t m_forgeCount = 0;
    float m_forged[kForgeCapacity] = {0, 0, 0};

    uint32_t m_no = 0;
    uint32_t m_mapping = 0;
    float m_ycMin = 0, m_ycMax = 100;
    float m_physicMin = 0, m_physicMax = 0;
    float m_precision = 0.1f;
    uint32_t m_alarmScheme = 0;
    uint32_t m_cfgNoGuard = 0;
    uint64_t m_setNo = 0;
    std::atomic<int32_t> m_alarmTextHasValue{0};
    std::atomic<int32_t> m_restoreTextHasValue{0};
    CSafeWindow m_safe;
    CSetParmRecord* m_writeCmd = nullptr;  // the equipment's, not owned
    CPointTriggers m_triggers;
    std::string m_name;
    std::string m_unit;
    std::string m_lowerText;
    std::string m_upperText;
    std::string m_relatedPic;
    std::string m_procAdvice;
};

// A float rounded to the nearest integer, halves away from zero, clamped to the int range
// (NaN gives 0): the key of an enumerated value.
int32_t RoundToKey(float v);
