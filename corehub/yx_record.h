// CYXRcord: one digital point ("YX") of an equipment, one row of table yxp. Two states, 0 and
// 1, each with its own level, text, advice and command; the state of higher level is the
// serious one, and an alarm state only when that level is above 2. The record holds the
// configuration, the blind period (the debounce of a state change) on the point clock, and
// raises the point's events; the equipment stores the state byte and decides which of these
// run for each delivered state (equip_update.cpp). Events are in yx_events.cpp.
// Threads: as CYCRcord: every field touched after loading is a single atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "corehub/point_clock.h"
#include "corehub/point_common.h"
#include "corehub/yc_record.h"

namespace sql {
class ResultSet;
}
class CRowReader;
class CEquip;
class CEventItem;
class CSetParmRecord;
class CTriggerRecord;

// The columns of one yxp row as the point reads them.
struct YXConfig {
    uint32_t yx_no = 0;
    std::string yx_nm;
    bool inversion = false;
    uint32_t alarm_scheme = 0;
    uint32_t level_d = 0;  // level of state 0
    uint32_t level_r = 0;  // level of state 1
    std::string safe_bgn, safe_end;
    int32_t alarm_acceptable_time = 0;
    int32_t restore_acceptable_time = 0;
    int32_t alarm_repeat_time = 0;
    std::string related_pic;
    std::string evt_01, evt_10;
    std::string main_instruction, minor_instruction;
    std::string proc_advice_r, proc_advice_d;
    uint32_t initval = 0;
    uint32_t val_trait = 0;
    uint32_t set_no_r = 0, set_no_d = 0;

    static YXConfig FromRow(sql::ResultSet* row);
    // The same from the reader's current row (a reader over many rows finds each column once).
    static YXConfig FromRow(CRowReader& row);
};

class CYXRcord {
public:
    CYXRcord();
    virtual ~CYXRcord();
    CYXRcord(const CYXRcord&) = delete;
    CYXRcord& operator=(const CYXRcord&) = delete;

    // LoadConfig, then state := DefaultValue() (reliable), raw flag from it, change time now; 1.
    int Initialize(sql::ResultSet* row);
    int Initialize(const YXConfig& cfg);
    void LoadConfig(sql::ResultSet* row);
    void LoadConfig(const YXConfig& cfg);

    uint32_t AlarmLevel() const { return m_levelD > m_levelR ? m_levelD : m_levelR; }
    uint32_t AlarmLevel(unsigned char s) const { return s != 0 ? m_levelR : m_levelD; }
    bool IsAlarmStatus(unsigned char s) const
    {
        if (m_levelD <= 2 && m_levelR <= 2) {
            return false;
        }
        return (s != 0 && m_levelR > m_levelD) || (s == 0 && m_levelD > m_levelR);
    }
    bool IsSeriousStatus(unsigned char s) const
    {
        if ((m_levelD == 0 && m_levelR == 0) || m_levelD == m_levelR) {
            return false;
        }
        return (s != 0 && m_levelR > m_levelD) || (s == 0 && m_levelD > m_levelR);
    }
    unsigned char DefaultValue() const;
    unsigned char PhysicToYX(unsigned char a) const
    {
        return m_inversion != 0 ? (a == 0 ? 1 : 0) : a;
    }
    // Tracks the raw alarm flag (change time and repeat count reset on a change), then
    // state := s.
    void SetValue(unsigned char s);
    // Whether a change to the present state must still be held back.
    bool BeInBlindPeriod();
    bool InSafePeriod() const { return m_safe.InSafePeriod(); }

    uint32_t YXNo() const { return m_no; }
    bool IsYX(uint32_t n) const { return n == m_no; }
    int CompareYX(uint32_t n) const { return n == m_no ? 0 : (n < m_no ? 1 : -1); }
    unsigned char GetValue() const { return m_state.load(std::memory_order_relaxed); }
    bool reliable() const { return (GetValue() & 0x80) == 0; }
    void setReliable(bool on)
    {
        if (on) {
            m_state.fetch_and(static_cast<unsigned char>(0x7F), std::memory_order_relaxed);
        } else {
            m_state.fetch_or(static_cast<unsigned char>(0x80), std::memory_order_relaxed);
        }
    }
    void SetWriteMethod_D(CSetParmRecord* cmd) { m_writeD = cmd; }
    void SetWriteMethod_R(CSetParmRecord* cmd) { m_writeR = cmd; }
    // Forgets the commands and the rules bound to this point, before the equipment deletes
    // them; a reload in place binds what it reads again.
    void DropBindings()
    {
        m_writeD = m_writeR = nullptr;
        m_triggers.Clear();
    }
    CSetParmRecord* GetWritableD() const { return m_writeD; }
    CSetParmRecord* GetWritableR() const { return m_writeR; }
    uint64_t SetNo_D() const { return m_setNoD; }
    uint64_t SetNo_R() const { return m_setNoR; }
    void Awaken() { m_awake.store(1, std::memory_order_relaxed); }
    bool BeAwake() const { return m_awake.load(std::memory_order_relaxed) != 0; }
    bool BeTransitAlarm() const { return m_rawAlarm.load(std::memory_order_relaxed) == 1; }
    uint64_t GetTrait() const { return m_trait.load(std::memory_order_relaxed); }
    bool BeManualRstReq() const { return (GetTrait() & kTraitManualReset) != 0; }
    bool BeProcEvenMasked() const { return (GetTrait() & kTraitProcEvenMasked) != 0; }
    bool BeNoGuard() const { return (GetTrait() & kTraitNoGuard) != 0; }
    void SetNoGuard() { m_trait.fetch_or(kTraitNoGuard, std::memory_order_relaxed); }
    void ClrNoGuard() { m_trait.fetch_and(~uint64_t(kTraitNoGuard), std::memory_order_relaxed); }
    bool BeCfgNoGuard() const { return m_cfgNoGuard != 0; }
    uint32_t Alarm_scheme() const { return m_alarmScheme; }
    bool BeInversion() const { return m_inversion != 0; }
    std::string GetRelatedPic() const { return m_relatedPic; }
    const std::string& Name() const { return m_name; }
    uint32_t RepeatCount() const { return m_repeatCount.load(std::memory_order_relaxed); }

    // Events, raised through the event router on the caller's thread.
    void ReportAlarmEvent(CEquip* e, unsigned char s);
    void DoPeriodicAlarm(CEquip* e, unsigned char s);
    void ReportValue(CEquip* e, int s);
    void ReportUnreliable(CEquip* e, int s);
    CEventItem* GetAlarmItem(CEquip* e);
    // "X%u_%u_%u" (station, equipment, point), or "X%u" without an equipment.
    std::string GetEventIdentif(const CEquip* e) const;

    int AddTrigger(CTriggerRecord* rule) { return m_triggers.Add(rule, "X", "x"); }
    void ExecTrigger(int alarm) const { m_triggers.Exec(alarm); }

    bool ManualReset(CEquip* e);

private:
    void ReportStateText(CEquip* e, int s, bool unreliable);
    std::string StateText(unsigned char s) const { return m_name + (s != 0 ? m_text01 : m_text10); }
    const std::string& StateAdvice(unsigned char s) const { return s != 0 ? m_adviceR : m_adviceD; }
    uint8_t LowLevel() const { return static_cast<uint8_t>(m_levelD < m_levelR ? m_levelD : m_levelR); }

    uint32_t m_no = 0;
    std::string m_name;
    uint32_t m_inversion = 0;
    uint32_t m_alarmScheme = 0;
    uint32_t m_levelD = 0;
    uint32_t m_levelR = 0;
    CSafeWindow m_safe;
    int32_t m_alarmTime = 0;
    int32_t m_restoreTime = 0;
    std::atomic<uint32_t> m_awake{0};
    int32_t m_repeatTime = 0;
    std::atomic<uint32_t> m_repeatCount{0};
    std::string m_relatedPic;
    std::string m_text01;
    std::string m_text10;
    std::string m_adviceR;
    std::string m_adviceD;
    CPointTriggers m_triggers;
    uint8_t m_initval = 0;
    std::atomic<uint64_t> m_trait{0};
    uint64_t m_setNoD = 0;
    uint64_t m_setNoR = 0;
    std::atomic<unsigned char> m_state{0x80};
    std::atomic<int64_t> m_changeTime;  // steady clock ticks
    std::atomic<uint8_t> m_rawAlarm{0};
    uint32_t m_cfgNoGuard = 0;
    CSetParmRecord* m_writeD = nullptr;
    CSetParmRecord* m_writeR = nullptr;
};
