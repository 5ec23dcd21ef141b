// Events of the YX point: the event of a state change (alarm or restore), the repeat of a
// standing alarm state, the value and unreliable reports, and the standing-alarm item.
#include <algorithm>

#include "common/event_item.h"
#include "common/time_value.h"
#include "corehub/equip.h"
#include "corehub/catalogue.h"
#include "corehub/equip_event.h"
#include "corehub/monitor_point.h"
#include "corehub/yx_record.h"

// The identifier is "X" plus the point number, with the station and equipment numbers before it
// when an equipment is given: station 2, equipment 5, point 17 gives "X2_5_17", and with no
// equipment it gives "X17".
std::string CYXRcord::GetEventIdentif(const CEquip* e) const
{
    if (e == nullptr) {
        return string_format("X%u", m_no);
    }
    return string_format("X%u_%u_%u", e->StaNo(), e->EquipNo(), m_no);
}

void CYXRcord::ReportAlarmEvent(CEquip* e, unsigned char s)
{
    // A point whose two levels are both 0 raises nothing, and neither does any point while it is
    // inside its safe window.
    if ((m_levelD == 0 && m_levelR == 0) || InSafePeriod()) {
        return;
    }
    const uint8_t level = static_cast<uint8_t>(AlarmLevel(s));
    // The repeat count is zeroed while the event is raised and set to 1 after it; DoPeriodicAlarm
    // reads it in RepeatDue together with the change time and the repeat period.
    m_repeatCount.store(0, std::memory_order_relaxed);
    CMonitorPoint point(e, this);
    EquipEvent ev;
    // Only when bit 2 of the alarm scheme is set does the event carry the point as its source;
    // point is a local, so it lives only for this call.
    ev.source = (m_alarmScheme & 2) != 0 ? &point : nullptr;
    ev.identify = GetEventIdentif(e);
    ev.level = level;
    ev.text = StateText(s);
    ev.scene = m_relatedPic;
    ev.proc = StateAdvice(s);
    ev.scheme = m_alarmScheme;
    // The third flag is true when this state's level equals the higher level: with level_d 1 and
    // level_r 4, state 1 gives true and state 0 gives false.
    ev.flag = EventFlag(EVT_TYPE_YX, true, level == AlarmLevel(), static_cast<uint8_t>(AlarmLevel()),
                        LowLevel());
    RaisePointStateEvent(ev, m_triggers, IsAlarmStatus(s), s != 0 ? "1" : "0");
    m_repeatCount.store(1, std::memory_order_relaxed);
}

void CYXRcord::DoPeriodicAlarm(CEquip* e, unsigned char s)
{
    // Called for every delivery while an alarm state stands: cheap tests first.
    if ((m_levelD == 0 && m_levelR == 0) || !IsAlarmStatus(s) ||
        !RepeatDue(m_changeTime, m_repeatCount, m_repeatTime) || InSafePeriod()) {
        return;
    }
    EquipEvent ev;
    ev.identify = GetEventIdentif(e);
    ev.level = static_cast<uint8_t>(AlarmLevel(s));
    ev.text = StateText(s);
    ev.scene = m_relatedPic;
    ev.proc = StateAdvice(s);
    // A repeat always clears bit 2 of the scheme, so it carries no source, and its third flag is
    // always true.
    ev.scheme = m_alarmScheme & ~2u;
    ev.flag = EventFlag(EVT_TYPE_YX, true, true, static_cast<uint8_t>(AlarmLevel()), LowLevel());
    RaiseRepeat(m_changeTime, m_repeatCount, ev);
}

void CYXRcord::ReportStateText(CEquip* e, int s, bool unreliable)
{
    const unsigned char state = s != 0 ? 1 : 0;
    const std::string time = CTime().Format("%H:%M:%S");
    // Any nonzero s is treated as state 1.
    const std::string& stateText = state != 0 ? m_text01 : m_text10;
    EquipEvent ev;
    ev.identify = GetEventIdentif(e);
    ev.level = static_cast<uint8_t>(AlarmLevel(state));
    // An unreliable report uses catalogue text 145, filled with the time, the name and the state
    // text. A plain report is the time, two spaces, the name and the state text.
    ev.text = unreliable ? formatCatalogue(145, time.c_str(), m_name.c_str(), stateText.c_str())
                         : string_format("%s  %s%s", time.c_str(), m_name.c_str(), stateText.c_str());
    ev.scene = m_relatedPic;
    ev.scheme = m_alarmScheme & ~2u;
    RaiseEquipEvent(ev);
}

void CYXRcord::ReportValue(CEquip* e, int s)
{
    ReportStateText(e, s, false);
}

void CYXRcord::ReportUnreliable(CEquip* e, int s)
{
    ReportStateText(e, s, true);
}

CEventItem* CYXRcord::GetAlarmItem(CEquip* e)
{
    const unsigned char s = GetValue() != 0 ? 1 : 0;
    std::string text = StateText(s);
    // If the state text is empty there is no item, just as there is none when both levels are 0 or
    // when the point is in its safe window.
    if ((m_levelD == 0 && m_levelR == 0) || InSafePeriod() || text.empty()) {
        return nullptr;
    }
    return NewStandingAlarm(GetEventIdentif(e), static_cast<uint8_t>(AlarmLevel(s)), m_alarmScheme, text,
                            m_relatedPic, StateAdvice(s));
}
