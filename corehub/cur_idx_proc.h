// Current-value recording (CCurIdxProc, pGlbCurIdxProc in core_globals.h): the recording
// thread that samples the curve points once per period and hands the samples and the day
// statistics to the history engine (datarec/history_engine.h), and the overload reports of
// the engine's SQL writers. What one run of the thread does is cur_record_run.h.
// Start and Stop come from the core's service paths under the service lock; the thread is the
// only one that uses the run, its engine manager and its writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "common/thread_sync.h"
#include "corehub/cur_record_run.h"

// A batch of sample writes whose commit took longer than its limit: system event
// "S%u_%u_CURREC" (level 4, alarmscheme 2, message 151 with seconds and count).
void reportCurRecBatchOverTime(int seconds, int count);
// The same for the daily statistics writer: "S%u_%u_CURMINMAX" (level 4, alarmscheme 3,
// message 152).
void reportCurMinMaxBatchOverTime(int seconds, int count);

// The recorder as the core's lifecycle drives it: created by InnerInitCoreHub, started by
// StartService in data-acquisition mode, stopped by StopService, deleted by InnerReleaseAll.
class CCurIdxProc {
public:
    CCurIdxProc();
    // Tests: their own seams, and settings in place of the INI file's.
    explicit CCurIdxProc(CurRecordSeams seams, std::optional<CurRecordSettings> settings = std::nullopt);
    virtual ~CCurIdxProc();  // Stop()
    CCurIdxProc(const CCurIdxProc&) = delete;
    CCurIdxProc& operator=(const CCurIdxProc&) = delete;

    // Stops a recording thread that still runs, then starts a new one (settings, schema,
    // failure reports and the day statistics load start afresh); 1.
    int Start();
    // Stops and joins the recording thread (nothing when none runs); 1.
    int Stop();
    // True while the recording thread runs with a history store whose schema is built from
    // the equipment and YC list.
    bool isEquipYcBound() const { return m_bound.load(); }
    bool setRquipYcBound(bool bound) { return m_bound.exchange(bound); }

private:
    static unsigned CurRecordProc(void* arg);

    CurRecordSeams m_seams;
    std::optional<CurRecordSettings> m_settings;
    std::atomic<bool> m_bound{false};
    CThreadSync<CCurIdxProc> m_sync{this};
    std::thread* m_thread = nullptr;
};
