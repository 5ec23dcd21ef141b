// Timed tasks and time tables: reading them from the database and deciding when a task fires.
// Table and command values reach SQL only as bound parameters; the column names that are
// reserved words in some servers ("time", "task", "value") are quoted by the pool client.
#include "time_table.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <cstdlib>

#include "common/dbhold_client.h"
#include "common/exproc_app.h"
#include "common/exproc_callbacks.h"
#include "common/module_frame.h"
#include "common/string_util.h"

namespace taskclock {

namespace {

// Unit name that heads every SQL error this file prints.
constexpr char kUnit[] = "taskclock";

// Base-10 strtol reads the leading digits and stops at the first other character, so "08" gives 8
// and a piece with no leading number gives 0.
int ReadDecimal(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// One proctimetable row in the order of the SELECT columns, held so that every row is read before
// any command look-up runs on the connection.
struct TaskRow {
    std::string time;
    std::string timedur;
    unsigned settp = 0;
    std::string task;
    std::string value;
};

}  // namespace

// Each of the first three pieces of text split at ":" fills hour, minute and second, and further
// pieces are ignored. There is no range check, so "07:30" gives 7, 30, 0 (27000 s), while "25:70"
// stays 25 and 70.
DayTime ParseDayTime(const std::string& text)
{
    std::vector<std::string> parts;
    SplitString(text, ":", parts);
    DayTime t;
    if (parts.size() > 0)
        t.hour = ReadDecimal(parts[0]);
    if (parts.size() > 1)
        t.minute = ReadDecimal(parts[1]);
    if (parts.size() > 2)
        t.second = ReadDecimal(parts[2]);
    return t;
}

// ---- CTimeTaskItem ------------------------------------------------------------------------

void CTimeTaskItem::InitTimeTask(sql::Connection* conn, const std::string& procName, const std::string& time,
                                 const std::string& timedur, unsigned settp, const std::string& task,
                                 const std::string& value)
{
    // timedur is parsed like a time of day and becomes a span, so "00:10:00" gives a window of 600
    // s.
    m_time = ParseDayTime(time);
    const DayTime span = ParseDayTime(timedur);
    m_duration = CTimeSpan(0, span.hour, span.minute, span.second);
    // A zero or empty duration, e.g. "00:00:00", is raised to 2 s, so the task can still fire when
    // now is up to 2 s past its time.
    if (m_duration.GetTotalSeconds() < kMinDurationSeconds)
        m_duration = CTimeSpan(kMinDurationSeconds);
    m_settp = settp;
    // Without a connection, or with a settp other than 0 and 1, the task keeps its time and
    // duration but no command.
    if (conn == nullptr || (settp != 0 && settp != 1))
        return;
    try {
        // For settp 0 the value comes from the time table row; for settp 1 it comes from the
        // exproccmd row.
        if (settp == 0) {
            LookUpSetParm(conn, task);
            m_value = value;
        } else {
            LookUpExProcCmd(conn, task);
        }
    } catch (const sql::SQLException& e) {
        writeStdout(procName + (settp == 0 ? ": Error Read SetParm\n" : ": Error Read ExProcCmd\n"));
        printSqlError(kUnit, "InitTimeTask", __LINE__, e);
    }
}

namespace {

// The rows of a query with the task's name as its one parameter; the caller reads the first.
std::unique_ptr<sql::ResultSet> RowsOfName(sql::Connection* conn, const std::string& query, const std::string& task)
{
    std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(query));
    st->setString(1, task);
    return std::unique_ptr<sql::ResultSet>(st->executeQuery());
}

}  // namespace

void CTimeTaskItem::LookUpSetParm(sql::Connection* conn, const std::string& task)
{
    auto rs = RowsOfName(conn,
                         "SELECT sta_n,equip_no,set_no,set_nm,main_instruction,minor_instruction FROM setparm "
                         "WHERE set_nm=? ORDER BY set_no",
                         task);
    // With no matching row the command fields keep their defaults; otherwise only the first row
    // counts, the one with the lowest set_no.
    if (!rs->next())
        return;
    m_station = rs->getUInt(1);
    m_target = rs->getUInt(2);
    m_cmdName = rs->getString(4);
    m_main = rs->getString(5);
    m_minor = rs->getString(6);
}

void CTimeTaskItem::LookUpExProcCmd(sql::Connection* conn, const std::string& task)
{
    auto rs = RowsOfName(conn,
                         "SELECT proc_code,cmd_nm,main_instruction,minor_instruction," + ExProcQuotedId("value") +
                             " FROM exproccmd WHERE cmd_nm=? ORDER BY proc_code",
                         task);
    if (!rs->next())
        return;
    // An exproccmd command is addressed by its proc_code, and m_station stays 0.
    m_target = rs->getUInt(1);
    m_cmdName = rs->getString(2);
    m_main = rs->getString(3);
    m_minor = rs->getString(4);
    m_value = rs->getString(5);
}

void CTimeTaskItem::ExecTimeTask(const CTime& now, const std::string& user)
{
    // A task fires at most once until ClearFired, which runs when the day's list is prepared.
    if (m_fired != 0)
        return;
    // Example: a task at 08:00:00 (28800 s) with 600 s of duration. At 08:05:00 (29100 s) d is
    // 300, so it fires. At 07:59:59 d is -1 and at 08:10:01 d is 601, so it does not. Both ends of
    // the window count.
    const int d = DayTime{now.GetHour(), now.GetMinute(), now.GetSecond()}.Seconds() - m_time.Seconds();
    if (d < 0 || d > m_duration.GetTotalSeconds())
        return;
    Fire(user);
    m_fired = 1;
}

void CTimeTaskItem::FinishTimeTask(const CTime& now, const std::string& user)
{
    // The late run applies only to tasks of hour 23 that have not fired, and only while now is in
    // hour 0; their duration plays no part.
    if (m_fired != 0 || now.GetHour() != 0 || m_time.hour != 23)
        return;
    // The task's time is taken on the previous day. A task at 23:59:58 (86398 s) with now at
    // 00:00:03 gives 3 + 86400 - 86398 = 5, which is within 7, so it fires. A task at 23:59:50
    // gives 13, so it does not.
    const int d = now.GetMinute() * 60 + now.GetSecond() + 86400 - m_time.Seconds();
    if (d < 0 || d > kLateWindowSeconds)
        return;
    Fire(user);
    m_fired = 1;
}

void CTimeTaskItem::Fire(const std::string& user)
{
    // With no command entry from the core, nothing is sent, yet both callers still mark the task
    // as fired.
    if (exproc::fpUpSetParam == nullptr)
        return;
    log_info("SetParm commit as \"%s\": %d, %s, %s, %s", user.c_str(), static_cast<int>(m_target),
             m_main.c_str(), m_minor.c_str(), m_value.c_str());
    exproc::fpUpSetParam(m_settp, user.c_str(), m_station, m_target, m_main.c_str(), m_minor.c_str(),
                         m_value.c_str());
}

// ---- CTimeTable ---------------------------------------------------------------------------

void CTimeTable::InitTimeTable(sql::Connection* conn, const std::string& procName, unsigned tableid)
{
    m_tableId = tableid;
    // Reading a table again replaces its tasks and does not add to them.
    m_tasks.clear();
    // The rows are read in full first: each task then looks its command up on the same
    // connection.
    std::vector<TaskRow> rows;
    try {
        const std::string time = ExProcQuotedId("time");
        std::unique_ptr<sql::PreparedStatement> st(
            conn->prepareStatement("SELECT " + time + ",timedur,settp," + ExProcQuotedId("task") + "," + ExProcQuotedId("value") +
                                   " FROM proctimetable WHERE tableid=? ORDER BY " + time));
        st->setUInt(1, tableid);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next())
            rows.push_back({rs->getString(1), rs->getString(2), rs->getUInt(3), rs->getString(4), rs->getString(5)});
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "InitTimeTable", __LINE__, e);
    }
    // A task is created for every row that was read, even one whose command is not found.
    for (const TaskRow& row : rows) {
        auto task = std::make_unique<CTimeTaskItem>();
        task->InitTimeTask(conn, procName, row.time, row.timedur, row.settp, row.task, row.value);
        m_tasks.push_back(std::move(task));
    }
}

void CTimeTable::InitTableTask()
{
    for (auto& task : m_tasks)
        task->ClearFired();
}

void CTimeTable::ExecTimeTask(const CTime& now, const std::string& user)
{
    for (auto& task : m_tasks)
        task->ExecTimeTask(now, user);
}

void CTimeTable::FinishTableTask(const CTime& now, const std::string& user)
{
    for (auto& task : m_tasks)
        task->FinishTimeTask(now, user);
}

}  // namespace taskclock
