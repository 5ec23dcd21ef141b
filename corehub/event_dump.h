// CEventDump, the event store: four capped in-memory queues (point events, command results,
// system events, YX values) that one writer thread empties into ycyxevt, setevt, sysevt and
// yx_rec, plus the monthly retention purge and the start and exit events of monitoring.
// What the store still holds at its end is kept on disk, and the next store stores it first,
// from the file, which keeps what is not stored yet.
// Also the free functions that write one row directly, confirm stored events and hand out the
// running number of system-event identifies. The SQL lives in event_dump_sql.cpp, the queues
// and the thread in event_dump.cpp, the rows kept across a stop in event_dump_kept.cpp.
// Producers on any thread hold the store's mutex only to append; the writer does its database
// work without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/row_write.h"
#include "common/thread_sync.h"
#include "common/time_value.h"

class CKeptFile;
class CKeptFiles;
struct KeptRecord;

// One row of each table as it waits in its queue.
struct CDumpEvtYcYxItem {
    CDumpEvtYcYxItem() = default;
    // An empty type is stored as "X", any other by its first letter.
    CDumpEvtYcYxItem(const std::string& typeText, uint32_t sta, uint32_t eq, uint32_t no,
                     uint8_t lvl, const std::string& text, const CTime& when)
        : station(sta), equip(eq), point(no), level(lvl), event(text), time(when)
    {
        type[0] = typeText.empty() ? 'X' : typeText[0];
    }

    uint32_t station = 0;
    uint32_t equip = 0;
    uint32_t point = 0;
    char type[2] = {'X', 0};  // "E", "C" or "X"
    uint8_t level = 0;
    std::string event;
    CTime time;
};

struct CDumpEvtSetItem {
    uint32_t station = 0;
    uint32_t equip = 0;
    uint32_t point = 0;
    std::string type;  // the command's target: "E", "C" or "X"
    std::string event;
    CTime time;
    std::string oper;  // the user who gave the command
};

struct CDumpEvtSysItem {
    uint32_t station = 0;
    std::string event;
    CTime time;
    uint8_t level = 0;
};

struct CDumpYXValue {
    uint32_t equip = 0;
    uint32_t yx = 0;
    uint8_t value = 0;
    CTime time;
};

// What the store needs of the world beyond its queues; the defaults are the real things.
struct EventDumpSeams {
    // Wall clock: row times given as null, the purge month and cut, the drop report.
    std::function<CTime()> now;
    // Called by the point-event batches (queued and kept rows) after each statement they
    // executed (before the commit), with the count of rows executed so far; lets a test take
    // the server away in mid-batch.
    std::function<void(size_t)> batchRowHook;
    // The writer's pacing: the steady clock its turns are counted on, and a look at each pause
    // (its length in ms) before the writer waits it out.
    std::function<std::chrono::steady_clock::time_point()> steadyNow;
    std::function<void(long)> pauseHook;
    // Where the rows still held at the end are kept, and whence the writer stores the rows of
    // the last stops: by default [PATH] KEEP, files named "<core module file>-events".
    std::shared_ptr<CKeptFiles> kept;
};

class CEventDump {
public:
    static constexpr size_t kYcYxCap = 1024;
    static constexpr size_t kSetCap = 1024;
    static constexpr size_t kSysCap = 1024;
    static constexpr size_t kYxValueCap = 4096;
    static constexpr size_t kYcYxBatch = 1024;  // rows per point-event transaction
    static constexpr size_t kYxValueBatch = 2048;
    // At a planned stop the writer goes on writing what is queued for at most this long.
    static constexpr int kStopDrainMs = 5000;

    // Empty queues, then the writer thread starts. The rows kept at the last stops are stored
    // first, in their order, from their files once the database answers, then the start event
    // with the time started (null: now), then what is queued.
    explicit CEventDump(uint32_t station, EventDumpSeams seams = {}, const CTime* started = nullptr);
    // Stops the writer (which first writes what is queued, within kStopDrainMs, then the exit
    // event), then keeps whatever is still left in memory on disk for the next start (kept
    // rows not stored yet stay in their files); what cannot be kept is logged row by row.
    virtual ~CEventDump();
    CEventDump(const CEventDump&) = delete;
    CEventDump& operator=(const CEventDump&) = delete;

    // Each adding operation queues only while the work mode stores events (bit value 8); a
    // null time means now. An empty type is stored as "X".
    void AddYcYxEvent(const std::string& type, uint32_t station, uint32_t equip, uint32_t point,
                      uint8_t level, const std::string& event, const CTime* time);
    // Queues a row taken out earlier; 0 when storing is off or the queue is full (then counted
    // as a drop), and the row is not taken.
    int AddYcYxEvent(CDumpEvtYcYxItem&& row);
    void AddSetEvent(const std::string& type, uint32_t station, uint32_t equip, uint32_t point,
                     const std::string& oper, const std::string& event, const CTime* time);
    void AddSysEvent(uint32_t station, const std::string& event, const CTime* time, uint8_t level);
    void AddYXValue(uint32_t equip, uint32_t yx, uint8_t value, const CTime* time);

    int Start();  // clears the stop signal and starts the writer; 1
    int Stop();   // signals, joins (the writer drains first), clears the signal; 1
    uint32_t GetStaNo() const { return m_station; }

private:
    // The batch writers take rows from the queues and put back what they could not write.
    friend int WriteYcYxBatch(CEventDump* store, int timeoutMs);
    friend int WriteYxValueBatch(CEventDump* store, int timeoutMs);
    static constexpr int kConnectMs = 8000;

    // Takes up to max rows from the front of a queue.
    std::deque<CDumpEvtYcYxItem> TakeYcYx(size_t max);
    std::deque<CDumpYXValue> TakeYxValues(size_t max);
    // Puts rows that could not be written back at the front, in their order; what no longer
    // fits under the cap is dropped (point events: counted for the drop report).
    void RequeueYcYx(std::deque<CDumpEvtYcYxItem>&& rows);
    void RequeueYxValues(std::deque<CDumpYXValue>&& rows);
    bool HasYcYx();
    bool HasYxValues();
    // Rows waiting in all queues, with a pending drop report counted as one.
    size_t QueuedRows();
    CTime Now() const;

    static unsigned EventDumpThread(void* sync);
    void WriterLoop();
    // One turn of system rows / command rows; true when at least one queued row was taken
    // (the drop report alone does not count: it must not slow the writer that dropped).
    bool WriteSysRows(int timeoutMs);
    bool WriteSetRows(int timeoutMs);
    // Writes what is queued until the queues are empty or the deadline passed.
    void Drain(std::chrono::steady_clock::time_point deadline);
    // Whether the writer goes on from one write to the next: until the stop signal, and once it
    // came, while the drain's deadline (when one is set) has not passed.
    bool GoesOn();
    // The text of the start or exit event of the monitoring service.
    std::string MonitorEventText(bool start) const;
    // The exit event with the time the stop came, written at once when nothing is left to
    // write; otherwise, or when it finds no server, it waits behind the system rows with that
    // time, and so is kept with them.
    void WriteExitEvent(const CTime& stopped, int timeoutMs);

    // ---- the head: rows that go before everything queued (event_dump_kept.cpp) ----
    // Only the writer thread touches it once the constructor is through.
    struct HeadRows {
        HeadRows();
        ~HeadRows();
        HeadRows& operator=(HeadRows&&);
        std::unique_ptr<CKeptFile> file;    // the kept file being stored, opened once the database answers
        size_t fileRows = 0;                // its rows not stored yet when it was opened
        bool filesDone = false;             // no kept file is left to store
        std::vector<std::string> taken;     // the files opened so far, each stored once
        std::deque<CDumpEvtSysItem> start;  // the start event, after every kept row
        // The rows the head still has to store: those of the open file and the start event
        // (the files not opened yet are on disk, and the start event waits behind them).
        size_t Size() const;
    };
    // Writes the head in order until it is empty (true), finds no server, or the writer stops
    // going on (false): the kept files oldest first, each once the database answers, then the
    // start event.
    bool WriteHeadRows(int timeoutMs);
    // Writes the open kept file's rows not stored yet, in its order, each write counted in the
    // file once done; true when the file is through.
    bool WriteKeptFile(int timeoutMs);
    // The queues' rows and the start event (with the drop report) as kept records, in order;
    // rows of a kept file are still on disk in theirs.
    std::vector<KeptRecord> LeftRecords();
    // Keeps what is left at the end, or logs it row by row.
    void KeepLeft();
    // The oldest system row, or the drop report when that queue is empty and drops were
    // counted (report then true); false when there is neither.
    bool TakeSysRow(CDumpEvtSysItem& row, bool& report);
    // The report of dropped point events as a system row (with the store's mutex held).
    CDumpEvtSysItem DropReportLocked();
    void PutBackSysRow(CDumpEvtSysItem&& row);
    bool TakeSetRow(CDumpEvtSetItem& row);
    void PutBackSetRow(CDumpEvtSetItem&& row);
    bool Stores() const;
    CTime TimeOrNow(const CTime* time) const;

    std::mutex m_mutex;  // the four queues and the drop counter
    std::deque<CDumpEvtYcYxItem> m_ycyx;
    std::deque<CDumpEvtSetItem> m_set;
    std::deque<CDumpEvtSysItem> m_sys;
    std::deque<CDumpYXValue> m_yxValues;
    const uint32_t m_station;
    uint32_t m_dropped = 0;  // point-event rows refused since the last report

    EventDumpSeams m_seams;
    HeadRows m_head;
    // Set by the writer before it drains at a stop: how long the drain goes on.
    std::chrono::steady_clock::time_point m_drainUntil{};
    std::thread* m_thread = nullptr;
    CThreadSync<CEventDump> m_sync{this};
};

// ---- moving rows at the front of a queue (the store's queues, the kept rows) ----

namespace event_rows {

// Takes up to max rows from the front of queue.
template <class Row>
std::deque<Row> TakeFront(std::deque<Row>& queue, size_t max)
{
    std::deque<Row> taken;
    while (!queue.empty() && taken.size() < max) {
        taken.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return taken;
}

// Rows back at the front in their order; returns how many newest rows no longer fit.
template <class Row>
size_t PutFront(std::deque<Row>& queue, std::deque<Row>&& rows, size_t cap)
{
    queue.insert(queue.begin(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    size_t dropped = 0;
    while (queue.size() > cap) {
        queue.pop_back();
        ++dropped;
    }
    return dropped;
}

}  // namespace event_rows

// ---- direct writes; each borrows one pool connection (8000 ms) and hands it back ----

// One sysevt row; 1 when written. A null time means now.
int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, uint8_t level);
// One setevt row; 1 when written.
int DumpSetEvt(uint32_t station, uint32_t equip, uint32_t point, const std::string& type,
               const std::string& event, const std::string& oper, const CTime& time);
// One ycyxevt row; 1 when written.
int DumpYcYxEvt(uint32_t station, uint32_t equip, uint32_t point, const std::string& type,
                uint8_t level, const std::string& event, const CTime& time);
// One batch of the store's point-event queue (at most 1024 rows in one transaction); the
// number of rows written and committed. Rows that could not be written for want of the
// server go back to the queue.
int DumpYcYxEvt(CEventDump* store);
// The same for the YX-value queue (at most 2048 rows).
int DumpYxValue(CEventDump* store);
// Deletes the rows of table older than cut; 1 when the statement ran, 0 for an empty name.
int DBClrOldEvt(const std::string& table, const CTime& cut);

// Records the handling (confirmation) of a stored system event: the row of that station,
// event text and time gets administrator = duty, proc_rec = proc, timeproc = procTime and
// proc_flag = flag (as a signed number). 1 when the statement ran.
int UpdateSysEvt(int station, const std::string& event, const CTime& time, const std::string& duty,
                 const std::string& proc, const CTime& procTime, uint32_t flag);
// The same for a point or equipment event, found by station, equipment, point number, kind
// letter and time (the event text takes no part in the match); also sets proc_sort to the
// flag's processing sort.
int UpdateYcYxEvt(int station, int equip, int point, char kind, const std::string& event,
                  const CTime& time, const std::string& duty, const std::string& proc,
                  const CTime& procTime, uint32_t flag);

// ---- the writer's statements (event_dump_sql.cpp) ----

// How one write went (common/row_write.h): on Unreachable the caller keeps the row for the
// next try.
RowWrite WriteSysEvt(uint32_t station, const std::string& event, const CTime& time, uint8_t level,
                     int timeoutMs);
RowWrite WriteSetEvt(const CDumpEvtSetItem& row, int timeoutMs);
// One batch of a queue: rows go in multi-row statements of one transaction; a statement that
// fails for one row's sake is retried row by row, so only that row is dropped; when the
// server goes away the whole batch returns to the queue. The number of rows committed.
int WriteYcYxBatch(CEventDump* store, int timeoutMs);
int WriteYxValueBatch(CEventDump* store, int timeoutMs);
// The same for rows of a list of the caller's own (the store's kept rows): taken from its
// front (all of them, up to the batch's size), put back there when the server cannot take
// them; hook as EventDumpSeams::batchRowHook.
int WriteYcYxRows(std::deque<CDumpEvtYcYxItem>& rows, int timeoutMs,
                  const std::function<void(size_t)>& hook = {});
int WriteYxValueRows(std::deque<CDumpYXValue>& rows, int timeoutMs);

// The running number of system-event identifies: 1, 2, ... 9999, 0, 1, ...; safe from any
// number of threads.
uint32_t GetNextSysEventId();
