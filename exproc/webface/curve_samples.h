// What the curve engine's passes share (curve_engine.cpp, curve_passes.cpp): the samples of
// day-curve result sets in time order, whole days at a time, with stored seconds outside the
// day reported (message 123) and clamped; and the writer of result points into the shared
// buffer with its point limit. Used under the session lock like the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/time_value.h"
#include "curfetch/cur_fetch.h"
#include "curve_engine.h"

namespace webface {

class CurveSamples {
public:
    // Takes rs (may be null: no samples). Times are seconds from base.
    CurveSamples(CDateCurResultSet* rs, const CTime& base);
    // The next sample; false when no day is left.
    bool next(int64_t& t, float& v);
    // Offset from base of the day of the last sample, and its second of the day.
    int64_t dayOffset() const { return m_dayOffset; }
    int second() const { return m_second; }
    const CTime& day() const { return m_day; }
    // Every sample of the next day with samples (seconds of the day, as stored and clamped);
    // false when no day is left.
    bool nextDay(std::vector<std::pair<int, float>>& day);

private:
    bool fill();

    std::unique_ptr<CDateCurResultSet> m_rs;
    CTime m_base;
    CTime m_day;
    std::vector<unsigned char> m_buf;
    unsigned m_points = 0;
    unsigned m_pos = 0;
    int64_t m_dayOffset = 0;
    int m_second = 0;
};

// Points into rec's buffer: two slots a point, four for type 5; full at the engine's limit.
class CurveOut {
public:
    explicit CurveOut(HistoryCurSeri& rec);
    bool full() const { return m_rec.count >= m_limit; }
    // One point at t: v for types 0-4, the three for type 5.
    void put(int64_t t, float v, float avg = 0, float max = 0, float min = 0);
    // The point of a slot for the record's type: 0 and 4 value, 1 avg, 2 max, 3 min, 5 all.
    void putTyped(int64_t t, float value, float avg, float max, float min);

private:
    HistoryCurSeri& m_rec;
    unsigned m_limit;
};

// Aggregation of a step curve into one slot: min, max, time-weighted sum and the difference
// base.
struct CurveSlot {
    int64_t start = 0;
    double sum = 0;
    float max = 0;
    float min = 0;
    float base = 0;
    void open(int64_t at, float v)
    {
        start = at;
        sum = 0;
        max = min = base = v;
    }
    void fold(int64_t dt, float v)
    {
        sum += static_cast<double>(dt) * v;
        max = v > max ? v : max;
        min = v < min ? v : min;
    }
    // Writes the slot for type (1-5) closed at time end, last value last.
    void write(CurveOut& out, int64_t end, float last) const;
};

}  // namespace webface
