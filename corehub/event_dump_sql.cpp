// The event tables' statements: single rows of sysevt, setevt and ycyxevt, the batches of
// the point-event and YX-value queues, the retention purge, the confirmation updates and the
// system-event running number. Every value is a bound parameter; only the column and table
// names go through the pool client's identifier quoting. The queues and the thread that calls
// these are in event_dump.cpp. Each function borrows its own pool connection.
#include <cppconn/prepared_statement.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "common/event_item.h"
#include "common/sql_commit.h"
#include "common/sysevt_row.h"
#include "common/time_text.h"
#include "corehub/event_dump.h"
#include "corehub/pooled_connection.h"

namespace {

constexpr const char* kUnit = "event";
constexpr int kConnectMs = 8000;
// Rows per statement in a batch: few round trips, and a statement that fails for one bad row
// is retried row by row.
constexpr size_t kRowsPerStatement = 128;

std::string Quote(PooledConnection& conn, const char* id)
{
    return conn.pool()->escapeId(id);
}

// Reports the error (source unit "event") and says whose fault it was: when the server is at
// fault (common/row_write.h) the row is kept for another try.
RowWrite Classify(PooledConnection& conn, const char* function, int line, const sql::SQLException& e)
{
    printSqlError(kUnit, function, line, e, SqlCodeLabel::Database);
    return ServerAtFault(*conn.get(), e) ? RowWrite::Unreachable : RowWrite::Rejected;
}

// The same for a single statement, a prepare or a commit: a connection that failed with a
// non-zero code is closed so that the pool discards it.
RowWrite Failed(PooledConnection& conn, const char* function, int line, const sql::SQLException& e)
{
    const RowWrite result = Classify(conn, function, line, e);
    if (e.getErrorCode() != 0)
        conn.Discard();
    return result;
}

// ---- batches ----

// How one table's rows go into a batch.
template <class Row>
struct BatchTable {
    const char* function;                       // for the error report
    std::string (*head)(PooledConnection& conn);  // "INSERT INTO t (...) VALUES "
    const char* group;                          // "(?, ?, ...)": one row's placeholders
    int params;                                 // placeholders per row
    void (*bind)(sql::PreparedStatement* stmt, int base, const Row& row);
};

std::string MultiRowInsert(const std::string& head, const char* group, size_t rows)
{
    std::string text = head;
    for (size_t i = 0; i < rows; ++i) {
        if (i > 0)
            text += ", ";
        text += group;
    }
    return text;
}

// The rows of one batch on one connection inside one transaction.
template <class Row>
class Batch {
public:
    Batch(PooledConnection& conn, const BatchTable<Row>& table, const std::deque<Row>& rows)
        : m_conn(conn), m_table(table), m_rows(rows), m_head(table.head(conn))
    {
    }

    // Executes rows [from, from + count) in one statement. A statement spoilt by one row is
    // retried row by row, so only that row is dropped (reported). False when the server went
    // away: the transaction is lost.
    bool Execute(size_t from, size_t count)
    {
        try {
            sql::PreparedStatement* stmt = Statement(count);
            for (size_t i = 0; i < count; ++i)
                m_table.bind(stmt, static_cast<int>(i) * m_table.params, m_rows[from + i]);
            stmt->executeUpdate();
            m_written += count;
            return true;
        } catch (const sql::SQLException& e) {
            // A row refused inside the transaction leaves it and the connection usable.
            if (Classify(m_conn, m_table.function, __LINE__, e) == RowWrite::Unreachable)
                return false;
        }
        if (count == 1)
            return true;
        for (size_t i = 0; i < count; ++i) {
            if (!Execute(from + i, 1))
                return false;
        }
        return true;
    }
    size_t Written() const { return m_written; }

private:
    // A prepared statement for count rows; the one-row and the full-size ones are kept for
    // the whole batch.
    sql::PreparedStatement* Statement(size_t count)
    {
        std::unique_ptr<sql::PreparedStatement>& slot =
            count == 1 ? m_single : (count == kRowsPerStatement ? m_full : m_other);
        if (!slot || (&slot == &m_other && m_otherRows != count)) {
            slot.reset(m_conn->prepareStatement(MultiRowInsert(m_head, m_table.group, count)));
            if (&slot == &m_other)
                m_otherRows = count;
        }
        return slot.get();
    }

    PooledConnection& m_conn;
    const BatchTable<Row>& m_table;
    const std::deque<Row>& m_rows;
    const std::string m_head;
    std::unique_ptr<sql::PreparedStatement> m_single;
    std::unique_ptr<sql::PreparedStatement> m_full;
    std::unique_ptr<sql::PreparedStatement> m_other;
    size_t m_otherRows = 0;
    size_t m_written = 0;
};

// Takes up to max rows (and those arriving meanwhile, up to max in all) and writes them in one
// transaction; the number committed. Without a connection nothing is taken. When the server
// cannot take the rows (the connection died, a lock time-out, a failed commit) they go back to
// the front of their queue and 0 is returned: a rolled-back transaction wrote nothing.
template <class Row, class Take, class Requeue>
int WriteBatch(const BatchTable<Row>& table, size_t max, int timeoutMs, Take take, Requeue requeue,
               const std::function<void(size_t)>& hook)
{
    PooledConnection conn(timeoutMs);
    if (!conn)
        return 0;
    std::deque<Row> rows = take(max);
    if (rows.empty())
        return 0;
    try {
        Batch<Row> batch(conn, table, rows);
        conn->setAutoCommit(false);
        size_t from = 0;
        // Rows that arrive while the batch writes join it, until the queue is empty or the
        // batch full: the queue then starts the writer's pause empty, not with what came
        // during the batch. (A deque keeps its elements in place when it grows at the end.)
        while (true) {
            while (from < rows.size()) {
                const size_t count = std::min(kRowsPerStatement, rows.size() - from);
                if (!batch.Execute(from, count)) {
                    requeue(std::move(rows));
                    return 0;
                }
                from += count;
                if (hook)
                    hook(from);
            }
            if (rows.size() >= max)
                break;
            std::deque<Row> more = take(max - rows.size());
            if (more.empty())
                break;
            std::move(more.begin(), more.end(), std::back_inserter(rows));
        }
        CommitTransaction(*conn.get());
        conn->setAutoCommit(true);
        return static_cast<int>(batch.Written());
    } catch (const sql::SQLException& e) {
        // preparing or committing failed
        Failed(conn, table.function, __LINE__, e);
        requeue(std::move(rows));
        return 0;
    }
}

void BindYcYx(sql::PreparedStatement* stmt, int base, const CDumpEvtYcYxItem& row)
{
    stmt->setUInt(base + 1, row.station);
    stmt->setUInt(base + 2, row.equip);
    stmt->setUInt(base + 3, row.point);
    stmt->setString(base + 4, row.type);
    stmt->setString(base + 5, row.event);
    stmt->setString(base + 6, TimeToStr(row.time));
    stmt->setInt(base + 7, row.level);
}

void BindYxValue(sql::PreparedStatement* stmt, int base, const CDumpYXValue& row)
{
    stmt->setUInt(base + 1, row.equip);
    stmt->setUInt(base + 2, row.yx);
    stmt->setUInt(base + 3, row.value);
    stmt->setString(base + 4, TimeToStr(row.time));
}

std::string YcYxInsertHead(PooledConnection& conn)
{
    return "INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, " + Quote(conn, "event") +
           ", " + Quote(conn, "time") + ", lvl_level) VALUES ";
}

std::string YxValueInsertHead(PooledConnection& conn)
{
    return "INSERT INTO yx_rec (equip_no, yx_no, " + Quote(conn, "value") + ", " + Quote(conn, "time") +
           ") VALUES ";
}

// Runs one prepared statement with bound values on its own connection.
template <class Text, class Bind>
RowWrite RunOne(const char* function, int timeoutMs, Text text, Bind bind)
{
    PooledConnection conn(timeoutMs);
    if (!conn)
        return RowWrite::Unreachable;
    try {
        std::unique_ptr<sql::PreparedStatement> stmt(conn->prepareStatement(text(conn)));
        bind(stmt.get());
        stmt->executeUpdate();
        return RowWrite::Written;
    } catch (const sql::SQLException& e) {
        return Failed(conn, function, __LINE__, e);
    }
}

}  // namespace

// ---- single rows ----

RowWrite WriteSysEvt(uint32_t station, const std::string& event, const CTime& time, uint8_t level,
                     int timeoutMs)
{
    return RunOne(
        "DumpSysEvt", timeoutMs,
        [](PooledConnection& c) { return SysEvtInsertText(*c.pool()); },
        [&](sql::PreparedStatement* s) { BindSysEvtRow(*s, station, event, time, level); });
}

int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, uint8_t level)
{
    const CTime when = time != nullptr ? *time : CTime::GetCurrentTime();
    return WriteSysEvt(station, event, when, level, kConnectMs) == RowWrite::Written ? 1 : 0;
}

RowWrite WriteSetEvt(const CDumpEvtSetItem& row, int timeoutMs)
{
    return RunOne(
        "DumpSetEvt", timeoutMs,
        [](PooledConnection& c) {
            return "INSERT INTO setevt (sta_n, equip_no, ycyx_no, ycyx_type, " + Quote(c, "event") +
                   ", " + Quote(c, "time") + ", " + Quote(c, "operator") +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?)";
        },
        [&](sql::PreparedStatement* s) {
            s->setUInt(1, row.station);
            s->setUInt(2, row.equip);
            s->setUInt(3, row.point);
            s->setString(4, row.type);
            s->setString(5, row.event);
            s->setString(6, TimeToStr(row.time));
            s->setString(7, row.oper);
        });
}

int DumpSetEvt(uint32_t station, uint32_t equip, uint32_t point, const std::string& type,
               const std::string& event, const std::string& oper, const CTime& time)
{
    const CDumpEvtSetItem row{station, equip, point, type, event, time, oper};
    return WriteSetEvt(row, kConnectMs) == RowWrite::Written ? 1 : 0;
}

int DumpYcYxEvt(uint32_t station, uint32_t equip, uint32_t point, const std::string& type,
                uint8_t level, const std::string& event, const CTime& time)
{
    const CDumpEvtYcYxItem row(type, station, equip, point, level, event, time);
    const RowWrite done = RunOne(
        "DumpYcYxEvt", kConnectMs,
        [](PooledConnection& c) { return YcYxInsertHead(c) + "(?, ?, ?, ?, ?, ?, ?)"; },
        [&](sql::PreparedStatement* s) { BindYcYx(s, 0, row); });
    return done == RowWrite::Written ? 1 : 0;
}

// ---- batches ----

namespace {

const BatchTable<CDumpEvtYcYxItem> kYcYxTable{"DumpYcYxEvt", YcYxInsertHead, "(?, ?, ?, ?, ?, ?, ?)", 7, BindYcYx};
const BatchTable<CDumpYXValue> kYxValueTable{"DumpYxValue", YxValueInsertHead, "(?, ?, ?, ?)", 4, BindYxValue};

// A batch of rows from the front of a list of the caller's own, put back there when the
// server cannot take them.
template <class Row>
int WriteRowsOf(const BatchTable<Row>& table, size_t max, std::deque<Row>& list, int timeoutMs,
                const std::function<void(size_t)>& hook)
{
    return WriteBatch(
        table, max, timeoutMs, [&list](size_t most) { return event_rows::TakeFront(list, most); },
        [&list](std::deque<Row>&& rows) { event_rows::PutFront(list, std::move(rows), SIZE_MAX); }, hook);
}

}  // namespace

int WriteYcYxBatch(CEventDump* store, int timeoutMs)
{
    if (!store->HasYcYx())
        return 0;
    return WriteBatch(
        kYcYxTable, CEventDump::kYcYxBatch, timeoutMs, [store](size_t max) { return store->TakeYcYx(max); },
        [store](std::deque<CDumpEvtYcYxItem>&& rows) { store->RequeueYcYx(std::move(rows)); },
        store->m_seams.batchRowHook);
}

int WriteYcYxRows(std::deque<CDumpEvtYcYxItem>& rows, int timeoutMs, const std::function<void(size_t)>& hook)
{
    return WriteRowsOf(kYcYxTable, CEventDump::kYcYxBatch, rows, timeoutMs, hook);
}

int DumpYcYxEvt(CEventDump* store)
{
    return WriteYcYxBatch(store, kConnectMs);
}

int WriteYxValueBatch(CEventDump* store, int timeoutMs)
{
    if (!store->HasYxValues())
        return 0;
    return WriteBatch(
        kYxValueTable, CEventDump::kYxValueBatch, timeoutMs,
        [store](size_t max) { return store->TakeYxValues(max); },
        [store](std::deque<CDumpYXValue>&& rows) { store->RequeueYxValues(std::move(rows)); },
        std::function<void(size_t)>());
}

int WriteYxValueRows(std::deque<CDumpYXValue>& rows, int timeoutMs)
{
    return WriteRowsOf(kYxValueTable, CEventDump::kYxValueBatch, rows, timeoutMs, std::function<void(size_t)>());
}

int DumpYxValue(CEventDump* store)
{
    return WriteYxValueBatch(store, kConnectMs);
}

// ---- purge and confirmations ----

int DBClrOldEvt(const std::string& table, const CTime& cut)
{
    if (table.empty())
        return 0;
    const RowWrite done = RunOne(
        "DBClrOldEvt", kConnectMs,
        [&](PooledConnection& c) {
            return "Delete From " + c.pool()->escapeId(table) + " WHERE " + Quote(c, "time") + "<?";
        },
        [&](sql::PreparedStatement* s) { s->setString(1, TimeToStr(cut)); });
    return done == RowWrite::Written ? 1 : 0;
}

int UpdateSysEvt(int station, const std::string& event, const CTime& time, const std::string& duty,
                 const std::string& proc, const CTime& procTime, uint32_t flag)
{
    const RowWrite done = RunOne(
        "UpdateSysEvt", kConnectMs,
        [](PooledConnection& c) {
            return "UPDATE sysevt SET " + Quote(c, "administrator") +
                   "=?, proc_rec=?, timeproc=?, proc_flag=? WHERE sta_n=? And " + Quote(c, "event") +
                   "=? And " + Quote(c, "time") + "=?";
        },
        [&](sql::PreparedStatement* s) {
            s->setString(1, duty);
            s->setString(2, proc);
            s->setString(3, TimeToStr(procTime));
            s->setInt(4, static_cast<int32_t>(flag));  // the flag word as a signed number
            s->setUInt(5, static_cast<uint32_t>(station));
            s->setString(6, event);
            s->setString(7, TimeToStr(time));
        });
    return done == RowWrite::Written ? 1 : 0;
}

int UpdateYcYxEvt(int station, int equip, int point, char kind, const std::string& /*event*/,
                  const CTime& time, const std::string& duty, const std::string& proc,
                  const CTime& procTime, uint32_t flag)
{
    const RowWrite done = RunOne(
        "UpdateYcYxEvt", kConnectMs,
        [](PooledConnection& c) {
            return "UPDATE ycyxevt SET " + Quote(c, "administrator") +
                   "=?, proc_sort=?, proc_rec=?, timeproc=?, proc_flag=? WHERE sta_n=? And "
                   "equip_no=? And ycyx_no=? And ycyx_type=? And " +
                   Quote(c, "time") + "=?";
        },
        [&](sql::PreparedStatement* s) {
            s->setString(1, duty);
            s->setInt(2, GetProcSort(flag));
            s->setString(3, proc);
            s->setString(4, TimeToStr(procTime));
            s->setInt(5, static_cast<int32_t>(flag));
            s->setUInt(6, static_cast<uint32_t>(station));
            s->setUInt(7, static_cast<uint32_t>(equip));
            s->setUInt(8, static_cast<uint32_t>(point));
            s->setString(9, std::string(1, kind));
            s->setString(10, TimeToStr(time));
        });
    return done == RowWrite::Written ? 1 : 0;
}

// ---- running number ----

namespace {
std::atomic<uint32_t> g_sysEventId{0};
}

uint32_t GetNextSysEventId()
{
    // Increment and modulo in one step, so concurrent callers never share a number and the
    // stored value never leaves 0..9999.
    uint32_t old = g_sysEventId.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
        next = (old + 1) % 10000;
    } while (!g_sysEventId.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return next;
}
