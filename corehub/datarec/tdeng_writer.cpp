// The TDengine sample writer: row packing of one slot's samples, the asynchronous flush, and
// the day-curve read-back and whole-day write. The pool and the statement bookkeeping are
// tdeng_pool.cpp.
#include "corehub/datarec/tdeng_writer.h"

#include <cmath>
#include <cstring>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/thread_sync.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/datarec/equip_cluster.h"
#include "corehub/datarec/tdeng_pool.h"

namespace {

// A value as the statement carries it. Text has no form for a value that is not finite, and
// one such word would make the server refuse the whole statement: it is stored as NULL.
std::string ValueText(float v, int digits)
{
    if (!std::isfinite(v))
        return "NULL";
    return string_format("%.*g", digits, static_cast<double>(v));
}

// The local day after the one that starts at dayStart (also across a daylight-saving change).
CTime NextDayStart(const CTime& dayStart)
{
    return DayStart(dayStart + CTimeSpan(0, 26, 0, 0));
}

}  // namespace

CCurRecordIntoDB_TDENG::CCurRecordIntoDB_TDENG()
    : m_latch(std::make_shared<CountLatch>(0)), m_statementWait(kStatementWait)
{
}

CCurRecordIntoDB_TDENG::~CCurRecordIntoDB_TDENG()
{
    if (m_values > 0)
        Flush();
    m_table.reset();
    m_rowTime.reset();
    if (m_pool && m_conn != nullptr)
        m_pool->releaseConnection(m_conn, true);
    m_conn = nullptr;
    if (!AwaitLatch(*m_latch, m_statementWait))
        log_error("TDengine history: %u statements still unanswered after %lld ms",
                  m_latch->count(), static_cast<long long>(m_statementWait.count()));
}

void CCurRecordIntoDB_TDENG::setDbHold(std::shared_ptr<CDbHold_TDENG> pool)
{
    if (m_pool && m_conn != nullptr)
        m_pool->releaseConnection(m_conn, true);
    m_conn = nullptr;
    m_pool = std::move(pool);
}

void CCurRecordIntoDB_TDENG::setEquipClusterMng(std::shared_ptr<CEquipClusterMng> clusters)
{
    m_clusters = std::move(clusters);
}

void CCurRecordIntoDB_TDENG::setWaits(int connectWaitMs, std::chrono::milliseconds statementWait)
{
    m_connectWaitMs = connectWaitMs;
    m_statementWait = statementWait;
}

bool CCurRecordIntoDB_TDENG::holdConnection()
{
    if (m_conn == nullptr && m_pool)
        m_conn = m_pool->getConnection(m_connectWaitMs);
    return m_conn != nullptr;
}

bool CCurRecordIntoDB_TDENG::test()
{
    return holdConnection();
}

bool CCurRecordIntoDB_TDENG::clearPrevData(CTime&)
{
    return true;
}

void CCurRecordIntoDB_TDENG::closeRow()
{
    // A row without a column list must give every column: the columns after the last sample
    // get NULL (the flush check before the row reserved room for all of them).
    for (; m_column < m_rowColumns; ++m_column) {
        m_sql += ", NULL";
        ++m_values;
    }
    m_sql += ")";
    m_rowOpen = false;
    m_column = 0;
    m_rowColumns = 0;
    m_rowTime.reset();
}

bool CCurRecordIntoDB_TDENG::CurRecordIntoDB(CTime* time, unsigned, unsigned equip, unsigned yc,
                                             float value)
{
    if (!m_pool || time == nullptr)
        return false;
    const bool continues = m_table && m_table->isMember(equip, yc) && m_rowOpen && m_rowTime &&
                           *m_rowTime == *time && m_table->isYCPending(yc, m_column) &&
                           !m_sql.empty();
    if (!continues) {
        if (!m_table || !m_table->isMember(equip, yc))
            m_table = m_clusters ? m_clusters->getTableForYC(equip, yc) : nullptr;
        if (m_table) {
            if (m_values > 0 && m_rowOpen)
                closeRow();
            if (m_values > 0 && m_values + m_table->count() > kValueLimit)
                Flush();
            if (m_sql.empty())
                m_sql = "INSERT INTO";
            m_sql += " " + m_table->getTable() + " VALUES ('" + TimeToStr(*time) + "'";
            m_rowOpen = true;
            m_column = 0;
            m_rowColumns = m_table->count();
            m_rowTime = std::make_unique<CTime>(*time);
        }
    }
    if (m_table && m_rowOpen) {
        // Columns before this YC without a sample in this slot get NULL; a YC that is no
        // column of the sub-table (schema and samples disagree) is dropped.
        while (m_column < m_rowColumns && m_table->ycAt(m_column) < yc) {
            m_sql += ", NULL";
            ++m_values;
            ++m_column;
        }
        if (m_table->isYCJustPending(yc, m_column)) {
            m_sql += ", " + ValueText(value, 12);
            ++m_values;
            ++m_column;
        }
    }
    if (m_values >= kValueLimit)
        Flush();
    return true;
}

void CCurRecordIntoDB_TDENG::Flush()
{
    if (m_rowOpen)
        closeRow();
    if (m_pool && m_values > 0 && !m_sql.empty()) {
        if (holdConnection())
            SendAsync(m_pool, std::exchange(m_conn, nullptr), m_sql, m_latch);
        else
            log_error("TDengine history: no connection, %u values dropped", m_values);
    }
    m_values = 0;
    m_sql.clear();
}

bool CCurRecordIntoDB_TDENG::retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                      unsigned char* buf, unsigned long size, unsigned& len)
{
    return retrieveDay(day, sta, equip, yc, buf, size, len) == DayCurveRead::Read;
}

DayCurveRead CCurRecordIntoDB_TDENG::retrieveDay(CTime* day, unsigned, unsigned equip, unsigned yc,
                                                 unsigned char* buf, unsigned long size, unsigned& len)
{
    len = 0;
    if (!m_pool || day == nullptr || (buf == nullptr && size > 0) || !holdConnection())
        return DayCurveRead::Failed;
    const CTime start = DayStart(*day);
    const CTime end = NextDayStart(start);
    std::unique_ptr<CTableDigest> table = m_clusters ? m_clusters->getTableForYC(equip, yc) : nullptr;
    if (!table)
        return DayCurveRead::Absent;  // no sub-table holds this YC: nothing of it is stored
    const std::string sql = string_format(
        "SELECT ts, %s FROM %s WHERE ts>='%s' And ts<'%s'",
        CEquipCluster_tdeng::getFieldName(yc).c_str(), table->getTable().c_str(),
        TimeToStr(start).c_str(), TimeToStr(end).c_str());
    TAOS_RES* res = m_pool->query(m_conn, sql);
    if (res == nullptr)
        return DayCurveRead::Failed;
    TAOS_FIELD* fields = m_pool->fetch_fields(res);
    if (m_pool->num_fields(res) != 2 || fields == nullptr ||
        fields[0].type != TSDB_DATA_TYPE_TIMESTAMP || fields[1].type != TSDB_DATA_TYPE_FLOAT) {
        m_pool->free_result(res);
        return DayCurveRead::Failed;
    }
    const unsigned long room = size / kDayCurvePointBytes;
    unsigned long stored = 0;
    while (stored < room) {
        TAOS_ROW row = m_pool->fetch_row(res);
        if (row == nullptr)
            break;
        if (row[0] == nullptr || row[1] == nullptr)
            continue;
        int64_t ms = 0;
        std::memcpy(&ms, row[0], sizeof ms);
        DayCurvePoint p;
        std::memcpy(&p.value, row[1], sizeof p.value);
        const CTime at(static_cast<unsigned>(ms / 1000));
        p.second = static_cast<int32_t>((at - start).GetTotalSeconds());
        PutDayCurvePoint(buf + stored * kDayCurvePointBytes, p);
        ++stored;
    }
    len = static_cast<unsigned>(stored * kDayCurvePointBytes);
    m_pool->free_result(res);
    return DayCurveRead::Read;  // a day without rows is an empty curve
}

bool CCurRecordIntoDB_TDENG::CurRecordIntoDB(CTime* day, unsigned, unsigned equip, unsigned yc,
                                             const unsigned char* record, unsigned len)
{
    if (!m_pool || day == nullptr || record == nullptr || len < kDayCurvePointBytes ||
        !holdConnection())
        return false;
    std::unique_ptr<CTableDigest> table = m_clusters ? m_clusters->getTableForYC(equip, yc) : nullptr;
    if (!table)
        return false;
    const CTime start = DayStart(*day);
    const std::string head = "INSERT INTO " + table->getTable() + " (ts, " +
                             CEquipCluster_tdeng::getFieldName(yc) + ") VALUES";
    const unsigned points = len / kDayCurvePointBytes;
    bool ok = true;
    for (unsigned first = 0; first < points; first += kDayPointsPerStatement) {
        std::string sql = head;
        for (unsigned i = first; i < points && i < first + kDayPointsPerStatement; ++i) {
            const DayCurvePoint p = GetDayCurvePoint(record + i * kDayCurvePointBytes);
            // Nine significant digits give back the very float: a day written again after one
            // corrected point keeps every other point as it was.
            sql += " ('" + TimeToStr(start + CTimeSpan(p.second)) + "', " + ValueText(p.value, 9) + ")";
        }
        ok = m_pool->executeSQL(m_conn, sql) && ok;
    }
    return ok;
}
