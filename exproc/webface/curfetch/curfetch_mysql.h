// The SQL store's fetcher: day curves from cur_rec, daily statistics from cur_data_day, and
// the whole-day write-back into cur_rec in the core's form for the connected server kind
// (corehub/datarec/sql_history_text.h). Every read binds its numbers and day texts. One
// connection of the plug-in's pool is held from construction to destruction; the result sets
// own their statement and rows and must go before the fetcher.
#pragma once

#include <memory>
#include <string>

#include "common/dbhold_client.h"
#include "curfetch/cur_fetch.h"

class CDbhold;
struct MinMaxColumns;
namespace sql {
class Connection;
class PreparedStatement;
class ResultSet;
}  // namespace sql

namespace webface {

// The reads, with a ? for the day (range: the first day and the day after the last) and for
// the station, equipment and YC numbers. cols: the quoted names of min, max and average.
std::string CurRecReadSql(bool range);
std::string CurDataDayReadSql(const MinMaxColumns& cols, bool range);

// The statement and rows of one query, which both result sets step through.
class CMysqlRows {
public:
    CMysqlRows(std::unique_ptr<sql::PreparedStatement> st, std::unique_ptr<sql::ResultSet> rs);
    // The rows go before the statement they came from.
    ~CMysqlRows();
    // The next row; false at the end or after an error (printed), and from then on.
    bool advance();
    // Nothing more to read.
    bool atEnd();
    sql::ResultSet& row() { return *m_rs; }
    void fail() { m_end = true; }

private:
    std::unique_ptr<sql::PreparedStatement> m_st;
    std::unique_ptr<sql::ResultSet> m_rs;
    bool m_end = false;
};

class CDateCurResultSet_MYSQL : public CDateCurResultSet {
public:
    CDateCurResultSet_MYSQL(std::unique_ptr<sql::PreparedStatement> st, std::unique_ptr<sql::ResultSet> rs);
    bool next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len) override;
    bool isLast() override { return m_rows.atEnd(); }

private:
    CMysqlRows m_rows;
};

class CDateMinMaxAverageResultSet_MYSQL : public CDateMinMaxAverageResultSet {
public:
    CDateMinMaxAverageResultSet_MYSQL(std::unique_ptr<sql::PreparedStatement> st, std::unique_ptr<sql::ResultSet> rs);
    bool next(CTime* day, float& average, float& min, float& max) override;
    bool isLast() override { return m_rows.atEnd(); }

private:
    CMysqlRows m_rows;
};

class CCurFetch_MYSQL : public CCurFetch {
public:
    static constexpr int kConnectMs = 8000;

    // Takes one connection of pool (the plug-in's own by default) within 8000 ms.
    CCurFetch_MYSQL();
    explicit CCurFetch_MYSQL(CDbhold* pool);
    ~CCurFetch_MYSQL() override;
    CCurFetch_MYSQL(const CCurFetch_MYSQL&) = delete;
    CCurFetch_MYSQL& operator=(const CCurFetch_MYSQL&) = delete;

    CDateCurResultSet* retrieveCur(CTime* day, unsigned sta, unsigned equip, unsigned yc) override;
    CDateCurResultSet* retrieveCur(CTime* start, unsigned days, unsigned sta, unsigned equip, unsigned yc) override;
    bool updateCur(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                   unsigned len) override;
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc) override;
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                             unsigned yc) override;
    bool needEquipClusterMng() override { return false; }
    void setEquipClusterMng(std::shared_ptr<CEquipClusterMng>) override {}

private:
    // The rows of a day query (days 0: the one day) of text; a database error is printed with
    // the code label given.
    template <class Set>
    Set* query(const char* function, int line, SqlCodeLabel label, const std::string& text, CTime* start,
               unsigned days, unsigned sta, unsigned equip, unsigned yc);

    CDbhold* m_pool;
    sql::Connection* m_conn = nullptr;
};

}  // namespace webface
