// What the YC and YX point records share: the daily safe window, and the pair of linkage lists
// (alarm and restore) that a point fires. The records themselves are yc_record.h and
// yx_record.h; the lists' rules belong to the equipment (trigger_record.h).
// Threads: the window is set while the equipment loads (exclusive equipment lock) and read by
// any thread afterwards; the lists change only while loading.
#pragma once

#include <string>
#include <vector>

class CTriggerPtrArray;
class CTriggerRecord;
class CSetParmItem;

// A daily window of minutes in local time. Begin and end are exclusive; begin > end wraps
// midnight; begin == end is no window at all.
class CSafeWindow {
public:
    // Both ends at the current minute: no window.
    CSafeWindow();
    // Each text in "%d-%d-%d %d:%d:%d" form replaces its end (only hour and minute count); a
    // text that does not parse leaves its end as it was.
    void Load(const std::string& begin, const std::string& end);
    bool Contains(int minuteOfDay) const;
    // Contains() of the point clock's present minute; false at once without a window, so a
    // point without one never reads the clock.
    bool InSafePeriod() const;
    bool HasWindow() const { return m_begin != m_end; }

private:
    int m_begin;
    int m_end;
};

// The alarm and restore linkage lists of one point: rules of the alarm kind run on a
// confirmed alarm, rules of the restore kind on a confirmed restore. Owns the lists, not the
// rules.
class CPointTriggers {
public:
    CPointTriggers() = default;
    ~CPointTriggers();
    CPointTriggers(const CPointTriggers&) = delete;
    CPointTriggers& operator=(const CPointTriggers&) = delete;

    // Files the rule by its input kind: alarmKind into the alarm list, restoreKind into the
    // restore list, creating the list on first use. Any other rule, and null, gives 0.
    int Add(CTriggerRecord* rule, const char* alarmKind, const char* restoreKind);
    // Runs the alarm list (alarm non-zero) or the restore list; nothing without a list.
    void Exec(int alarm) const;
    // Whether the alarm (alarm true) or restore list exists.
    bool Has(bool alarm) const { return (alarm ? m_alarm : m_restore) != nullptr; }
    // One command item per rule of the chosen list, appended to items.
    void Compose(bool alarm, std::vector<CSetParmItem*>& items, const std::string& expected) const;
    // Deletes both lists (a record re-reading its row; the equipment attaches its rules again).
    void Clear();

private:
    CTriggerPtrArray* m_alarm = nullptr;
    CTriggerPtrArray* m_restore = nullptr;
};
