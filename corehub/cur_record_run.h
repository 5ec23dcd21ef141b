// One run of the current-value recording thread, as steps a test can drive without the thread:
// Begin (settings, engine manager, schema), Tick (one 100 ms pass: a new slot records every
// curve point, purges old history and keeps the day statistics; between slots the history
// synchronisation step), End (today's statistics so far). The thread, Start and Stop are
// CCurIdxProc (cur_idx_proc.h); the synchronisation queue is syn_cur_rec.h.
// A run belongs to the recording thread. It reaches the equipment only through the registry's
// access references and the equipment's own locks; it holds no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/time_value.h"

class CCurMinMaxIntoDB;
class CCurRecordIntoDB;
class CCurRecordIntoDBManager;
class CEquip;
class CSynCurRec;

// [PARAMETER] settings of recording, read each time the thread starts.
struct CurRecordSettings {
    static constexpr int kDefaultPeriod = 600;
    int period = kDefaultPeriod;  // CURRECTIME, seconds (always above 0)
    int sampleDays = 400;         // CURDATARECDAYS
    bool dayMinMax = false;       // CURVEDAYMINMAXREC
    int minMaxDays = 800;         // CURDAYMINMAXDAYS

    // From the INI file; a period of 0 or below keeps the default (and says so).
    static CurRecordSettings Read();
};

// What a run takes from outside. Empty members get the real thing: the system and steady
// clocks, the work mode's data-acquisition bit, the core's system events of the station,
// the engine manager of [PARAMETER] DATABASE, and "never stop".
struct CurRecordSeams {
    std::function<CTime()> now;
    std::function<std::chrono::steady_clock::time_point()> steady;
    std::function<bool()> dataAcquisition;
    // A system event of the station: identify "S<station>_<running number>_<tag>".
    std::function<void(const std::string& tag, uint8_t level, uint32_t scheme, const std::string& text)> raise;
    std::function<CCurRecordIntoDBManager*()> makeManager;
    std::function<bool()> stopRequested;

    CurRecordSeams WithDefaults() const;
};

// The start of the recording slot that holds now. Periods below an hour divide each hour
// (the last slot of an hour may be shorter, so every hour starts a slot); periods of an hour
// or more divide the day from midnight, so hourly recording goes on hour after hour.
CTime CurSlotStart(const CTime& now, int period);
// The part of a slot (seconds after its start) in which synchronisation may work.
int CurSyncLower(int period);
int CurSyncUpper(int period);

// The station's system event through the router (the default of CurRecordSeams::raise).
void RaiseRecorderEvent(const std::string& tag, uint8_t level, uint32_t scheme, const std::string& text);

class CCurRecordRun {
public:
    // syncIndex: the equipment index of the synchronisation sweep, kept by the caller across
    // runs so that a sweep goes on where the previous run stopped.
    CCurRecordRun(const CurRecordSettings& settings, const CurRecordSeams& seams, uint32_t& syncIndex);
    ~CCurRecordRun();
    CCurRecordRun(const CCurRecordRun&) = delete;
    CCurRecordRun& operator=(const CCurRecordRun&) = delete;

    void Begin();
    void Tick();
    void End();

    // Whether the store's schema was built from the equipment and YC list.
    bool bound() const { return m_bound; }
    bool dayMinMax() const { return m_dayMinMax; }
    const std::shared_ptr<CSynCurRec>& queue() const { return m_sync; }

private:
    void Record(const CTime& slot);
    bool TestStore(CCurRecordIntoDB* writer);
    void PurgeSamples(const CTime& now);
    void DayStatistics(const CTime& now);
    void SyncStep(const CTime& now, const CTime& slot);
    void CollectMissing(const CTime& now, const CTime& slot, CCurRecordIntoDB* writer);
    bool Stopping() const { return m_seams.stopRequested(); }

    const CurRecordSettings m_settings;
    const CurRecordSeams m_seams;
    uint32_t& m_syncIndex;
    std::unique_ptr<CCurRecordIntoDBManager> m_manager;
    std::shared_ptr<CSynCurRec> m_sync;
    CTime m_start;
    int64_t m_lastSlot = -1;  // start of the last recorded slot, seconds since the epoch
    int64_t m_quietSlot = -1; // start of the slot not to sweep again: nothing found, or not stored
    int m_sampleMonth = 0;    // month of the last sample purge
    int m_minMaxMonth = 0;    // month of the last statistics purge
    int m_day = 0;            // day of the month the statistics belong to
    bool m_bound = false;
    bool m_dayMinMax = false;
    bool m_storeFailed = false;
    bool m_overloadReported = false;
    bool m_minMaxLoaded = false;
};
