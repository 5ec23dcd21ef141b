// The TDengine store's fetcher: day curves and daily statistics from the sub-table of the
// YC's equipment cluster (corehub/datarec/equip_cluster.h), read over a pool of the plug-in's
// own (corehub/datarec/tdeng_pool.h), and the whole-day write-back through the core's
// day writer (corehub/datarec/tdeng_writer.h). Station numbers are not part of TDengine
// names and are ignored. The result sets split the rows into local days.
#pragma once

#include <memory>

#include "curfetch/cur_fetch.h"
#include "taos_api.h"

class CDbHold_TDENG;
struct TdengSettings;

namespace webface {

// The result of one query and its current row, which both result sets step through.
class CTdengRows {
public:
    // Takes res (freed by the destructor) and fetches its first row.
    CTdengRows(std::shared_ptr<CDbHold_TDENG> pool, TAOS_RES* res);
    ~CTdengRows();
    CTdengRows(const CTdengRows&) = delete;
    CTdengRows& operator=(const CTdengRows&) = delete;
    TAOS_ROW row() const { return m_row; }
    void advance();
    int num_fields() const;
    TAOS_FIELD* fetch_fields() const;

private:
    std::shared_ptr<CDbHold_TDENG> m_pool;
    TAOS_RES* m_res;
    TAOS_ROW m_row = nullptr;
};

class CDateCurResultSet_TDENG : public CDateCurResultSet {
public:
    CDateCurResultSet_TDENG(std::shared_ptr<CDbHold_TDENG> pool, TAOS_RES* res) : m_rows(std::move(pool), res) {}
    // The points of the local day of the current row: rows with a NULL value are skipped; when
    // the buffer is full the rest of that day is dropped. The first row of a later day stays
    // for the next call.
    bool next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len) override;
    bool isLast() override { return m_rows.row() == nullptr; }

private:
    CTdengRows m_rows;
};

class CDateMinMaxAverageResultSet_TDENG : public CDateMinMaxAverageResultSet {
public:
    CDateMinMaxAverageResultSet_TDENG(std::shared_ptr<CDbHold_TDENG> pool, TAOS_RES* res)
        : m_rows(std::move(pool), res)
    {
    }
    // False without a row, and for a row of another shape or with a NULL value (the next row
    // becomes current in every case).
    bool next(CTime* day, float& average, float& min, float& max) override;
    bool isLast() override { return m_rows.row() == nullptr; }

private:
    CTdengRows m_rows;
};

class CCurFetch_TDENG : public CCurFetch {
public:
    static constexpr int kConnectMs = 8000;

    CCurFetch_TDENG() = default;
    // Hands the held connection back to the pool.
    ~CCurFetch_TDENG() override;
    CCurFetch_TDENG(const CCurFetch_TDENG&) = delete;
    CCurFetch_TDENG& operator=(const CCurFetch_TDENG&) = delete;

    // A held connection goes back to the old pool first.
    void setDbHold(std::shared_ptr<CDbHold_TDENG> pool);

    CDateCurResultSet* retrieveCur(CTime* day, unsigned sta, unsigned equip, unsigned yc) override;
    CDateCurResultSet* retrieveCur(CTime* start, unsigned days, unsigned sta, unsigned equip, unsigned yc) override;
    bool updateCur(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                   unsigned len) override;
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc) override;
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                             unsigned yc) override;
    bool needEquipClusterMng() override { return true; }
    void setEquipClusterMng(std::shared_ptr<CEquipClusterMng> clusters) override { m_clusters = std::move(clusters); }

private:
    // The result of one query over [start day, start day + days) on the YC's sub-table: the
    // points, or the daily statistics; null without connection, cluster list or sub-table.
    TAOS_RES* queryDays(CTime* start, unsigned days, unsigned equip, unsigned yc, bool statistics);

    std::shared_ptr<CDbHold_TDENG> m_pool;
    TAOS* m_conn = nullptr;
    std::shared_ptr<CEquipClusterMng> m_clusters;
};

class CDBEngine_TDENG : public CDBEngine {
public:
    // With the INI file's TDengine settings (corehub/datarec/tdeng_settings.h).
    CDBEngine_TDENG();
    explicit CDBEngine_TDENG(const TdengSettings& settings);
    ~CDBEngine_TDENG() override;
    // Builds and binds a pool; false when the client library cannot be bound.
    bool initialize() override;
    // Null without a pool.
    CCurFetch* createFetch() override;

private:
    std::unique_ptr<TdengSettings> m_settings;
    std::shared_ptr<CDbHold_TDENG> m_pool;
};

}  // namespace webface
