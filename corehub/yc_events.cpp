// Events of the YC point: alarm, restore, repeat, the value and unreliable reports, and the
// standing-alarm item. Each goes through the event router on the caller's thread.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/event_item.h"
#include "common/time_value.h"
#include "corehub/equip.h"
#include "corehub/catalogue.h"
#include "corehub/equip_event.h"
#include "corehub/monitor_point.h"
#include "corehub/yc_record.h"

namespace {

uint8_t LowLevel(uint8_t level)
{
    return level <= 2 ? 1 : 2;
}

std::string Expected(float x)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(x));
    return buf;
}

}  // namespace

std::string CYCRcord::GetEventIdentif(const CEquip* e) const
{
    // "C%u_%u_%u" without printf: built for every alarm and restore of the value road.
    if (e == nullptr) {
        return "C" + std::to_string(m_no);
    }
    std::string id = "C" + std::to_string(e->StaNo());
    id += '_';
    id += std::to_string(e->EquipNo());
    id += '_';
    id += std::to_string(m_no);
    return id;
}

void CYCRcord::ReportStateEvent(CEquip* e, float x, bool alarm)
{
    if (InSafePeriod() || m_level == 0) {
        return;
    }
    std::string text = alarm ? GetAlarmMsg(x) : GetRestoreMsg(x);
    if (text.empty()) {
        return;
    }
    if (alarm) {
        m_repeatCount.store(0, std::memory_order_relaxed);
    }
    CMonitorPoint point(e, this);
    EquipEvent ev;
    ev.source = (m_alarmScheme & 2) != 0 ? &point : nullptr;
    ev.identify = GetEventIdentif(e);
    ev.level = alarm ? m_level : LowLevel(m_level);  // a restore carries the low level
    ev.text = text;
    ev.scene = m_relatedPic;
    ev.proc = m_procAdvice;
    ev.scheme = m_alarmScheme;
    ev.flag = EventFlag(EVT_TYPE_YC, true, alarm, m_level, LowLevel(m_level));
    // The expected value only matters to the command items of linkage rules.
    RaisePointStateEvent(ev, m_triggers, alarm, m_triggers.Has(alarm) ? Expected(x) : std::string());
    if (alarm) {
        m_repeatCount.store(1, std::memory_order_relaxed);
    }
}

void CYCRcord::ReportAlarmEvent(CEquip* e, float x)
{
    ReportStateEvent(e, x, true);
}

void CYCRcord::ReportRestoreEvent(CEquip* e, float x)
{
    ReportStateEvent(e, x, false);
}

void CYCRcord::DoPeriodicAlarm(CEquip* e, float x)
{
    // Called for every value while the alarm stands: the cheap tests come first, and the text
    // is built only when a repeat is due.
    if (m_level == 0 || !RepeatDue(m_changeTime, m_repeatCount, m_repeatTime) || InSafePeriod()) {
        return;
    }
    std::string text = GetAlarmMsg(x);
    if (text.empty()) {
        return;
    }
    EquipEvent ev;
    ev.identify = GetEventIdentif(e);
    ev.level = m_level;
    ev.text = text;
    ev.scene = m_relatedPic;
    ev.proc = m_procAdvice;
    ev.scheme = m_alarmScheme & ~2u;
    ev.flag = EventFlag(EVT_TYPE_YC, true, true, m_level, LowLevel(m_level));
    RaiseRepeat(m_changeTime, m_repeatCount, ev);
}

void CYCRcord::ReportValue(CEquip* e, float x)
{
    EquipEvent ev;
    ev.identify = GetEventIdentif(e);
    ev.level = m_level;
    ev.text = string_format("%s  %s=%.1f", CTime().Format("%H:%M:%S").c_str(), m_name.c_str(),
                            static_cast<double>(x));
    ev.scene = m_relatedPic;
    ev.scheme = m_alarmScheme & ~2u;
    RaiseEquipEvent(ev);
}

void CYCRcord::ReportUnreliable(CEquip* e, float x)
{
    EquipEvent ev;
    ev.identify = GetEventIdentif(e);
    ev.level = m_level;
    ev.text = formatCatalogue(143, CTime().Format("%H:%M:%S").c_str(), m_name.c_str(),
                              static_cast<double>(x));
    ev.scene = m_relatedPic;
    ev.scheme = m_alarmScheme & ~2u;
    RaiseEquipEvent(ev);
}

CEventItem* CYCRcord::GetAlarmItem(CEquip* e)
{
    if (InSafePeriod() || m_level == 0) {
        return nullptr;
    }
    std::string text = GetAlarmMsg(GetValue());
    if (text.empty()) {
        return nullptr;
    }
    return NewStandingAlarm(GetEventIdentif(e), m_level, m_alarmScheme, text, m_relatedPic, m_procAdvice);
}
