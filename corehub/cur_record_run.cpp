// The steps of one recording-thread run (cur_record_run.h): slots and samples, the store's
// failure and overload events, the monthly purges, the day statistics at midnight, and the
// sweep that lists missing day curves for the synchronisation queue (syn_cur_rec.cpp).
// Runs on the recording thread. Equipment are visited by index, each under the shared
// equipment lock, which is given back before the next: a configuration reload replaces an
// equipment's curve entries under the exclusive lock, so nothing of an equipment is touched
// without the shared one. Samples are copied under it and written after it is released; the
// day statistics, a few times a day, read and write one equipment's rows while holding it.
#include "corehub/cur_record_run.h"

#include <algorithm>
#include <cstdint>

#include "common/module_frame.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/datarec/history_engine.h"
#include "corehub/equip.h"
#include "corehub/equip_history.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"
#include "corehub/syn_cur_rec.h"
#include "corehub/work_mode.h"

namespace {

constexpr int kStartDelaySeconds = 5;
constexpr int kSyncDelaySeconds = 120;
constexpr int kSyncDays = 3;  // today and the two days before
constexpr int kUnreliableLogs = 10;

// Calls fn(e) for every equipment in registry order, each under the shared equipment lock
// (taken anew for each one); fn returns false to stop.
template <class Fn>
void ForEachEquipByIndex(Fn&& fn)
{
    for (size_t i = 0;; ++i) {
        EquipReadGuard lock;
        if (i >= EquipArray.size() || !fn(EquipArray[i]))
            return;
    }
}

// fn(e) for the equipment at index, under the shared equipment lock; false when there is none.
template <class Fn>
bool AtIndex(uint32_t index, Fn&& fn)
{
    EquipReadGuard lock;
    if (index >= EquipArray.size())
        return false;
    fn(EquipArray[index]);
    return true;
}

uint32_t EquipCount()
{
    EquipReadGuard lock;
    return static_cast<uint32_t>(EquipArray.size());
}

int SecondsBetween(const CTime& from, const CTime& to)
{
    return static_cast<int>((to - from).GetTotalSeconds());
}

}  // namespace

// ---- settings, slots, seams ---------------------------------------------------------------

CurRecordSettings CurRecordSettings::Read()
{
    CurRecordSettings s;
    const int64_t period = getCfgInt("PARAMETER", "CURRECTIME", kDefaultPeriod);
    if (period > 0 && period <= INT32_MAX) {
        s.period = static_cast<int>(period);
    } else {
        log_warn("CURRECTIME=%lld is no recording period, %d s is used", static_cast<long long>(period),
                 kDefaultPeriod);
    }
    s.sampleDays = static_cast<int>(getCfgInt("PARAMETER", "CURDATARECDAYS", 400));
    s.dayMinMax = getCfgBool("PARAMETER", "CURVEDAYMINMAXREC", 0);
    s.minMaxDays = static_cast<int>(getCfgInt("PARAMETER", "CURDAYMINMAXDAYS", 800));
    return s;
}

CTime CurSlotStart(const CTime& now, int period)
{
    period = std::max(period, 1);
    int second = 0;
    if (period < 3600) {
        const int inHour = now.GetMinute() * 60 + now.GetSecond();
        second = now.GetHour() * 3600 + inHour / period * period;
    } else {
        second = SecondOfDay(now) / period * period;
    }
    return CTime(now.GetYear(), now.GetMonth(), now.GetDay(), second / 3600, second % 3600 / 60, second % 60);
}

int CurSyncLower(int period)
{
    return std::max(4, std::min(period / 10, 8));
}

int CurSyncUpper(int period)
{
    return std::max(2, period - std::max(8, std::min(period / 10, 20)));
}

void RaiseRecorderEvent(const std::string& tag, uint8_t level, uint32_t scheme, const std::string& text)
{
    const CMonitorPoint station(uGlbStaNo);
    RaiseCoreEvent(&station, string_format("S%u_%u_%s", uGlbStaNo, GetNextSysEventId(), tag.c_str()), level,
                   scheme, text);
}

CurRecordSeams CurRecordSeams::WithDefaults() const
{
    CurRecordSeams s = *this;
    if (!s.now)
        s.now = [] { return CTime(); };
    if (!s.steady)
        s.steady = [] { return std::chrono::steady_clock::now(); };
    if (!s.dataAcquisition)
        s.dataAcquisition = [] { return GetWorkMode()->BeDataAqu(); };
    if (!s.raise)
        s.raise = RaiseRecorderEvent;
    if (!s.makeManager)
        s.makeManager = [] { return new CCurRecordIntoDBManager(); };
    if (!s.stopRequested)
        s.stopRequested = [] { return false; };
    return s;
}

// ---- the run ------------------------------------------------------------------------------

CCurRecordRun::CCurRecordRun(const CurRecordSettings& settings, const CurRecordSeams& seams, uint32_t& syncIndex)
    : m_settings(settings), m_seams(seams.WithDefaults()), m_syncIndex(syncIndex)
{
}

CCurRecordRun::~CCurRecordRun() = default;

void CCurRecordRun::Begin()
{
    m_sync = CSynCurRec::Create();
    m_start = m_seams.now();
    m_day = m_start.GetDay();
    trace("CurRecordProc enter");

    m_manager.reset(m_seams.makeManager());
    m_bound = m_manager->needSchema();
    if (m_bound) {
        EquipYcList list;
        ForEachEquipByIndex([&list](CEquip* e) {
            std::vector<uint32_t> ycs;
            e->GetCurYCs(ycs);
            for (uint32_t yc : ycs)
                list.emplace_back(e->EquipNo(), yc);
            return true;
        });
        if (!list.empty())
            m_manager->prepareSchema(list);
    }
    m_dayMinMax = m_settings.dayMinMax && m_manager->isDayMinMaxRec();
}

void CCurRecordRun::Tick()
{
    const CTime now = m_seams.now();
    if (SecondsBetween(m_start, now) < kStartDelaySeconds)
        return;
    if (!m_seams.dataAcquisition())
        return;
    const CTime slot = CurSlotStart(now, m_settings.period);
    if (slot.GetTime() == m_lastSlot) {
        SyncStep(now, slot);
        return;
    }
    trace("CurRecordProc On, CurRec enter");
    m_lastSlot = slot.GetTime();
    Record(slot);
    PurgeSamples(now);
    if (m_dayMinMax)
        DayStatistics(now);
}

void CCurRecordRun::End()
{
    trace("CurRecordProc Exiting, DayMinMaxDumping");
    if (m_manager && m_dayMinMax && m_seams.dataAcquisition()) {
        const CTime now = m_seams.now();
        std::unique_ptr<CCurMinMaxIntoDB> rows(m_manager->createCurMinMaxIntoDB());
        ForEachEquipByIndex([&](CEquip* e) {
            e->DumpCurMinMaxIntoDB(now, rows.get());
            return true;
        });
    }
    m_sync.reset();  // replies still on their way find no queue
    m_manager.reset();
    m_bound = false;
    trace("CurRecordProc Exited");
}

bool CCurRecordRun::TestStore(CCurRecordIntoDB* writer)
{
    CCoreHubApp* app = getCoreHubApp();
    if (!writer->test()) {
        if (!m_storeFailed) {
            const std::string text = app->LoadString(150);
            m_seams.raise("CURDBFAIL", 4, 15, text);
            log_error("%s", text.c_str());
        }
        m_storeFailed = true;
        return false;
    }
    if (m_storeFailed) {
        const std::string text = app->LoadString(156);
        m_seams.raise("CURDBFAIL", 2, 15, text);
        log_info("%s", text.c_str());
        m_storeFailed = false;
    }
    return true;
}

void CCurRecordRun::Record(const CTime& slot)
{
    std::unique_ptr<CCurRecordIntoDB> writer(m_manager->createCurRecordIntoDB());
    if (!writer || !TestStore(writer.get()))
        return;
    trace("CurRecordProc On, CurRec begin");
    const auto began = m_seams.steady();
    struct Sample {
        uint32_t sta, equip, yc;
        float value;
    };
    std::vector<Sample> samples;
    int success = 0, fail = 0, unreliable = 0;
    std::vector<uint32_t> ycs;
    std::vector<float> values;
    // The values of the slot, taken together; written once no lock is held.
    ForEachEquipByIndex([&](CEquip* e) {
        if (Stopping())
            return false;
        if (e->GetCurYCValues(ycs, values)) {
            for (size_t i = 0; i < ycs.size(); ++i)
                samples.push_back({e->StaNo(), e->EquipNo(), ycs[i], values[i]});
        } else if (e->GetCurCount() > 0 && ++unreliable <= kUnreliableLogs) {
            log_info("%s", getCoreHubApp()->Format(153, e->EquipNm().c_str()).c_str());
        }
        return true;
    });
    CTime at(slot);
    for (const Sample& s : samples) {
        if (Stopping())
            break;
        if (writer->CurRecordIntoDB(&at, s.sta, s.equip, s.yc, s.value))
            ++success;
        else
            ++fail;
    }
    writer.reset();  // the last batch is committed as part of the pass
    const int used = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(m_seams.steady() - began).count());
    if (used * 10 >= m_settings.period * 8 && !m_overloadReported) {
        m_overloadReported = true;
        m_seams.raise("CURREC", 4, 3, getCoreHubApp()->Format(149, m_settings.period, used));
    }
    log_info("CurRec finish. success=%d, fail=%d, unreliable=%d, seconds=%d", success, fail, unreliable, used);
}

void CCurRecordRun::PurgeSamples(const CTime& now)
{
    if (now.GetMonth() == m_sampleMonth)
        return;
    std::unique_ptr<CCurRecordIntoDB> writer(m_manager->createCurRecordIntoDB());
    if (!writer || !writer->test())
        return;  // tried again at the next slot
    CTime cut = now - CTimeSpan(m_settings.sampleDays, 0, 0, 0);
    writer->clearPrevData(cut);
    m_sampleMonth = now.GetMonth();
}

void CCurRecordRun::DayStatistics(const CTime& now)
{
    if (now.GetDay() != m_day) {
        trace("CurRecordProc On, MinMaxRec begin");
        std::unique_ptr<CCurMinMaxIntoDB> rows(m_manager->createCurMinMaxIntoDB());
        if (rows) {
            const CTime yesterday = now - CTimeSpan(1, 0, 0, 0);
            ForEachEquipByIndex([&](CEquip* e) {
                e->DumpCurMinMaxIntoDB(yesterday, rows.get());
                return true;
            });
        }
        m_day = now.GetDay();
        trace("CurRecordProc On, MinMaxRec finish");
    }
    if (!m_minMaxLoaded) {
        // After a start in the middle of a day the statistics begin with what is stored.
        trace("CurRecordProc On, LoadMinMax begin");
        std::unique_ptr<CCurRecordIntoDB> curves(m_manager->createCurRecordIntoDB());
        if (curves && curves->test()) {
            ForEachEquipByIndex([&](CEquip* e) {
                if (e->StatusReliable())
                    e->CurMinMaxCalculate(now, curves.get());
                return true;
            });
            m_minMaxLoaded = true;
        }
        trace("CurRecordProc On, LoadMinMax finish");
    }
    ForEachEquipByIndex([&](CEquip* e) {
        e->CurMinMaxCalculate(now);  // an unreliable equipment only drops yesterday's values
        return true;
    });
    if (now.GetMonth() != m_minMaxMonth) {
        std::unique_ptr<CCurMinMaxIntoDB> rows(m_manager->createCurMinMaxIntoDB());
        if (rows) {
            CTime cut = now - CTimeSpan(m_settings.minMaxDays, 0, 0, 0);
            rows->clearPrevData(cut);
            m_minMaxMonth = now.GetMonth();
        }
    }
}

// ---- synchronisation step -----------------------------------------------------------------

void CCurRecordRun::SyncStep(const CTime& now, const CTime& slot)
{
    if (SecondsBetween(m_start, now) < kSyncDelaySeconds)
        return;
    // The first equipment from the saved index on whose driver keeps history.
    for (;;) {
        bool capable = false;
        if (!AtIndex(m_syncIndex, [&capable](CEquip* e) { capable = e->BeCurRecSynchredible(); })) {
            if (m_syncIndex >= EquipCount())
                m_syncIndex = 0;
            return;
        }
        if (capable)
            break;
        ++m_syncIndex;
    }
    const int period = m_settings.period;
    const int offset = SecondsBetween(slot, now);
    if (offset < CurSyncLower(period) || offset > CurSyncUpper(period))
        return;
    // The stored curves change with a new slot: a sweep that found nothing to fetch, or a
    // round that could not store what it fetched, is not followed by a sweep within its slot.
    if (!m_sync->sealed() && slot.GetTime() == m_quietSlot)
        return;
    std::unique_ptr<CCurRecordIntoDB> curves(m_manager->createCurRecordIntoDB());
    if (!curves || !curves->test())
        return;

    if (m_sync->sealed()) {
        if (m_sync->empty()) {
            m_sync->reset();
        } else {
            std::unique_ptr<CCurMinMaxIntoDB> rows(m_manager->createCurMinMaxIntoDB());
            m_sync->proc(period, m_dayMinMax, curves.get(), rows.get(), now, m_seams.steady());
            // Curves fetched and not stored are asked for again, but not within this slot: a
            // store that refuses writes would have the station asked round after round.
            if (m_sync->unstored())
                m_quietSlot = slot.GetTime();
        }
    } else {
        CollectMissing(now, slot, curves.get());
    }
    if (m_syncIndex >= EquipCount()) {
        if (!m_sync->sealed()) {
            if (!m_sync->empty())
                m_sync->seal();
            else
                m_quietSlot = slot.GetTime();
        }
        m_syncIndex = 0;
    }
}

void CCurRecordRun::CollectMissing(const CTime& now, const CTime& slot, CCurRecordIntoDB* curves)
{
    const int period = m_settings.period;
    for (;;) {
        bool wanted = false;
        uint32_t sta = 0, equip = 0, losses = 0;
        std::vector<uint32_t> ycs;
        if (!AtIndex(m_syncIndex, [&](CEquip* e) {
                // Read first: a loss from here on, whenever the requests go out, keeps this
                // round from marking the equipment (a later sweep of the round keeps this count).
                losses = e->CurRecLosses();
                wanted = e->StatusReliable() && e->BeCurRecSynchredible() && !e->BeCurRecSynchred();
                sta = e->StaNo();
                equip = e->EquipNo();
                if (wanted)
                    e->GetCurYCs(ycs);
            }))
            return;
        ++m_syncIndex;
        if (Stopping())
            return;
        if (wanted) {
            // The stored curves are read with the numbers alone, no lock held.
            trace("CurRecordProc On, CurSyn EquipNo=%d, CurCount=%d, Days=%d, Go", static_cast<int>(equip),
                  static_cast<int>(ycs.size()), kSyncDays);
            for (uint32_t yc : ycs) {
                for (int back = kSyncDays - 1; back >= 0 && !Stopping(); --back) {
                    const CTime day = now - CTimeSpan(back, 0, 0, 0);
                    if (BeCurRecordIntegrity(day, sta, equip, yc, period, curves, now) == 0)
                        m_sync->addCur(sta, equip, yc, day, losses);
                }
            }
            trace("CurRecordProc On, CurSyn EquipNo=%d, CurCount=%d, Days=%d, OK", static_cast<int>(equip),
                  static_cast<int>(ycs.size()), kSyncDays);
        }
        if (SecondsBetween(slot, m_seams.now()) >= CurSyncUpper(period))
            return;
    }
}
