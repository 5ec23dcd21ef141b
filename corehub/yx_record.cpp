// CYXRcord: loading of the yxp row with its level adjustments, the raw alarm flag and the
// blind period on the point clock. Events are in yx_events.cpp.
#include "corehub/yx_record.h"

#include <cppconn/resultset.h>

#include "corehub/equip.h"
#include "corehub/row_reader.h"

namespace {

// These are point-clock ticks since the clock's epoch, the form kept in the atomic m_changeTime.
// BeInBlindPeriod turns them back into a time_point.
int64_t Ticks(CPointClock::time_point t)
{
    return t.time_since_epoch().count();
}

// Levels above 7 are clamped to 7, so 9 becomes 7.
uint32_t ClampLevel(uint32_t level)
{
    return level > 7 ? 7 : level;
}

}  // namespace

YXConfig YXConfig::FromRow(sql::ResultSet* row)
{
    CRowReader reader(row);
    return FromRow(reader);
}

YXConfig YXConfig::FromRow(CRowReader& row)
{
    YXConfig c;
    // Each numeric column is read as 64 bits and then narrowed to the field's width.
    c.yx_no = static_cast<uint32_t>(row.Int64("yx_no"));
    c.yx_nm = row.String("yx_nm");
    c.inversion = row.Boolean("inversion");
    c.alarm_scheme = static_cast<uint32_t>(row.Int64("alarm_scheme"));
    c.level_d = static_cast<uint32_t>(row.Int64("level_d"));
    c.level_r = static_cast<uint32_t>(row.Int64("level_r"));
    c.safe_bgn = row.String("safe_bgn");
    c.safe_end = row.String("safe_end");
    c.alarm_acceptable_time = static_cast<int32_t>(row.Int64("alarm_acceptable_time"));
    c.restore_acceptable_time = static_cast<int32_t>(row.Int64("restore_acceptable_time"));
    c.alarm_repeat_time = static_cast<int32_t>(row.Int64("alarm_repeat_time"));
    c.related_pic = row.String("related_pic");
    c.evt_01 = row.String("evt_01");
    c.evt_10 = row.String("evt_10");
    c.main_instruction = row.String("main_instruction");
    c.minor_instruction = row.String("minor_instruction");
    c.proc_advice_r = row.String("proc_advice_r");
    c.proc_advice_d = row.String("proc_advice_d");
    c.initval = static_cast<uint32_t>(row.Int64("initval"));
    c.val_trait = static_cast<uint32_t>(row.Int64("val_trait"));
    c.set_no_r = static_cast<uint32_t>(row.Int64("set_no_r"));
    c.set_no_d = static_cast<uint32_t>(row.Int64("set_no_d"));
    return c;
}

// The change time starts at construction, so a blind-period test made before Initialize measures
// from here.
CYXRcord::CYXRcord() : m_changeTime(Ticks(CPointClock::Get().Now())) {}

CYXRcord::~CYXRcord() = default;

int CYXRcord::Initialize(sql::ResultSet* row)
{
    return Initialize(YXConfig::FromRow(row));
}

int CYXRcord::Initialize(const YXConfig& cfg)
{
    LoadConfig(cfg);
    // DefaultValue depends on the levels as LoadConfig adjusted them, so it must come after
    // LoadConfig. Storing s replaces the initial 0x80, which marks the point reliable.
    unsigned char s = DefaultValue();
    m_state.store(s, std::memory_order_relaxed);
    // The raw flag is made to match the default state, so a first delivery with the same alarm
    // status does not restart the clock.
    m_rawAlarm.store(IsAlarmStatus(s) ? 1 : 0, std::memory_order_relaxed);
    m_changeTime.store(Ticks(CPointClock::Get().Now()), std::memory_order_relaxed);
    return 1;
}

void CYXRcord::LoadConfig(sql::ResultSet* row)
{
    LoadConfig(YXConfig::FromRow(row));
}

void CYXRcord::LoadConfig(const YXConfig& c)
{
    m_no = c.yx_no;
    m_name = c.yx_nm;
    m_inversion = c.inversion ? 1 : 0;
    m_alarmScheme = c.alarm_scheme;
    m_levelD = ClampLevel(c.level_d);
    m_levelR = ClampLevel(c.level_r);
    m_safe.Load(c.safe_bgn, c.safe_end);
    m_alarmTime = c.alarm_acceptable_time;
    m_restoreTime = c.restore_acceptable_time;
    m_repeatTime = c.alarm_repeat_time;
    m_relatedPic = c.related_pic;
    m_text01 = c.evt_01;
    m_text10 = c.evt_10;
    m_adviceR = c.proc_advice_r;
    m_adviceD = c.proc_advice_d;
    m_initval = static_cast<uint8_t>(c.initval);
    m_trait.store(c.val_trait, std::memory_order_relaxed);
    // A state opposite a level above 1 is at least level 1; two equal levels below 2 make a
    // point whose events go nowhere.
    if (m_levelD > 1 && m_levelR == 0) {
        // As an example, level_d 4 with level_r 0 becomes level_r 1, and state 0 is then an alarm
        // state because 4 is above 2.
        m_levelR = 1;
    }
    if (m_levelR > 1 && m_levelD == 0) {
        m_levelD = 1;
    }
    // Levels 0 and 0, or 1 and 1, clear the scheme, while levels 2 and 2 keep it. This check runs
    // after the two adjustments above.
    if (m_levelD == m_levelR && m_levelD < 2) {
        m_alarmScheme = 0;
    }
    m_setNoR = c.set_no_r;
    m_setNoD = c.set_no_d;
    // The configured no-guard bit is kept apart from m_trait, because SetNoGuard and ClrNoGuard
    // change m_trait at run time.
    m_cfgNoGuard = (c.val_trait & kTraitNoGuard) != 0 ? 1 : 0;
    // Linkage rules are dropped on each load, and AddTrigger binds them again.
    m_triggers.Clear();
}

unsigned char CYXRcord::DefaultValue() const
{
    // With level_d 3 and level_r 1, an initval of 0 or 255 gives state 1, the milder one. Any
    // other initval gives state 0.
    if (m_initval == 0 || m_initval == 255) {
        return m_levelR <= m_levelD ? 1 : 0;  // the milder state, 1 on a tie
    }
    return m_levelR > m_levelD ? 1 : 0;  // the serious state, 0 on a tie
}

void CYXRcord::SetValue(unsigned char s)
{
    const bool alarm = IsAlarmStatus(s);
    const uint8_t raw = m_rawAlarm.load(std::memory_order_relaxed);
    // Only a change of alarm status restarts the clock and zeroes the repeat count. With levels 0
    // and 1, no state is ever an alarm, so no change touches the clock.
    if (alarm != (raw == 1)) {
        m_rawAlarm.store(alarm ? 1 : 0, std::memory_order_relaxed);
        m_changeTime.store(Ticks(CPointClock::Get().Now()), std::memory_order_relaxed);
        m_repeatCount.store(0, std::memory_order_relaxed);
    }
    // The whole byte is replaced, so bit 0x80 of s becomes the reliability bit.
    m_state.store(s, std::memory_order_relaxed);
}

bool CYXRcord::BeInBlindPeriod()
{
    const CPointClock::time_point now = CPointClock::Get().Now();
    const CPointClock::time_point change{
        CPointClock::time_point::duration(m_changeTime.load(std::memory_order_relaxed))};
    const long long held = WholeSeconds(change, now);
    if (IsAlarmStatus(GetValue())) {
        // In an alarm state the change is held back until it has been held for m_alarmTime
        // seconds: with 10, a hold of 7 returns true and a hold of 10 returns false. A negative
        // time waits for Awaken, and the awake flag is used up here.
        if (BeAwake() || (m_alarmTime >= 0 && held >= m_alarmTime)) {
            m_awake.store(0, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
    // In a normal state the change is held back only while a restore time is set, the raw flag is
    // clear and the time held is shorter than the restore time: with 5, a hold of 3 returns true.
    return m_restoreTime > 0 && m_rawAlarm.load(std::memory_order_relaxed) == 0 && held < m_restoreTime;
}

bool CYXRcord::ManualReset(CEquip* e)
{
    if (!BeManualRstReq() || e == nullptr) {
        return false;
    }
    // The current value is delivered again through the equipment's SetYX, and its result is
    // returned.
    return e->SetYX(m_no, GetValue());
}
