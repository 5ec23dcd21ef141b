// An in-memory history store for the curve engine's tests: day curves and daily statistics
// kept by local day, handed out through a CCurFetch that records which reads were asked for
// ("cur 1" for one day, "cur N" for a range of N days, "mma N") and keeps what was written.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/time_value.h"
#include "corehub/datarec/day_curve.h"
#include "curfetch/cur_fetch.h"
#include "curve_engine.h"

namespace webface::test {

// Shared state for every MemFetch made from it. Tests fill curves and stats before a run, then
// read calls, written and writes afterwards; fetches keep only a reference, so the store must
// outlive them.
struct MemStore {
    // A Stats with valid set to false ends a MemStats read at that day: next returns false there,
    // and the later days are never delivered.
    struct Stats {
        float avg, min, max;
        bool valid = true;
    };
    std::map<int64_t, std::vector<DayCurvePoint>> curves;  // by the day's 00:00:00
    std::map<int64_t, Stats> stats;
    // One entry per retrieve call, in call order; a three-day curve read followed by a single-day
    // statistics read gives "cur 3", "mma 1".
    std::vector<std::string> calls;
    // Holds only the record of the latest updateCur, replaced on each write; writes counts all of
    // them.
    std::vector<unsigned char> written;
    int writes = 0;

    // Any time within a day maps to the same key, the seconds of that day's 00:00:00, so a lookup
    // at any hour finds the day.
    static int64_t Key(const CTime& t) { return DayStart(t).GetTime(); }
    // operator[] creates an empty curve on first use, so asking for an absent day adds it to
    // curves.
    std::vector<DayCurvePoint>& curve(const CTime& day) { return curves[Key(day)]; }
    // Days from first on, each with a sample every step seconds of value f(day index, second).
    template <class F>
    void fill(const CTime& first, int days, int step, F f)
    {
        // Points are appended, so filling a day twice doubles its samples and the stats cover both
        // fills. With step 3600 a day gets 24 points at seconds 0 to 82800; s = 0 always yields
        // one point, so front() has a value.
        CTime day = DayStart(first);
        for (int d = 0; d < days; ++d, day = DayStartAfter(day, 1)) {
            auto& c = curve(day);
            for (int s = 0; s < 86400; s += step)
                c.push_back({s, f(d, s)});
            double sum = 0;
            float mn = c.front().value, mx = c.front().value;
            for (const auto& p : c) {
                sum += p.value;
                mn = std::min(mn, p.value);
                mx = std::max(mx, p.value);
            }
            // The sum is kept in double and narrowed for the average; earlier stats for the day
            // are overwritten.
            stats[Key(day)] = {static_cast<float>(sum / c.size()), mn, mx};
        }
    }
};

class MemCurves : public CDateCurResultSet {
public:
    MemCurves(std::vector<std::pair<CTime, std::vector<DayCurvePoint>>> days) : m_days(std::move(days)) {}
    // Writes 8 bytes per point and stops at the first point that no longer fits: with size 100, 12
    // points (96 bytes) go out and the rest of the day is dropped. A day without points still
    // returns true with len 0.
    bool next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len) override
    {
        len = 0;
        if (m_at >= m_days.size())
            return false;
        // The cursor moves before the day is handed out, so isLast is already true once the last
        // day has been returned.
        const auto& [d, points] = m_days[m_at++];
        *day = d;
        for (const DayCurvePoint& p : points) {
            if (len + 8 > size)
                break;
            PutDayCurvePoint(buf + len, p);
            len += 8;
        }
        return true;
    }
    bool isLast() override { return m_at >= m_days.size(); }

private:
    std::vector<std::pair<CTime, std::vector<DayCurvePoint>>> m_days;
    size_t m_at = 0;
};

class MemStats : public CDateMinMaxAverageResultSet {
public:
    MemStats(std::vector<std::pair<CTime, MemStore::Stats>> days) : m_days(std::move(days)) {}
    bool next(CTime* day, float& average, float& min, float& max) override
    {
        if (m_at >= m_days.size())
            return false;
        const auto& [d, s] = m_days[m_at++];
        if (!s.valid)
            return false;
        *day = d;
        average = s.avg;
        min = s.min;
        max = s.max;
        return true;
    }
    bool isLast() override { return m_at >= m_days.size(); }

private:
    std::vector<std::pair<CTime, MemStore::Stats>> m_days;
    size_t m_at = 0;
};

class MemFetch : public CCurFetch {
public:
    explicit MemFetch(MemStore& store) : m_store(store) {}
    // The equipment arguments are ignored; the request is logged and answered from the stored
    // curve alone.
    CDateCurResultSet* retrieveCur(CTime* day, unsigned, unsigned, unsigned) override
    {
        m_store.calls.push_back("cur 1");
        return curves(*day, 1);
    }
    CDateCurResultSet* retrieveCur(CTime* start, unsigned days, unsigned, unsigned, unsigned) override
    {
        m_store.calls.push_back("cur " + std::to_string(days));
        return curves(*start, days);
    }
    // Replaces the day's whole curve with the decoded record. A tail shorter than 8 bytes is
    // ignored, so len 20 yields 2 points, and failure is never reported.
    bool updateCur(CTime* day, unsigned, unsigned, unsigned, const unsigned char* record, unsigned len) override
    {
        ++m_store.writes;
        m_store.written.assign(record, record + len);
        auto& c = m_store.curve(*day);
        c.clear();
        for (unsigned i = 0; i + 8 <= len; i += 8)
            c.push_back(GetDayCurvePoint(record + i));
        return true;
    }
    // Forwards to the range overload, so a single-day statistics read is logged as "mma 1".
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc) override
    {
        return retrieveMMA(day, 1, sta, equip, yc);
    }
    CDateMinMaxAverageResultSet* retrieveMMA(CTime* start, unsigned days, unsigned, unsigned, unsigned) override
    {
        m_store.calls.push_back("mma " + std::to_string(days));
        std::vector<std::pair<CTime, MemStore::Stats>> out;
        CTime day = DayStart(*start);
        // Days without stats are skipped, so the result may hold fewer days than asked for; each
        // call allocates a fresh result set with new.
        for (unsigned d = 0; d < days; ++d, day = DayStartAfter(day, 1))
            if (auto it = m_store.stats.find(MemStore::Key(day)); it != m_store.stats.end())
                out.emplace_back(day, it->second);
        return new MemStats(std::move(out));
    }
    bool needEquipClusterMng() override { return false; }
    void setEquipClusterMng(std::shared_ptr<CEquipClusterMng>) override {}

private:
    // Walks the days from the start's midnight, copying each stored curve and skipping absent
    // days; with nothing stored, the first next already returns false.
    MemCurves* curves(const CTime& start, unsigned days)
    {
        std::vector<std::pair<CTime, std::vector<DayCurvePoint>>> out;
        CTime day = DayStart(start);
        for (unsigned d = 0; d < days; ++d, day = DayStartAfter(day, 1))
            if (auto it = m_store.curves.find(MemStore::Key(day)); it != m_store.curves.end())
                out.emplace_back(day, it->second);
        return new MemCurves(std::move(out));
    }
    MemStore& m_store;
};

// The engine reads store while the object lives.
class UseStore {
public:
    explicit UseStore(MemStore& store)
    {
        // Each call of the source builds a new MemFetch, and all of them share the one store
        // captured by reference, so store must outlive this object.
        SetCurFetchSource([&store] { return std::unique_ptr<CCurFetch>(new MemFetch(store)); });
    }
    // Clears the source, so later reads no longer reach the store.
    ~UseStore() { SetCurFetchSource(nullptr); }
};

}  // namespace webface::test
