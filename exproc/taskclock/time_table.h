// One timed task (CTimeTaskItem) and one time table of tasks (CTimeTable): how they are read
// from proctimetable with their command from setparm or exproccmd, and when a task is due,
// punctually or late at the day change. The week plan and the special dates are in
// day_plans.h; the scheduler that owns the tables and runs them in time_table_mng.h.
// Threads: loaded before the timer starts; run on the timer thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/time_value.h"

namespace sql {
class Connection;
}

namespace taskclock {

// Seconds since midnight of the first three ":"-separated numbers of text (hours, minutes,
// seconds; a missing part reads 0).
struct DayTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int Seconds() const { return hour * 3600 + minute * 60 + second; }
};
DayTime ParseDayTime(const std::string& text);

class CTimeTaskItem {
public:
    static constexpr int64_t kMinDurationSeconds = 2;
    static constexpr int kLateWindowSeconds = 7;

    // The task row's texts: time and duration parsed, and the command of task looked up on
    // conn (settp 0 in setparm by set_nm, settp 1 in exproccmd by cmd_nm; first row). A task
    // whose command matches no row keeps empty texts and zero numbers. procName heads the
    // line printed when the look-up fails.
    void InitTimeTask(sql::Connection* conn, const std::string& procName, const std::string& time,
                      const std::string& timedur, unsigned settp, const std::string& task,
                      const std::string& value);

    // Fires the task when 0 <= now - its time <= its duration (seconds of the day) and it has
    // not fired today. user is the processor's user.
    void ExecTimeTask(const CTime& now, const std::string& user);
    // At the day change (now in hour 0): a task of hour 23 that has not fired fires when its
    // time lies at most 7 s before now.
    void FinishTimeTask(const CTime& now, const std::string& user);
    void ClearFired() { m_fired = 0; }

    int Hour() const { return m_time.hour; }
    int Minute() const { return m_time.minute; }
    int Second() const { return m_time.second; }
    int64_t DurationSeconds() const { return m_duration.GetTotalSeconds(); }
    unsigned SetTp() const { return m_settp; }
    bool Fired() const { return m_fired != 0; }
    unsigned Station() const { return m_station; }
    unsigned Target() const { return m_target; }
    const std::string& CommandName() const { return m_cmdName; }
    const std::string& Main() const { return m_main; }
    const std::string& Minor() const { return m_minor; }
    const std::string& Value() const { return m_value; }

private:
    // Logs the command and hands it to the core's command entry (when the core gave one); the
    // task counts as fired whatever the core answers.
    void Fire(const std::string& user);
    void LookUpSetParm(sql::Connection* conn, const std::string& task);
    void LookUpExProcCmd(sql::Connection* conn, const std::string& task);

    DayTime m_time;
    CTimeSpan m_duration{kMinDurationSeconds};
    unsigned m_settp = 0;
    int m_fired = 0;
    unsigned m_station = 0;
    unsigned m_target = 0;
    std::string m_cmdName;
    std::string m_main;
    std::string m_minor;
    std::string m_value;
};

class CTimeTable {
public:
    // The rows of proctimetable with this tableid, ordered by their time; what was read before
    // an SQL error stays.
    void InitTimeTable(sql::Connection* conn, const std::string& procName, unsigned tableid);

    bool BeTimeTable(int64_t id) const { return id == static_cast<int64_t>(m_tableId); }
    unsigned TableId() const { return m_tableId; }
    const std::vector<std::unique_ptr<CTimeTaskItem>>& Tasks() const { return m_tasks; }

    // Each task in row order: clear the fired flags, the punctual run, the late run.
    void InitTableTask();
    void ExecTimeTask(const CTime& now, const std::string& user);
    void FinishTableTask(const CTime& now, const std::string& user);

private:
    unsigned m_tableId = 0;
    std::vector<std::unique_ptr<CTimeTaskItem>> m_tasks;
};

}  // namespace taskclock
