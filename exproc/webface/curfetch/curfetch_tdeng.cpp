// The TDengine store's fetcher, its result sets and its engine (curfetch_tdeng.h).
#include "curfetch/curfetch_tdeng.h"

#include <cstring>

#include "common/string_util.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/datarec/day_curve.h"
#include "corehub/datarec/equip_cluster.h"
#include "corehub/datarec/tdeng_pool.h"
#include "corehub/datarec/tdeng_settings.h"
#include "corehub/datarec/tdeng_writer.h"

namespace webface {

namespace {

CTime RowTime(TAOS_ROW row)
{
    int64_t ms = 0;
    // memcpy reads the timestamp from a possibly unaligned buffer. The value is taken as
    // milliseconds and truncated to seconds: 1700000000500 ms gives 1700000000 s.
    std::memcpy(&ms, row[0], sizeof ms);
    return CTime(static_cast<unsigned>(ms / 1000));
}

double RowNumber(TAOS_ROW row, int col, int type)
{
    // A FLOAT column holds 4 bytes and any other is read as an 8-byte double. The callers first
    // check that the type is FLOAT or DOUBLE.
    if (type == TSDB_DATA_TYPE_FLOAT) {
        float f = 0;
        std::memcpy(&f, row[col], sizeof f);
        return f;
    }
    double d = 0;
    std::memcpy(&d, row[col], sizeof d);
    return d;
}

}  // namespace

// ---- result sets ------------------------------------------------------------------------------

CTdengRows::CTdengRows(std::shared_ptr<CDbHold_TDENG> pool, TAOS_RES* res) : m_pool(std::move(pool)), m_res(res)
{
    // The first row is fetched at once, so row() is current from the start and isLast is already
    // true for an empty result.
    advance();
}

CTdengRows::~CTdengRows()
{
    // The result is freed through the pool that produced it. The shared_ptr keeps that pool alive
    // even after the fetcher is gone.
    if (m_pool && m_res != nullptr)
        m_pool->free_result(m_res);
}

void CTdengRows::advance()
{
    // m_row becomes null at the end, or when there is no pool or result, and null is what both
    // isLast methods test.
    m_row = m_pool && m_res != nullptr ? m_pool->fetch_row(m_res) : nullptr;
}

int CTdengRows::num_fields() const
{
    return m_pool && m_res != nullptr ? m_pool->num_fields(m_res) : 0;
}

TAOS_FIELD* CTdengRows::fetch_fields() const
{
    return m_pool && m_res != nullptr ? m_pool->fetch_fields(m_res) : nullptr;
}

bool CDateCurResultSet_TDENG::next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len)
{
    len = 0;
    if (m_rows.row() == nullptr)
        return false;
    TAOS_FIELD* fields = m_rows.fetch_fields();
    // A row of another shape returns false without advancing. It stays current, so every later
    // call returns false too, while isLast stays false.
    if (m_rows.num_fields() != 2 || fields == nullptr || fields[0].type != TSDB_DATA_TYPE_TIMESTAMP ||
        fields[1].type != TSDB_DATA_TYPE_FLOAT)
        return false;
    const CTime start = DayStart(RowTime(m_rows.row()));
    // room counts whole points. A null buf gives room 0: no point is stored, but the day's rows
    // are still passed over.
    const unsigned long room = buf != nullptr ? size / kDayCurvePointBytes : 0;
    unsigned long stored = 0;
    // A row without a time cannot be placed: it ends the result.
    auto ofThisDay = [&](TAOS_ROW row) {
        // The rows of a day lie 0..86399 s after its start. A row at 23:59:59 gives 86399 and
        // belongs; a row at the next 00:00 gives 86400 and starts the next day.
        return row != nullptr && row[0] != nullptr && (RowTime(row) - start).GetTotalSeconds() <= 86399;
    };
    for (; ofThisDay(m_rows.row()) && stored < room; m_rows.advance()) {
        TAOS_ROW row = m_rows.row();
        // A NULL value is skipped without using room, and the loop step still advances past it.
        if (row[1] == nullptr)
            continue;
        DayCurvePoint p;
        // The offset is in seconds from the local day start, from 0 to 86399.
        p.second = static_cast<int32_t>((RowTime(row) - start).GetTotalSeconds());
        std::memcpy(&p.value, row[1], sizeof p.value);
        PutDayCurvePoint(buf + stored * kDayCurvePointBytes, p);
        ++stored;
    }
    // A full buffer drops the rest of its day; the first row of a later day stays.
    while (ofThisDay(m_rows.row()))
        m_rows.advance();
    // A row without a time ends the whole result. The rest is drained, so isLast turns true and
    // the next call returns false.
    if (m_rows.row() != nullptr && m_rows.row()[0] == nullptr)
        while (m_rows.row() != nullptr)
            m_rows.advance();
    if (day != nullptr)
        *day = start;
    // len is in bytes, for example 3 stored points give 3 * kDayCurvePointBytes.
    len = static_cast<unsigned>(stored * kDayCurvePointBytes);
    return true;
}

bool CDateMinMaxAverageResultSet_TDENG::next(CTime* day, float& average, float& min, float& max)
{
    TAOS_ROW row = m_rows.row();
    if (row == nullptr)
        return false;
    bool ok = false;
    TAOS_FIELD* f = m_rows.fetch_fields();
    if (m_rows.num_fields() == 4 && f != nullptr && f[0].type == TSDB_DATA_TYPE_TIMESTAMP) {
        ok = row[0] != nullptr;
        for (int k = 1; k < 4; ++k)
            ok = ok && row[k] != nullptr && (f[k].type == TSDB_DATA_TYPE_FLOAT || f[k].type == TSDB_DATA_TYPE_DOUBLE);
        if (ok) {
            if (day != nullptr)
                *day = RowTime(row);
            average = static_cast<float>(RowNumber(row, 1, f[1].type));
            min = static_cast<float>(RowNumber(row, 2, f[2].type));
            max = static_cast<float>(RowNumber(row, 3, f[3].type));
        }
    }
    m_rows.advance();
    return ok;
}

// ---- the fetcher ------------------------------------------------------------------------------

CCurFetch_TDENG::~CCurFetch_TDENG()
{
    // Returns the held connection to the pool and drops this fetcher's share of the pool.
    setDbHold(nullptr);
    m_clusters.reset();
}

void CCurFetch_TDENG::setDbHold(std::shared_ptr<CDbHold_TDENG> pool)
{
    if (m_pool && m_conn != nullptr)
        m_pool->releaseConnection(m_conn, true);
    // The connection is cleared so that the next query takes a fresh one from the new pool.
    m_conn = nullptr;
    m_pool = std::move(pool);
}

TAOS_RES* CCurFetch_TDENG::queryDays(CTime* start, unsigned days, unsigned equip, unsigned yc, bool statistics)
{
    if (!m_pool || start == nullptr || days == 0)
        return nullptr;
    // The connection is taken lazily at the first query and kept until setDbHold or destruction.
    if (m_conn == nullptr)
        m_conn = m_pool->getConnection(kConnectMs);
    if (m_conn == nullptr || !m_clusters)
        return nullptr;
    // The sub-table is found by equip and yc alone, and the station number plays no part.
    std::unique_ptr<CTableDigest> table = m_clusters->getTableForYC(equip, yc);
    if (!table)
        return nullptr;
    const CTime first = DayStart(*start);
    const std::string from = TimeToStr(first);
    // The range is [first day, day after the last) in local-time text. Example: days 1 covers only
    // the day of start.
    const std::string to = TimeToStr(DayStartAfter(first, days));
    const std::string column = CEquipCluster_tdeng::getFieldName(yc);
    const char* c = column.c_str();
    // The statistics form groups rows into 1-day windows, with _wstart named date. Only time texts
    // and names from the cluster list are formatted into the statement.
    const std::string sql =
        statistics ? string_format("SELECT _wstart AS date, AVG(%s) AS average, MIN(%s) AS min, MAX(%s) AS max "
                                   "FROM %s WHERE ts>='%s' And ts<'%s' INTERVAL(1d)",
                                   c, c, c, table->getTable().c_str(), from.c_str(), to.c_str())
                   : string_format("SELECT ts, %s FROM %s WHERE ts>='%s' And ts<'%s'", c, table->getTable().c_str(),
                                   from.c_str(), to.c_str());
    // A null result here makes both retrieve methods return null.
    return m_pool->query(m_conn, sql);
}

CDateCurResultSet* CCurFetch_TDENG::retrieveCur(CTime* day, unsigned sta, unsigned equip, unsigned yc)
{
    // One day is read as a one-day range.
    return retrieveCur(day, 1, sta, equip, yc);
}

CDateCurResultSet* CCurFetch_TDENG::retrieveCur(CTime* start, unsigned days, unsigned, unsigned equip, unsigned yc)
{
    TAOS_RES* res = queryDays(start, days, equip, yc, false);
    return res != nullptr ? new CDateCurResultSet_TDENG(m_pool, res) : nullptr;
}

CDateMinMaxAverageResultSet* CCurFetch_TDENG::retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc)
{
    return retrieveMMA(day, 1, sta, equip, yc);
}

CDateMinMaxAverageResultSet* CCurFetch_TDENG::retrieveMMA(CTime* start, unsigned days, unsigned, unsigned equip,
                                                          unsigned yc)
{
    TAOS_RES* res = queryDays(start, days, equip, yc, true);
    return res != nullptr ? new CDateMinMaxAverageResultSet_TDENG(m_pool, res) : nullptr;
}

bool CCurFetch_TDENG::updateCur(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                                unsigned len)
{
    // A record shorter than one point is refused, and so is a fetcher without pool or cluster
    // list.
    if (!m_pool || len < kDayCurvePointBytes || !m_clusters)
        return false;
    // The core's whole-day write: statements of a bounded size, every value in the digits
    // that give back the stored float.
    CCurRecordIntoDB_TDENG writer;
    // The writer works with its own use of the pool and the same cluster list, and does not use
    // m_conn.
    writer.setDbHold(m_pool);
    writer.setEquipClusterMng(m_clusters);
    return writer.CurRecordIntoDB(day, sta, equip, yc, record, len);
}

// ---- the engine -------------------------------------------------------------------------------

CDBEngine_TDENG::CDBEngine_TDENG() : CDBEngine_TDENG(ReadTdengSettings()) {}

CDBEngine_TDENG::CDBEngine_TDENG(const TdengSettings& settings)
    : m_settings(std::make_unique<TdengSettings>(settings))
{
}

CDBEngine_TDENG::~CDBEngine_TDENG() = default;

bool CDBEngine_TDENG::initialize()
{
    // The settings were copied at construction, so initialize always reads this engine's own copy.
    const TdengSettings& s = *m_settings;
    auto pool = std::make_shared<CDbHold_TDENG>(s.host, s.port, s.user, s.password, s.database, s.keepDays,
                                                s.library);
    std::string error;
    // On failure the error text is printed and m_pool stays empty, so createFetch returns null.
    if (!pool->initialize(error)) {
        outMsg(error);
        return false;
    }
    m_pool = std::move(pool);
    return true;
}

CCurFetch* CDBEngine_TDENG::createFetch()
{
    if (!m_pool)
        return nullptr;
    // Every fetcher shares the engine's pool. The caller must still hand it the cluster list, or
    // else queryDays and updateCur give null or false.
    auto* fetch = new CCurFetch_TDENG();
    fetch->setDbHold(m_pool);
    return fetch;
}

}  // namespace webface
