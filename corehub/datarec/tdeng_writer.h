// CCurRecordIntoDB_TDENG: the TDengine sample writer. Samples of one recording slot come
// equipment after equipment, YCs ascending, and are packed into multi-table INSERT statements
// of at most 4096 values (one row per sub-table and time), each sent without waiting. It also
// reads and writes whole day curves. Names come from the cluster manager (equip_cluster.h).
// Used by one thread; its statements finish on the client library's threads and the
// destructor waits for them (for a bounded time).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "corehub/datarec/history_engine.h"
#include "taos_api.h"

class CDbHold_TDENG;
class CEquipClusterMng;
class CTableDigest;
class CountLatch;

class CCurRecordIntoDB_TDENG : public CCurRecordIntoDB {
public:
    static constexpr unsigned kValueLimit = 4096;
    // Points per statement of a whole-day write, so that a day of one-second samples stays
    // far below the server's statement size limit.
    static constexpr unsigned kDayPointsPerStatement = 4096;

    CCurRecordIntoDB_TDENG();
    // Flushes what is pending, hands a held connection back and waits for every statement
    // it sent.
    ~CCurRecordIntoDB_TDENG() override;
    CCurRecordIntoDB_TDENG(const CCurRecordIntoDB_TDENG&) = delete;
    CCurRecordIntoDB_TDENG& operator=(const CCurRecordIntoDB_TDENG&) = delete;

    // A held connection goes back to the old pool first.
    void setDbHold(std::shared_ptr<CDbHold_TDENG> pool);
    void setEquipClusterMng(std::shared_ptr<CEquipClusterMng> clusters);
    // Seams for tests: the wait for a free connection and for the statements at the end.
    void setWaits(int connectWaitMs, std::chrono::milliseconds statementWait);

    // Station numbers are not part of TDengine names: every operation ignores sta.
    bool CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip, unsigned yc,
                         float value) override;
    // Nothing is deleted: the database's KEEP bounds the history.
    bool clearPrevData(CTime& before) override;
    bool retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                  unsigned long size, unsigned& len) override;
    DayCurveRead retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                             unsigned char* buf, unsigned long size, unsigned& len) override;
    bool CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                         const unsigned char* record, unsigned len) override;
    bool test() override;

    // Sends the statement being built.
    void Flush();
    // The text of the statement being built, for tests.
    const std::string& pendingStatement() const { return m_sql; }

private:
    void closeRow();
    bool holdConnection();

    std::shared_ptr<CDbHold_TDENG> m_pool;
    TAOS* m_conn = nullptr;
    std::shared_ptr<CEquipClusterMng> m_clusters;
    std::unique_ptr<CTableDigest> m_table;
    std::unique_ptr<CTime> m_rowTime;
    bool m_rowOpen = false;
    unsigned m_column = 0;
    unsigned m_rowColumns = 0;  // columns of the open row's sub-table
    unsigned m_values = 0;
    std::string m_sql;
    std::shared_ptr<CountLatch> m_latch;
    int m_connectWaitMs = 8000;
    std::chrono::milliseconds m_statementWait;
};
