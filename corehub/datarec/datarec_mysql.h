// The SQL history store: samples and whole day curves in table cur_rec (through procedure
// add_cur_rec), daily statistics in cur_data_day, on one connection of the module's pool
// client, whatever server kind stands behind it. Statement texts are sql_history_text.h; the
// connection seam is sql_history_session.h. Writers are used by one thread and live for one
// piece of work; their batches are committed when full and when the writer is deleted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corehub/datarec/history_engine.h"
#include "corehub/datarec/sql_history_session.h"

// What the writers take from outside besides their connection, as seams for tests.
struct SqlWriterHooks {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Report = std::function<void(int seconds, int count)>;
    Clock now;             // null: the steady clock
    Report reportOverTime;  // null: the recorder's overload event of this writer kind
};

// One writer's open transaction: statements sent with autocommit off, counted and committed
// together. It keeps the texts it sent, so that after a failure that aborted the whole
// transaction (any failure on a PostgreSQL-family server, a deadlock on MySQL) it can roll
// back and send them again: one failed statement never costs the others of its batch.
class CSqlHistoryBatch {
public:
    CSqlHistoryBatch(CSqlHistorySession& session, unsigned limit, int overTimeMs,
                     int reportSeconds, SqlWriterHooks hooks);

    // A counted statement of the batch (autocommit off): true when it ran. Flushes at the
    // limit. quietWithoutCode as in CSqlHistorySession::execute.
    bool add(const std::string& sql, const char* op, bool quietWithoutCode);
    // A statement on the batch statement that is not counted (joins the transaction when one
    // is open).
    bool run(const std::string& sql, const char* op);
    // Commits a non-empty batch, switches autocommit back on and deletes the statement; a
    // commit that outlasts the time limit is reported once per writer.
    void flush();
    unsigned count() const { return m_count; }
    SqlHistoryForms forms();

private:
    bool replay(const char* op);
    std::chrono::steady_clock::time_point now() const;

    CSqlHistorySession& m_session;
    const unsigned m_limit;
    const int m_overTimeMs;
    const int m_reportSeconds;
    SqlWriterHooks m_hooks;
    unsigned m_count = 0;
    bool m_inTransaction = false;
    struct Sent {
        std::string sql;
        bool counted;
    };
    std::vector<Sent> m_sent;  // every statement of the open transaction
    bool m_reported = false;
    bool m_haveForms = false;
    SqlHistoryForms m_forms;
};

class CCurRecordIntoDB_MYSQL : public CCurRecordIntoDB {
public:
    static constexpr unsigned kBatchLimit = 4096;
    static constexpr int kOverTimeMs = 300000;

    // A connection of getDbHold() within 8000 ms (may be none).
    CCurRecordIntoDB_MYSQL();
    CCurRecordIntoDB_MYSQL(std::unique_ptr<CSqlHistorySession> session, SqlWriterHooks hooks);
    ~CCurRecordIntoDB_MYSQL() override;

    bool CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip, unsigned yc,
                         float value) override;
    bool clearPrevData(CTime& before) override;
    bool retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                  unsigned long size, unsigned& len) override;
    DayCurveRead retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                             unsigned char* buf, unsigned long size, unsigned& len) override;
    bool CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                         const unsigned char* record, unsigned len) override;
    bool test() override;

    void Flush();

private:
    std::unique_ptr<CSqlHistorySession> m_session;
    CSqlHistoryBatch m_batch;
};

class CCurMinMaxIntoDB_MYSQL : public CCurMinMaxIntoDB {
public:
    static constexpr unsigned kBatchLimit = 16384;
    static constexpr int kOverTimeMs = 240000;

    CCurMinMaxIntoDB_MYSQL();
    CCurMinMaxIntoDB_MYSQL(std::unique_ptr<CSqlHistorySession> session, SqlWriterHooks hooks);
    ~CCurMinMaxIntoDB_MYSQL() override;

    bool CurMinMaxDelete(CTime* day, unsigned sta, unsigned equip) override;
    bool CurMinMaxInsert(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min,
                         float max, float average) override;
    bool clearPrevData(CTime& before) override;
    bool update(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min, float max,
                float average) override;

    void Flush();

private:
    MinMaxColumns columns();

    std::unique_ptr<CSqlHistorySession> m_session;
    CSqlHistoryBatch m_batch;
};

class CDBEngine_MYSQL : public CDBEngine {
public:
    bool initialize() override { return true; }
    void cleanup() override {}
    CCurRecordIntoDB* createCurRecordIntoDB() override { return new CCurRecordIntoDB_MYSQL(); }
    CCurMinMaxIntoDB* createCurMinMaxIntoDB() override { return new CCurMinMaxIntoDB_MYSQL(); }
    bool needSchema() override { return false; }
    bool prepareSchema(const EquipYcList&) override { return true; }
    bool isDayMinMaxRec() override { return true; }
};
