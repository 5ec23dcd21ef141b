// CPendingRows: rows that a module writes straight to the database, not through the core's
// event store (an SMS outcome in alarmrec, a login in sysevt, a snapshot report), kept through
// an outage of the database. A row is its statement and its bound values, fixed when the
// outcome happened (its time among them), so a row written late still says when it happened.
// A row that cannot be written waits; waiting rows are written in order, before newer ones,
// once the database answers. Tries are paced, so that a module's own work does not wait on a
// database that stays away. The module's application object owns one (module_app.h): kept
// rows outlast a reload of the instance; its release makes a last try and keeps on disk what
// only its memory holds (kept_file.h). Rows kept on disk at an earlier stop stay in their
// files until they are written: the holder opens the files at its first try, writes their
// rows before any new one and counts each in its file right after its write, so that a hard
// end (a kill, a power cut) loses none of them and writes again at most the one under way.
// Threads: any thread may Write and Retry. While nothing waits, rows are written at once on
// the writers' own threads side by side; once rows wait, one write runs at a time, so that
// they reach the server in order. The kept files are used only by that one write.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/dbhold_client.h"
#include "common/kept_file.h"
#include "common/row_write.h"

// What a kind of row is written with: a statement whose identifiers the connected server
// quotes (hence a function of the pool client), and the names of its error report. Define each
// as a static object of the module: it makes itself known to the module, so that a row kept
// on disk, which names its statement by its table, finds it again at the next load. A module's
// statements write a table each.
struct RowStatement {
    RowStatement(const char* table, const char* unit, const char* function, SqlCodeLabel label,
                 std::string (*text)(const CDbhold& pool));
    RowStatement(const RowStatement&) = delete;
    RowStatement& operator=(const RowStatement&) = delete;

    const char* table;     // named in the log lines, and the kind of a kept record
    const char* unit;      // the error report's source unit and function
    const char* function;
    SqlCodeLabel label;
    std::string (*text)(const CDbhold& pool);
};

// This module's statement for rows of table; null when the module has none.
const RowStatement* FindRowStatement(const std::string& table);

struct PendingRow {
    const RowStatement* statement = nullptr;  // static: lives as long as the module
    std::vector<RowValue> values;             // bound to the placeholders in order
};

// The row as the log shows it: "alarmrec ('短信', '甲', '2024-05-06 10:00:00', 1)".
std::string DescribeRow(const PendingRow& row);

// Writes one row on a connection borrowed from pool within timeoutMs. A failed statement is
// printed with the statement's unit, function and label; a connection that failed with a code
// is closed. Unreachable without a connection, or when the server is at fault (row_write.h).
RowWrite WriteRow(CDbhold* pool, const PendingRow& row, int timeoutMs);

class CPendingRows {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxRows = 1000;
    static constexpr std::chrono::seconds kRetryPace{5};
    static constexpr int kConnectMs = 8000;

    // What the holder needs of the world; the defaults are the real things.
    struct Seams {
        std::function<RowWrite(const PendingRow&)> write;  // WriteRow on the pool, kConnectMs
        std::function<Clock::time_point()> now;             // the steady clock
        std::function<void(const std::string&)> warn;       // a warning of the module's log
        // Where the rows still waiting in memory at the final stop are kept, and whence the
        // holder writes the rows of earlier stops; none: those rows are logged and dropped.
        std::shared_ptr<CKeptFiles> kept;
    };

    // Looks whether rows of earlier stops are kept (seams.kept): they wait, in their order,
    // before any new row, and are written once the database answers.
    explicit CPendingRows(CDbhold* pool, Seams seams = {});
    // Finish().
    ~CPendingRows();
    CPendingRows(const CPendingRows&) = delete;
    CPendingRows& operator=(const CPendingRows&) = delete;

    // Writes the row at once when nothing waits; otherwise it waits behind the rows that do,
    // which are written first when a try is due. A row that cannot be written is kept; with
    // kMaxRows waiting in memory a new row is not kept but logged with its content (rows of
    // earlier stops wait in their files and do not count). True when this row was written now.
    bool Write(PendingRow row);
    // Writes the waiting rows in order when a try is due: kRetryPace after a try that found no
    // server. Called by a module's own worker on each of its turns.
    void Retry();
    // The final stop: one more try, then the rows still waiting in memory are kept on disk
    // (seams.kept) for the module's next load; where they cannot be kept, each is logged with
    // its content and dropped. The files of earlier stops stay as they are, less what was
    // written from them.
    void Finish();
    // Whether rows wait, those of earlier stops on disk among them: a new row then waits
    // behind them, and Retry has work.
    bool Waiting() const;

private:
    struct Waiter {
        uint64_t seq;
        PendingRow row;
    };
    // With the write lock held: writes waiting rows from the front, those of earlier stops
    // first, until none is left or one finds no server (onlyWhenDue: and only when a try is
    // due). The outcome of row number watch goes to result.
    void FlushLocked(bool onlyWhenDue, uint64_t watch = 0, RowWrite* result = nullptr);
    void Warn(const std::string& text) const;
    // With the write lock held: the kept file whose next row is due, the files opened at the
    // first call; null once every kept row is written (then no longer Waiting for them).
    CKeptFile* KeptFileLocked();
    // Keeps left on disk, or logs each row; the warnings, in order.
    std::vector<std::string> KeepLeft(const std::deque<Waiter>& left);
    // With m_lock held, after a row found no server: the next try waits kRetryPace; the
    // warning that rows wait, when it is not said yet for this outage ("" otherwise).
    std::string NoteAwayLocked(const PendingRow& failed);
    // The warning for a row beyond the bound.
    static std::string NotKept(const PendingRow& row);

    Seams m_seams;
    std::mutex m_writing;  // one write at a time, so rows reach the server in order
    // With m_writing: the files of earlier stops with rows left, oldest first, once opened.
    std::deque<std::unique_ptr<CKeptFile>> m_kept;
    bool m_keptOpened = false;
    mutable std::mutex m_lock;  // the rows and the counters below
    bool m_keptWaiting = false;  // rows of earlier stops are not all written yet
    std::deque<Waiter> m_rows;   // rows only this holder's memory holds
    uint64_t m_nextSeq = 1;
    Clock::time_point m_nextTry{};   // no try before this while rows wait
    bool m_away = false;             // rows have waited since the last warning that they wait
    size_t m_writtenWhileAway = 0;
    std::vector<std::string> m_tablesWhileAway;
};
