// The TDengine history store: its pool and the schema step that brings the
// server's super tables and sub-tables in line with the curve-recorded YCs. Names come from
// equip_cluster.h, the pool from tdeng_pool.h, the sample writer from tdeng_writer.h, the
// settings from tdeng_settings.h.
// The engine belongs to the recording thread; its asynchronous statements finish on the
// client library's threads and are awaited step by step.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "corehub/datarec/history_engine.h"
#include "corehub/datarec/tdeng_settings.h"

class CDbHold_TDENG;
class CEquipClusterMng;


class CDBEngine_TDENG : public CDBEngine {
public:
    // Settings read from the INI file once per process and kept.
    CDBEngine_TDENG();
    explicit CDBEngine_TDENG(TdengSettings settings);
    ~CDBEngine_TDENG() override;

    // Builds and binds a fresh pool; false when the client library cannot be bound.
    bool initialize() override;
    // Closes the pool's connections, runs the client library's cleanup (when a connection was
    // ever opened) and drops the pool.
    void cleanup() override;
    CCurRecordIntoDB* createCurRecordIntoDB() override;
    CCurMinMaxIntoDB* createCurMinMaxIntoDB() override { return nullptr; }
    bool needSchema() override { return true; }
    bool prepareSchema(const EquipYcList& list) override;
    bool isDayMinMaxRec() override { return false; }

    static constexpr unsigned kClausesPerStatement = 2048;
    static constexpr int kConnectWaitMs = 8000;

    const std::shared_ptr<CDbHold_TDENG>& pool() const { return m_pool; }
    const std::shared_ptr<CEquipClusterMng>& clusterMng() const { return m_clusters; }
    // Seams for tests: the wait for a free connection and for a step's statements.
    void setWaits(int connectWaitMs, std::chrono::milliseconds statementWait);

private:
    TdengSettings m_settings;
    std::shared_ptr<CDbHold_TDENG> m_pool;
    std::shared_ptr<CEquipClusterMng> m_clusters;
    int m_connectWaitMs = kConnectWaitMs;
    std::chrono::milliseconds m_statementWait;
};
