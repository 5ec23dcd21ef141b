// The event store's queues and its writer thread: what producers append, the order in which
// the writer empties the queues each turn, the monthly purge, the start and exit events and
// the drain at a planned stop. The statements themselves are in event_dump_sql.cpp; the rows
// kept across a stop, which go first, in event_dump_kept.cpp.
#include "corehub/event_dump.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>

#include "common/kept_file.h"
#include "common/module_frame.h"
#include "corehub/catalogue.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/work_mode.h"

namespace {

// The first IPv4 address of this host's name in dotted form; "" when the name cannot be had
// or does not resolve.
std::string HostAddress()
{
    char name[65] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const char* ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    return ok ? text : "";
}

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

CEventDump::CEventDump(uint32_t station, EventDumpSeams seams, const CTime* started)
    : m_station(station), m_seams(std::move(seams))
{
    if (!m_seams.now)
        m_seams.now = [] { return CTime::GetCurrentTime(); };
    if (!m_seams.steadyNow)
        m_seams.steadyNow = [] { return Clock::now(); };
    // The files are not looked at yet: the writer stores from them once the database answers.
    if (!m_seams.kept)
        m_seams.kept = std::make_shared<CKeptFiles>(CKeptFiles::ConfiguredFolder(), CoreKeptName("events"));
    // The start event waits behind the kept rows. Its text is the writer's to say (the work
    // mode may still change until then); its time is that of the start, which may lie a wait
    // for the database before this.
    m_head.start.push_back(CDumpEvtSysItem{m_station, "", started != nullptr ? *started : Now(), 1});
    Start();
}

CEventDump::~CEventDump()
{
    Stop();
    KeepLeft();
}

CTime CEventDump::Now() const
{
    return m_seams.now();
}

CTime CEventDump::TimeOrNow(const CTime* time) const
{
    return time != nullptr ? *time : Now();
}

bool CEventDump::Stores() const
{
    return GetWorkMode()->BeEventDump();
}

// ---- producers ----

void CEventDump::AddYcYxEvent(const std::string& type, uint32_t station, uint32_t equip,
                              uint32_t point, uint8_t level, const std::string& event,
                              const CTime* time)
{
    if (!Stores())
        return;
    CDumpEvtYcYxItem row(type, station, equip, point, level, event, TimeOrNow(time));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ycyx.size() >= kYcYxCap) {
        ++m_dropped;
        return;
    }
    m_ycyx.push_back(std::move(row));
}

int CEventDump::AddYcYxEvent(CDumpEvtYcYxItem&& row)
{
    if (!Stores())
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ycyx.size() >= kYcYxCap) {
        ++m_dropped;
        return 0;
    }
    m_ycyx.push_back(std::move(row));
    return 1;
}

void CEventDump::AddSetEvent(const std::string& type, uint32_t station, uint32_t equip,
                             uint32_t point, const std::string& oper, const std::string& event,
                             const CTime* time)
{
    if (!Stores())
        return;
    CDumpEvtSetItem row{station, equip, point, type, event, TimeOrNow(time), oper};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_set.size() < kSetCap)
        m_set.push_back(std::move(row));
}

void CEventDump::AddSysEvent(uint32_t station, const std::string& event, const CTime* time,
                             uint8_t level)
{
    if (!Stores())
        return;
    CDumpEvtSysItem row{station, event, TimeOrNow(time), level};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sys.size() < kSysCap)
        m_sys.push_back(std::move(row));
}

void CEventDump::AddYXValue(uint32_t equip, uint32_t yx, uint8_t value, const CTime* time)
{
    if (!Stores())
        return;
    CDumpYXValue row{equip, yx, value, TimeOrNow(time)};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_yxValues.size() < kYxValueCap)
        m_yxValues.push_back(std::move(row));
}

// ---- what the writer takes and puts back ----

std::deque<CDumpEvtYcYxItem> CEventDump::TakeYcYx(size_t max)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return event_rows::TakeFront(m_ycyx, max);
}

std::deque<CDumpYXValue> CEventDump::TakeYxValues(size_t max)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return event_rows::TakeFront(m_yxValues, max);
}

void CEventDump::RequeueYcYx(std::deque<CDumpEvtYcYxItem>&& rows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped += static_cast<uint32_t>(event_rows::PutFront(m_ycyx, std::move(rows), kYcYxCap));
}

void CEventDump::RequeueYxValues(std::deque<CDumpYXValue>&& rows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    event_rows::PutFront(m_yxValues, std::move(rows), kYxValueCap);
}

bool CEventDump::HasYcYx()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_ycyx.empty();
}

bool CEventDump::HasYxValues()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_yxValues.empty();
}

size_t CEventDump::QueuedRows()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_head.Size() + m_ycyx.size() + m_set.size() + m_sys.size() + m_yxValues.size() + (m_dropped ? 1 : 0);
}

bool CEventDump::TakeSysRow(CDumpEvtSysItem& row, bool& report)
{
    report = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_sys.empty()) {
            row = std::move(m_sys.front());
            m_sys.pop_front();
            return true;
        }
        if (m_dropped == 0)
            return false;
        row = DropReportLocked();
    }
    log_warn("%s", row.event.c_str());
    report = true;
    return true;
}

CDumpEvtSysItem CEventDump::DropReportLocked()
{
    // The drop report follows the queued system events as an ordinary row.
    CDumpEvtSysItem row{uGlbStaNo, formatCatalogue(177, static_cast<int>(m_dropped)), Now(), 5};
    m_dropped = 0;
    return row;
}

void CEventDump::PutBackSysRow(CDumpEvtSysItem&& row)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    event_rows::PutFront(m_sys, std::deque<CDumpEvtSysItem>(1, std::move(row)), kSysCap);
}

bool CEventDump::TakeSetRow(CDumpEvtSetItem& row)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_set.empty())
        return false;
    row = std::move(m_set.front());
    m_set.pop_front();
    return true;
}

void CEventDump::PutBackSetRow(CDumpEvtSetItem&& row)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    event_rows::PutFront(m_set, std::deque<CDumpEvtSetItem>(1, std::move(row)), kSetCap);
}

// ---- the writer ----

int CEventDump::Start()
{
    StartWorkerThread(m_thread, m_sync, &CEventDump::EventDumpThread);
    return 1;
}

int CEventDump::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

unsigned CEventDump::EventDumpThread(void* arg)
{
    auto* sync = static_cast<CThreadSync<CEventDump>*>(arg);
    if (sync != nullptr)
        sync->instance()->WriterLoop();
    return 0;
}

bool CEventDump::WriteSysRows(int timeoutMs)
{
    bool took = false;
    bool report = false;
    CDumpEvtSysItem row;
    while (TakeSysRow(row, report)) {
        // The report of dropped point events is the store's own row: a pause for it would
        // lengthen the very turns that could not keep up, and at a steady rate below the
        // design rate every turn would drop again and report again.
        took = took || !report;
        if (WriteSysEvt(row.station, row.event, row.time, row.level, timeoutMs) ==
            RowWrite::Unreachable) {
            PutBackSysRow(std::move(row));  // kept for the next turn
            break;
        }
    }
    return took;
}

bool CEventDump::WriteSetRows(int timeoutMs)
{
    bool took = false;
    CDumpEvtSetItem row;
    while (TakeSetRow(row)) {
        took = true;
        if (WriteSetEvt(row, timeoutMs) == RowWrite::Unreachable) {
            PutBackSetRow(std::move(row));
            break;
        }
    }
    return took;
}

std::string CEventDump::MonitorEventText(bool start) const
{
    if (GetWorkMode()->BePrimSub())
        return formatCatalogue(start ? 124 : 126, HostAddress().c_str());
    return loadString(start ? 123 : 125);
}

void CEventDump::WriteExitEvent(const CTime& stopped, int timeoutMs)
{
    CDumpEvtSysItem row{m_station, MonitorEventText(false), stopped, 1};
    // Rows left from the drain mean no server (or no time): the exit event stays behind them
    // rather than being stored before them.
    if (QueuedRows() == 0 &&
        WriteSysEvt(row.station, row.event, row.time, row.level, timeoutMs) != RowWrite::Unreachable)
        return;
    // Behind the rows still queued, whatever the cap: the destructor keeps them all.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sys.push_back(std::move(row));
}

void CEventDump::WriterLoop()
{
    trace("CEventDump::EventDumpThread, thread=%u", static_cast<unsigned>(gettid()));
    const int64_t eventDays = getCfgInt("PARAMETER", "EVENTDAYS", 100);
    const int64_t recDays = getCfgInt("PARAMETER", "CURDATARECDAYS", 400);
    int purgedMonth = 0;  // so the first turn after a start purges

    // The pauses of a turn are counted from the turn's start, and a turn starts where the
    // previous one was due to end: the time spent writing is part of the pause that follows
    // it rather than added to it, and a late wake-up is not carried into the next turn. So a
    // turn of point events lasts its 300 ms, and the store keeps up with its design rate of
    // one batch per turn; counted from the end of the work, every turn came out some 15 ms
    // longer, and the queue overflowed at that rate. A turn that ran far over its time (a
    // purge, a server that went away) starts afresh from now.
    Clock::time_point due = m_seams.steadyNow();
    auto pause = [&](int ms) {
        due += std::chrono::milliseconds(ms);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - m_seams.steadyNow()).count();
        const long wait = left > 0 ? static_cast<long>(left) : 0;
        if (m_seams.pauseHook)
            m_seams.pauseHook(wait);
        return m_sync.waitSignal(wait);
    };

    for (CDumpEvtSysItem& start : m_head.start)
        start.event = MonitorEventText(true);
    // The kept rows of the last stop and the start event first: written at once, or, without
    // a server, tried again each turn before anything queued.
    bool headDone = WriteHeadRows(kConnectMs);
    while (!m_sync.isSignal()) {
        const auto now = m_seams.steadyNow();
        if (now - due > std::chrono::milliseconds(100))
            due = now;
        if (!headDone && !(headDone = WriteHeadRows(kConnectMs))) {
            pause(100);
        } else {
            if (WriteSysRows(kConnectMs))
                pause(100);
            if (WriteSetRows(kConnectMs))
                pause(100);
            if (WriteYcYxBatch(this, kConnectMs) > 0)
                pause(100);
            if (WriteYxValueBatch(this, kConnectMs) > 0)
                pause(100);
        }

        const CTime today = Now();
        if (today.GetMonth() != purgedMonth) {
            const CTime cut = today - CTimeSpan(static_cast<long>(eventDays), 0, 0, 0);
            const CTime recCut = today - CTimeSpan(static_cast<long>(recDays), 0, 0, 0);
            bool stopped = false;
            for (const char* table : {"ycyxevt", "setevt", "sysevt", "yx_rec"}) {
                DBClrOldEvt(table, std::string(table) == "yx_rec" ? recCut : cut);
                if (m_sync.waitSignal(100)) {
                    stopped = true;
                    break;
                }
            }
            if (stopped)
                break;
            purgedMonth = today.GetMonth();
            due = m_seams.steadyNow();
        }
        if (pause(200))
            break;
    }

    // A planned stop must not lose alarms: write what is still queued, within a bound; the
    // destructor keeps what is left. The exit event says when the stop came, not when the
    // drain gave up on a database that is away.
    const CTime stopped = Now();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopDrainMs);
    m_drainUntil = deadline;
    Drain(deadline);
    WriteExitEvent(stopped, std::max(MsLeft(deadline), 1000));
}

bool CEventDump::GoesOn()
{
    return !m_sync.isSignal() || Clock::now() < m_drainUntil;
}

void CEventDump::Drain(std::chrono::steady_clock::time_point deadline)
{
    while (QueuedRows() > 0 && MsLeft(deadline) > 0) {
        const size_t before = QueuedRows();
        if (WriteHeadRows(MsLeft(deadline))) {
            WriteSysRows(MsLeft(deadline));
            WriteSetRows(MsLeft(deadline));
            WriteYcYxBatch(this, MsLeft(deadline));
            WriteYxValueBatch(this, MsLeft(deadline));
        }
        if (QueuedRows() >= before)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no server yet
    }
}
