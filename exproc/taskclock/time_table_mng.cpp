// The scheduler: loading its tables and plans, the timer thread and the daily run of today's
// list. How one task or table is read and fired is in time_table.cpp, the plans in
// day_plans.cpp.
#include "time_table_mng.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include "common/db_borrow.h"
#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "taskclock_app.h"

namespace taskclock {

CTimeTableMng::CTimeTableMng(TimerClock clock, std::function<void()> settings)
    : m_clock(std::move(clock)), m_settings(std::move(settings))
{
}

CTimeTableMng::~CTimeTableMng()
{
    // Free stops the timer thread before the tables go, because that thread reads them without a
    // lock.
    Free();
}

int CTimeTableMng::Initialize(unsigned sta, CMsgRtn*)
{
    // Only a missing connection gives -1; empty or unreadable tables still give 0.
    return Init(sta) ? 0 : -1;
}

void CTimeTableMng::Start(CMsgRtn*)
{
    StartTimer();
}

void CTimeTableMng::Stop()
{
    StopTimer();
}

bool CTimeTableMng::Started() const
{
    return m_thread != nullptr;
}

void CTimeTableMng::ReleaseAll()
{
    Free();
}

bool CTimeTableMng::Init(unsigned sta)
{
    m_sta = sta;
    // Freeing first means a failed load leaves nothing loaded.
    FreeTables();
    return LoadConfig();
}

void CTimeTableMng::Free()
{
    StopTimer();
    FreeTables();
}

void CTimeTableMng::FreeTables()
{
    // Day of the month is never 0, so the next pass prepares the list again. m_today is emptied
    // because it points into m_tables.
    m_preparedDay = 0;
    m_today.clear();
    m_weekPlan.reset();
    m_specPlan.reset();
    m_tables.clear();
}

void CTimeTableMng::StartTimer()
{
    if (m_thread != nullptr)
        return;
    StartWorkerThread(m_thread, m_stop, &TimerThread);
}

void CTimeTableMng::StopTimer()
{
    StopWorkerThread(m_thread, m_stop);
}

namespace {

// Set only by a timer thread for its own run, so every other thread sees null.
thread_local CTimeTableMng* tlsTimerOwner = nullptr;

}  // namespace

CTimeTableMng* CTimeTableMng::TimerOfThisThread()
{
    return tlsTimerOwner;
}

bool CTimeTableMng::LoadConfig()
{
    CExProcApp* app = getExProcApp();
    // A missing app gives a null connection, which makes the load fail.
    CBorrowedConnection conn(app != nullptr ? app->getDbHold() : nullptr, CExProcApp::kConnectTimeoutMs);
    if (conn.get() == nullptr)
        return false;
    // Tables are freed only once a connection is held, so a reload without a database keeps the
    // old ones. Freeing also clears the list and m_preparedDay, so the next pass prepares the list
    // again with cleared fired flags.
    FreeTables();
    const std::string procName = app->GetProcName();
    std::vector<unsigned> ids;
    try {
        std::unique_ptr<sql::Statement> st(conn.get()->createStatement());
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery("SELECT tableid,tablename FROM proctimetlist ORDER BY tableid"));
        while (rs->next())
            ids.push_back(rs->getUInt(1));
    } catch (const sql::SQLException& e) {
        printSqlError("taskclock", "LoadConfig", __LINE__, e);
    }
    for (unsigned id : ids) {
        auto table = std::make_unique<CTimeTable>();
        table->InitTimeTable(conn.get(), procName, id);
        m_tables.push_back(std::move(table));
    }
    m_weekPlan = std::make_unique<CWeekPlan>();
    m_weekPlan->InitDayTable(conn.get());
    m_specPlan = std::make_unique<CSpecDatePlan>();
    m_specPlan->InitDateTable(conn.get());
    return true;
}

void CTimeTableMng::ReloadOnTimer()
{
    // Settings are re-read before the tables, so the tables load under the new settings.
    if (m_settings)
        m_settings();
    if (!LoadConfig()) {
        // The tasks go on firing from the tables loaded before.
        const auto period = m_clock.reloadRetry;
        if (!m_reloadWaiting)
            log_warn("no database: the time tables stay as they were; the reload is tried again every %lld s",
                     static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(period).count()));
        m_reloadWaiting = true;
        m_reloadRetryAt = std::chrono::steady_clock::now() + period;
        m_reloadWanted.store(true);
        return;
    }
    if (m_reloadWaiting)
        log_warn("the database answers: the time tables are reloaded");
    m_reloadWaiting = false;
    log_info("time tables reloaded: %zu", m_tables.size());
}

unsigned CTimeTableMng::TimerThread(void* arg)
{
    auto* sync = static_cast<CThreadSync<CTimeTableMng>*>(arg);
    CTimeTableMng* self = sync->instance();
    tlsTimerOwner = self;
    int lastSecond = 0;
    // waitSignal returns true once stop is signalled; otherwise the loop wakes every tickMs.
    while (!sync->waitSignal(self->m_clock.tickMs)) {
        const bool due = !self->m_reloadWaiting || std::chrono::steady_clock::now() >= self->m_reloadRetryAt;
        // exchange clears the request in the same step, so a request made during the reload stays
        // set for a later pass.
        if (due && self->m_reloadWanted.exchange(false)) {
            self->ReloadOnTimer();
            lastSecond = -1;  // the reloaded list runs at once
        }
        const CTime now = self->m_clock.now();
        const int second = now.GetSecond();
        // Several ticks can fall in one second; with 200 ms ticks, only the first of about five
        // runs a pass.
        if (second == lastSecond)
            continue;
        lastSecond = second;
        self->OnTimer(now);
        self->m_passes.fetch_add(1);
    }
    tlsTimerOwner = nullptr;
    return 0;
}

void CTimeTableMng::OnTimer(const CTime& now)
{
    CTaskClockApp* app = clockApp();
    const std::string user = app != nullptr ? app->GetUsr() : std::string();
    // m_preparedDay starts at 0, so the first pass always prepares the list.
    if (now.GetDay() != m_preparedDay) {
        m_preparedDay = now.GetDay();
        // The list still holds the tables of the day that ends.
        for (CTimeTable* table : m_today)
            table->FinishTableTask(now, user);
        PrepareTodayTasks(now);
    }
    for (CTimeTable* table : m_today)
        table->ExecTimeTask(now, user);
}

int CTimeTableMng::PrepareTodayTasks(const CTime& now)
{
    m_today.clear();
    // Without plans, for instance after a failed load, today's list stays empty.
    if (m_specPlan == nullptr)
        return 0;
    auto add = [this](CTimeTable* table) {
        table->InitTableTask();
        m_today.push_back(table);
    };
    // A negative id means today is not a special date.
    const int64_t special = m_specPlan->TimeTableId(now);
    if (special >= 0) {
        // A special date uses its own table only, even one that does not exist.
        if (CTimeTable* table = GetTimeTable(special))
            add(table);
        return static_cast<int>(m_today.size());
    }
    if (m_weekPlan == nullptr)
        return 0;
    const int count = m_weekPlan->GetTimeTableCount(now);
    for (int i = 0; i < count; ++i)
        if (CTimeTable* table = GetTimeTable(m_weekPlan->TimeTableId(now, i)))
            add(table);
    return static_cast<int>(m_today.size());
}

CTimeTable* CTimeTableMng::GetTimeTable(int64_t id) const
{
    // The first table with that id is returned.
    for (const auto& table : m_tables)
        if (table->BeTimeTable(id))
            return table.get();
    return nullptr;
}

std::vector<unsigned> CTimeTableMng::TodayTableIds() const
{
    std::vector<unsigned> ids;
    for (const CTimeTable* table : m_today)
        ids.push_back(table->TableId());
    return ids;
}

}  // namespace taskclock
