// The week plan and the special-date plan read from their tables. The identifiers "id" and
// "date" are quoted by the pool client; nothing else enters the statements.
#include "day_plans.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/dbhold_client.h"
#include "common/exproc_app.h"
#include "common/string_util.h"

namespace taskclock {

namespace {

// Unit name that both loaders pass to printSqlError when a query fails.
constexpr char kUnit[] = "taskclock";

}  // namespace

// ---- CWeekPlan ----------------------------------------------------------------------------

void CWeekPlan::InitDayTable(sql::Connection* conn)
{
    // Each weekday list is emptied first, so a reload replaces the lists instead of appending; if
    // the query then fails, the lists keep only the rows added before the error.
    for (auto& ids : m_ids)
        ids.clear();
    try {
        std::unique_ptr<sql::Statement> st(conn->createStatement());
        std::unique_ptr<sql::ResultSet> rs(
            st->executeQuery("SELECT mon,tues,wed,thurs,fri,sat,sun FROM procweektable ORDER BY " + ExProcQuotedId("id")));
        while (rs->next()) {
            uint32_t row[7];
            for (int i = 0; i < 7; ++i)
                row[i] = rs->getUInt(i + 1);
            AddRow(row);
        }
    } catch (const sql::SQLException& e) {
        // The error is only reported: the caller gets no failure, and any rows read before it stay
        // loaded.
        printSqlError(kUnit, "InitDayTable", __LINE__, e);
    }
}

void CWeekPlan::AddRow(const uint32_t (&monToSun)[7])
{
    // Weekday index of each column: mon 2 .. sat 7, sun 1.
    static constexpr int kDayOfColumn[7] = {2, 3, 4, 5, 6, 7, 1};
    // Example: the row {1,1,1,1,1,1,3} adds 1 to m_ids[2] through m_ids[7] and its sun value 3 to
    // m_ids[1], so Sunday's list holds each row's sun in row order.
    for (int i = 0; i < 7; ++i)
        m_ids[kDayOfColumn[i]].push_back(monToSun[i]);
}

int CWeekPlan::GetTimeTableCount(const CTime& now) const
{
    const int day = now.GetDayOfWeek();
    // A weekday outside 1 .. 7 gives 0 instead of indexing past the array.
    return day >= 1 && day < kDays ? static_cast<int>(m_ids[day].size()) : 0;
}

int64_t CWeekPlan::TimeTableId(const CTime& now, int column) const
{
    const int day = now.GetDayOfWeek();
    // -1 cannot collide with a stored id, because ids come from uint32_t values widened to
    // int64_t.
    if (day < 1 || day >= kDays || column < 0 || column >= static_cast<int>(m_ids[day].size()))
        return -1;
    return m_ids[day][column];
}

// ---- CSpecDatePlan ------------------------------------------------------------------------

void CSpecDatePlan::InitDateTable(sql::Connection* conn)
{
    m_entries.clear();
    try {
        const std::string date = ExProcQuotedId("date");
        std::unique_ptr<sql::Statement> st(conn->createStatement());
        std::unique_ptr<sql::ResultSet> rs(
            st->executeQuery("SELECT datename," + date + ",tableid FROM procspectable ORDER BY " + date));
        while (rs->next())
            AddRow(rs->getString(2), rs->getUInt(3));
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "InitDateTable", __LINE__, e);
    }
}

bool CSpecDatePlan::AddRow(const std::string& date, uint32_t tableid)
{
    std::vector<std::string> parts;
    // "12-25" gives month 12, day 25; "2024-12-25" splits into three parts and is skipped; a
    // non-numeric part reads as 0 through strtol.
    if (SplitString(date, "-", parts) != 2)
        return false;
    m_entries.push_back({static_cast<int>(std::strtol(parts[0].c_str(), nullptr, 10)),
                         static_cast<int>(std::strtol(parts[1].c_str(), nullptr, 10)), tableid});
    return true;
}

int64_t CSpecDatePlan::TimeTableId(const CTime& now) const
{
    // Linear scan where the first match wins, so with duplicate dates the earliest row in the
    // query's date order is used.
    for (const Entry& e : m_entries)
        if (e.month == now.GetMonth() && e.day == now.GetDay())
            return e.tableId;
    return -1;
}

}  // namespace taskclock
