// The safe window and the linkage-list pair shared by the YC and YX point records.
#include "corehub/point_common.h"

#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/point_clock.h"
#include "corehub/trigger_record.h"

CSafeWindow::CSafeWindow()
{
    // Both ends start at the record's creation time: equal ends, no window.
    m_begin = m_end = CPointClock::Get().MinuteOfDay();
}

// Each end is parsed on its own, so one text that does not parse leaves only that end at its
// earlier value.
void CSafeWindow::Load(const std::string& begin, const std::string& end)
{
    CTime t;
    if (strToTime(begin, t)) {
        // Hour and minute only: a parsed 22:30 gives 22 * 60 + 30 = 1350, and the seconds are
        // dropped.
        m_begin = t.GetHour() * 60 + t.GetMinute();
    }
    if (strToTime(end, t)) {
        m_end = t.GetHour() * 60 + t.GetMinute();
    }
}

bool CSafeWindow::Contains(int now) const
{
    if (m_begin < m_end) {
        return m_begin < now && now < m_end;
    }
    // Ends are exclusive and the window wraps: with begin 1320 and end 360, minutes 1400 and 60
    // are inside, while 1320 and 360 themselves are not.
    if (m_begin > m_end) {
        return now > m_begin || now < m_end;
    }
    return false;
}

bool CSafeWindow::InSafePeriod() const
{
    return HasWindow() && Contains(CPointClock::Get().MinuteOfDay());
}

CPointTriggers::~CPointTriggers()
{
    Clear();
}

int CPointTriggers::Add(CTriggerRecord* rule, const char* alarmKind, const char* restoreKind)
{
    if (rule == nullptr) {
        return 0;
    }
    CTriggerPtrArray** list = nullptr;
    // A rule whose kind equals both names is filed in the alarm list only.
    if (rule->InputKind() == alarmKind) {
        list = &m_alarm;
    } else if (rule->InputKind() == restoreKind) {
        list = &m_restore;
    } else {
        return 0;
    }
    if (*list == nullptr) {
        *list = new CTriggerPtrArray;
    }
    return (*list)->AddTrigger(rule);
}

void CPointTriggers::Exec(int alarm) const
{
    // Any non-zero alarm picks the alarm list.
    const CTriggerPtrArray* list = alarm != 0 ? m_alarm : m_restore;
    if (list != nullptr) {
        list->Exec();
    }
}

void CPointTriggers::Compose(bool alarm, std::vector<CSetParmItem*>& items,
                             const std::string& expected) const
{
    const CTriggerPtrArray* list = alarm ? m_alarm : m_restore;
    if (list != nullptr) {
        list->ComposeSetParmItem(items, expected);
    }
}

void CPointTriggers::Clear()
{
    // Only the lists are deleted; the rules they point to belong to the equipment. Nulling both
    // makes the destructor's Clear after an earlier Clear harmless and lets Add create fresh
    // lists.
    delete m_alarm;
    delete m_restore;
    m_alarm = m_restore = nullptr;
}
