// The SQL store's fetcher and its result sets (curfetch_mysql.h). Database errors are printed
// in the system's form with this unit's name and give null or false; the statistics read and
// the write-back label the code " (MySQL error code: ", the curve reads and the row steps
// " (Database error code: ".
#include "curfetch/curfetch_mysql.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <istream>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/datarec/day_curve.h"
#include "corehub/datarec/sql_history_text.h"

namespace webface {

namespace {

// The unit name that every database error of this file is printed with.
const char* const kUnit = "exproc/webface/curfetch/curfetch_mysql";

// The day of a row is parsed from the tmdate text, which is the first column that both reads
// select.
CTime DayOf(sql::ResultSet& rs)
{
    return CTimeFromStr(rs.getString("tmdate"));
}

// The filter shared by both reads. The range form binds five values: the first day, the day after
// the last (half-open), then sta, equip and yc. The single form binds four values, with an exact
// tmdate match. This order is the order query binds them in.
std::string DaysWhere(bool range)
{
    return range ? " WHERE tmdate>=? and tmdate<? and sta_n=? and equip_no=? and yc_no=? ORDER BY tmdate"
                 : " WHERE tmdate=? and sta_n=? and equip_no=? and yc_no=? ORDER BY tmdate";
}

}  // namespace

std::string CurRecReadSql(bool range)
{
    // next reads the blob by the name "data" and the day by "tmdate", so these column names must
    // stay as they are.
    return "SELECT tmdate, data FROM cur_rec" + DaysWhere(range);
}

std::string CurDataDayReadSql(const MinMaxColumns& cols, bool range)
{
    // The caller passes cols already quoted. next reads them back by the labels "average", "min"
    // and "max", so the quoted names must keep those labels.
    return "SELECT tmdate," + cols.min + "," + cols.max + "," + cols.average + " FROM cur_data_day" +
           DaysWhere(range);
}

// ---- result sets ------------------------------------------------------------------------------

CMysqlRows::CMysqlRows(std::unique_ptr<sql::PreparedStatement> st, std::unique_ptr<sql::ResultSet> rs)
    : m_st(std::move(st)), m_rs(std::move(rs))
{
}

CMysqlRows::~CMysqlRows()
{
    // The rows are released here, before the member destructors run, so they go ahead of m_st
    // whatever order the fields are declared in.
    m_rs.reset();
}

bool CMysqlRows::advance()
{
    try {
        // Once m_end is set, the result set is never touched again. A missing result set or an
        // exception also ends the rows, so later calls return false without printing a second
        // time.
        if (!m_end && m_rs && m_rs->next())
            return true;
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "next", __LINE__, e, SqlCodeLabel::Database);
    }
    m_end = true;
    return false;
}

bool CMysqlRows::atEnd()
{
    try {
        // isLast is true on the last row, so nothing follows it. rowsCount of 0 covers an empty
        // result, where isLast is false before the first row. An error counts as the end.
        return m_end || !m_rs || m_rs->isLast() || m_rs->rowsCount() == 0;
    } catch (const sql::SQLException&) {
        return true;
    }
}

CDateCurResultSet_MYSQL::CDateCurResultSet_MYSQL(std::unique_ptr<sql::PreparedStatement> st,
                                                 std::unique_ptr<sql::ResultSet> rs)
    : m_rows(std::move(st), std::move(rs))
{
}

bool CDateCurResultSet_MYSQL::next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len)
{
    // len is cleared first, so a false return never leaves a stale length behind.
    len = 0;
    if (!m_rows.advance())
        return false;
    try {
        // The unique_ptr deletes the blob stream when the call ends, on success or on throw.
        std::unique_ptr<std::istream> in(m_rows.row().getBlob("data"));
        unsigned long got = 0;
        // A blob stream may hand its bytes over in pieces: read while bytes are wanted.
        while (in && buf != nullptr && got < size && in->good()) {
            // Each read asks only for the room still left, and gcount adds what actually arrived.
            // Example: with size 1000 and a 600-byte blob, one read stores 600 bytes, hits end of
            // stream and len is 600. A 1500-byte blob is cut at 1000 bytes. A null buf stores
            // nothing, but the day is still reported.
            in->read(reinterpret_cast<char*>(buf) + got, static_cast<std::streamsize>(size - got));
            got += static_cast<unsigned long>(in->gcount());
        }
        len = static_cast<unsigned>(got);
        if (day != nullptr)
            *day = DayOf(m_rows.row());
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "next", __LINE__, e, SqlCodeLabel::Database);
        // Marks the rows ended, so later next calls return false and isLast returns true.
        m_rows.fail();
        return false;
    }
}

CDateMinMaxAverageResultSet_MYSQL::CDateMinMaxAverageResultSet_MYSQL(std::unique_ptr<sql::PreparedStatement> st,
                                                                     std::unique_ptr<sql::ResultSet> rs)
    : m_rows(std::move(st), std::move(rs))
{
}

bool CDateMinMaxAverageResultSet_MYSQL::next(CTime* day, float& average, float& min, float& max)
{
    if (!m_rows.advance())
        return false;
    try {
        sql::ResultSet& rs = m_rows.row();
        if (day != nullptr)
            *day = DayOf(rs);
        // The values come by the column labels built in CurDataDayReadSql, and doubles are
        // narrowed to float.
        average = static_cast<float>(rs.getDouble("average"));
        min = static_cast<float>(rs.getDouble("min"));
        max = static_cast<float>(rs.getDouble("max"));
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "next", __LINE__, e, SqlCodeLabel::Database);
        m_rows.fail();
        return false;
    }
}

// ---- the fetcher ------------------------------------------------------------------------------

CCurFetch_MYSQL::CCurFetch_MYSQL() : CCurFetch_MYSQL(getDbHold()) {}

// The connection is taken once here and waits at most kConnectMs. With a null pool, or no
// connection in time, m_conn stays null, and every read then gives null and updateCur gives false.
CCurFetch_MYSQL::CCurFetch_MYSQL(CDbhold* pool)
    : m_pool(pool), m_conn(pool != nullptr ? pool->getConnection(kConnectMs) : nullptr)
{
}

CCurFetch_MYSQL::~CCurFetch_MYSQL()
{
    // The connection goes back to the pool it came from. Result sets hold statements of this
    // connection, so they must already be deleted.
    if (m_pool != nullptr && m_conn != nullptr)
        m_pool->releaseConnection(m_conn);
}

template <class Set>
Set* CCurFetch_MYSQL::query(const char* function, int line, SqlCodeLabel label, const std::string& text,
                            CTime* start, unsigned days, unsigned sta, unsigned equip, unsigned yc)
{
    // A null start gives null without printing anything.
    if (m_conn == nullptr || start == nullptr)
        return nullptr;
    // Any time within a day selects that whole day. Example: with start at 14:30 and days 3, the
    // binds are that day's 00:00 and 00:00 three days later (from DayStartAfter).
    const CTime first = DayStart(*start);
    try {
        std::unique_ptr<sql::PreparedStatement> st(m_conn->prepareStatement(text));
        int k = 1;
        st->setString(k++, TimeToStr(first));
        // With days 0 only one day text is bound, so k runs 1..4 for the single form and 1..5 for
        // the range form. text must be the matching form.
        if (days != 0)
            st->setString(k++, TimeToStr(DayStartAfter(first, days)));
        st->setUInt(k++, sta);
        st->setUInt(k++, equip);
        st->setUInt(k++, yc);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        // The Set takes over the statement and the rows. If anything throws first, the unique_ptrs
        // free both.
        return new Set(std::move(st), std::move(rs));
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, function, line, e, label);
        return nullptr;
    }
}

CDateCurResultSet* CCurFetch_MYSQL::retrieveCur(CTime* day, unsigned sta, unsigned equip, unsigned yc)
{
    // days 0 selects the exact tmdate form.
    return query<CDateCurResultSet_MYSQL>("retrieveCur", __LINE__, SqlCodeLabel::Database, CurRecReadSql(false), day,
                                          0, sta, equip, yc);
}

CDateCurResultSet* CCurFetch_MYSQL::retrieveCur(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                                unsigned yc)
{
    // The range form needs at least one day.
    if (days == 0)
        return nullptr;
    return query<CDateCurResultSet_MYSQL>("retrieveCur", __LINE__, SqlCodeLabel::Database, CurRecReadSql(true),
                                          start, days, sta, equip, yc);
}

CDateMinMaxAverageResultSet* CCurFetch_MYSQL::retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc)
{
    // One day is read through the range form, as [day, next day), rather than by exact match.
    return retrieveMMA(day, 1, sta, equip, yc);
}

CDateMinMaxAverageResultSet* CCurFetch_MYSQL::retrieveMMA(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                                          unsigned yc)
{
    if (m_conn == nullptr || days == 0)
        return nullptr;
    std::string text;
    try {
        // escapeId can throw, so building the text is guarded separately and prints with the MySQL
        // code label.
        text = CurDataDayReadSql({m_pool->escapeId("min"), m_pool->escapeId("max"), m_pool->escapeId("average")},
                                 true);
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "retrieveMMA", __LINE__, e, SqlCodeLabel::MySQL);
        return nullptr;
    }
    return query<CDateMinMaxAverageResultSet_MYSQL>("retrieveMMA", __LINE__, SqlCodeLabel::MySQL, text, start, days,
                                                    sta, equip, yc);
}

bool CCurFetch_MYSQL::updateCur(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                                unsigned len)
{
    // A null record is accepted only with len 0.
    if (m_conn == nullptr || day == nullptr || (record == nullptr && len > 0))
        return false;
    try {
        // Numbers, a day text and a hexadecimal literal: nothing from outside enters the text.
        const std::string sql = DayCurveUpsertSql(ChooseSqlHistoryForms(*m_pool), m_pool->escapeId("data"), sta,
                                                  equip, yc, TimeToStr(DayStart(*day)), record, len);
        std::unique_ptr<sql::Statement> st(m_conn->createStatement());
        // The text is executed directly, as a plain statement, without bound parameters.
        st->execute(sql);
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "updateCur", __LINE__, e, SqlCodeLabel::MySQL);
        return false;
    }
}

}  // namespace webface
