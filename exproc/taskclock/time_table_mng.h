// CTimeTableMng: the scheduler between Initialize and ReleaseAll. It owns the time tables,
// the week and special-date plans, today's list of tables and the timer thread, which once
// a second (of the injected clock) builds the day's list at a day change, fires the late tasks
// of the day that ends and fires every due task through the core's command entry.
//
// Threads: the frame calls the lifecycle under its entry lock. The timer thread reads and
// changes the tables without a lock: everything else that changes or frees them first stops
// and joins it. A "RELOAD" while the timer runs never joins it (a task may be inside the core
// right then, even addressing this very processor); the timer reloads itself instead, after
// its pass (RequestReload).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/database_return.h"
#include "common/exproc_app.h"
#include "common/thread_sync.h"
#include "common/time_value.h"
#include "day_plans.h"
#include "time_table.h"

namespace taskclock {

// Where the timer takes its time from: the local time of now() once per tick of tickMs; and
// how long a reload that found no database waits before it is tried again.
struct TimerClock {
    std::function<CTime()> now = [] { return CTime::GetCurrentTime(); };
    long tickMs = 200;
    std::chrono::milliseconds reloadRetry = CDatabaseReturn::ConfiguredPeriod();
};

class CTimeTableMng : public CExProcManager {
public:
    // settings: re-reads the processor's settings for a reload on the timer thread.
    CTimeTableMng(TimerClock clock, std::function<void()> settings);
    ~CTimeTableMng() override;

    // CExProcManager: Init (0, also when the tables are empty; -1 when the database did not
    // answer, so that the frame waits for it), StartTimer, StopTimer, whether a timer thread
    // exists, Free.
    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    void Start(CMsgRtn* rtn) override;
    void Stop() override;
    bool Started() const override;
    void ReleaseAll() override;
    // Run-time equipment changes ("EQUIPCONF") change nothing here: 0.
    int EquipConf(const std::string&, const std::string&, CMsgRtn*) override { return 0; }

    // Station stored, prepared day 0, today's list emptied, tables and plans loaded; false
    // when the database did not answer (nothing loaded).
    bool Init(unsigned sta);
    // Timer stopped, prepared day 0, today's list emptied, tables and plans deleted.
    void Free();
    // Starts the timer thread unless one exists (at most one runs).
    void StartTimer();
    void StopTimer();
    unsigned StaNo() const { return m_sta; }

    // The timer reloads settings, tables and plans before its next pass (with a cleared
    // list, so tasks whose window holds the reload time fire again). A timer that does not
    // run does it on its first pass. When the database does not answer, the tables stay as
    // they were and the timer tries again every reloadRetry of its clock (a warning when it
    // begins and when the reload is through).
    void RequestReload() { m_reloadWanted.store(true); }
    bool ReloadPending() const { return m_reloadWanted.load(); }
    // The scheduler whose timer thread is the calling thread; null on any other thread. Safe
    // to ask from any thread: nothing of a scheduler is read.
    static CTimeTableMng* TimerOfThisThread();

    // One pass at now: at a change of the day of the month the late firing over the old
    // list, then the new day's list; then the punctual firing of the list.
    void OnTimer(const CTime& now);
    // Today's list for now: the special date's table when now is one (none when that table
    // does not exist), otherwise the tables of the weekday in plan order; every added table's
    // fired flags cleared. The number of tables added.
    int PrepareTodayTasks(const CTime& now);

    // For tests: the passes the timer thread has run, the ids of today's list in order, and
    // the loaded tables.
    unsigned Passes() const { return m_passes.load(); }
    std::vector<unsigned> TodayTableIds() const;
    const std::vector<std::unique_ptr<CTimeTable>>& TimeTables() const { return m_tables; }
    CTimeTable* GetTimeTable(int64_t id) const;

private:
    static unsigned TimerThread(void* sync);
    // False, with the tables as they were, when the database does not answer.
    bool LoadConfig();
    void FreeTables();
    void ReloadOnTimer();

    TimerClock m_clock;
    std::function<void()> m_settings;
    unsigned m_sta = 0;
    int m_preparedDay = 0;
    std::vector<CTimeTable*> m_today;  // not owned
    std::unique_ptr<CWeekPlan> m_weekPlan;
    std::unique_ptr<CSpecDatePlan> m_specPlan;
    std::vector<std::unique_ptr<CTimeTable>> m_tables;
    std::thread* m_thread = nullptr;
    CThreadSync<CTimeTableMng> m_stop{this};
    std::atomic<bool> m_reloadWanted{false};
    std::atomic<unsigned> m_passes{0};
    // A timer's reload that found no database: when it is tried again (timer thread only).
    bool m_reloadWaiting = false;
    std::chrono::steady_clock::time_point m_reloadRetryAt;
};

}  // namespace taskclock
