// The curve engine's aggregation passes (curve_engine.h): GetData over day-curve samples on a
// grid of the interval, GetDataDay over daily statistics, and the monthly forms of both. The
// sample walk, the result writer and the slot arithmetic are curve_samples.h's.
#include <memory>

#include "corehub/datarec/day_curve.h"
#include "curfetch/cur_fetch.h"
#include "curve_engine.h"
#include "curve_samples.h"

namespace webface {

namespace {

// The window of a pass in seconds from the day base.
struct Window {
    CTime base;
    int64_t offset = 0;  // of begin
    int64_t start = 0;   // offset rounded down to the interval
    int64_t end = 0;     // offset + span rounded to the nearest multiple of the interval
};

Window WindowOf(const HistoryCurSeri& rec, int interval)
{
    Window w;
    w.base = DayStart(rec.begin);
    w.offset = (rec.begin - w.base).GetTotalSeconds();
    w.start = w.offset - w.offset % interval;
    const int64_t raw = w.offset + rec.span;
    w.end = raw / interval * interval + (2 * (raw % interval) >= interval ? interval : 0);
    return w;
}

int MonthKey(const CTime& t)
{
    return t.GetYear() * 12 + t.GetMonth();
}

// Days of daily statistics to fetch for a window end.
unsigned StatisticDays(int64_t end)
{
    return end > 86400 ? static_cast<unsigned>(end / 86400 + (end % 86400 >= 43200 ? 1 : 0)) : 1;
}

// Daily rows grouped into slots: a slot holds the rows of one slot key (a grid slot of the
// interval, or a calendar month); each row stands for its whole day.
class DailySlots {
public:
    explicit DailySlots(HistoryCurSeri& rec) : m_out(rec) {}

    void add(long key, int64_t stamp, float avg, float min, float max)
    {
        if (m_open && key != m_key)
            flush();
        if (!m_open) {
            m_open = true;
            m_key = key;
            m_stamp = stamp;
            m_first = avg;
            m_sum = 0;
            m_days = 0;
            m_min = min;
            m_max = max;
        }
        m_sum += avg;
        ++m_days;
        m_min = min < m_min ? min : m_min;
        m_max = max > m_max ? max : m_max;
    }
    void flush()
    {
        if (!m_open)
            return;
        m_open = false;
        m_out.putTyped(m_stamp, m_first, static_cast<float>(m_sum / m_days), m_max, m_min);
    }
    bool full() const { return m_out.full(); }

private:
    CurveOut m_out;
    bool m_open = false;
    long m_key = 0;
    int64_t m_stamp = 0;
    float m_first = 0;
    double m_sum = 0;
    long m_days = 0;
    float m_min = 0;
    float m_max = 0;
};

// The daily rows of the window, each with the key of its slot.
template <class KeyFn>
unsigned DailyPass(HistoryCurSeri& rec, int interval, KeyFn key)
{
    rec.buffer = CCurveDataBuf::GetDataBuf();
    rec.count = 0;
    if (rec.span <= 0 || rec.type == 4 || rec.type < 0 || rec.type > 5)
        return 0;
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return 0;
    const Window w = WindowOf(rec, interval);
    CTime first = w.base;
    std::unique_ptr<CDateMinMaxAverageResultSet> rs(
        fetch->retrieveMMA(&first, StatisticDays(w.end), rec.sta_n, rec.equip_no, rec.yc_no));
    if (!rs)
        return 0;
    DailySlots slots(rec);
    CTime day;
    float avg = 0, min = 0, max = 0;
    while (!slots.full() && !rs->isLast()) {
        if (!rs->next(&day, avg, min, max)) {
            if (rs->isLast())
                break;
            continue;  // a row without its three values
        }
        const CTime dayStart = DayStart(day);
        const int64_t stamp = (dayStart - w.base).GetTotalSeconds();
        slots.add(key(w, stamp, dayStart), stamp, avg, min, max);
    }
    slots.flush();
    return rec.count;
}

// Step-curve aggregation of day-curve samples into slots. closes(slot start, t, day of t)
// says whether a sample closes the open slot; stop(t) whether the pass ends after a close.
template <class Closes, class Stop>
unsigned SamplePass(HistoryCurSeri& rec, CurveSamples& samples, int64_t start, int64_t firstSlot, Closes closes,
                    Stop stop, int interval)
{
    CurveOut out(rec);
    CurveSlot slot;
    bool opened = false;
    bool exhausted = false;
    int64_t prevT = 0;
    float prevV = 0;
    int64_t t = 0;
    float v = 0;
    while (!out.full()) {
        if (!samples.next(t, v)) {
            exhausted = true;
            break;
        }
        if (t < start)
            continue;
        if (!opened) {
            slot.open(firstSlot >= 0 ? start + (t - start) / firstSlot * firstSlot : t, v);
            opened = true;
        } else {
            slot.fold(t - prevT, prevV);
            if (closes(slot.start, t, samples.day())) {
                slot.write(out, t, v);
                slot.open(t, v);
                if (stop(t)) {
                    prevT = t;
                    break;
                }
            }
        }
        prevT = t;
        prevV = v;
    }
    if (exhausted && opened && prevT > slot.start &&
        (rec.type != 4 || interval <= 0 || prevT - slot.start < interval))
        slot.write(out, prevT, prevV);
    return rec.count;
}

}  // namespace

unsigned GetData(HistoryCurSeri* rec)
{
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    if (rec->span <= 0 || rec->interval < 0 || rec->type < 0 || rec->type > 5)
        return 0;
    const int interval = CurveInterval(rec->span, rec->interval);
    const Window w = WindowOf(*rec, interval);
    unsigned days = w.end > 86400 ? static_cast<unsigned>(w.end / 86400 + (2 * (w.end % 86400) >= interval ? 1 : 0))
                                  : 1;
    if (rec->type == 4)
        ++days;
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return 0;
    CTime first = w.base;
    CurveSamples samples(fetch->retrieveCur(&first, days, rec->sta_n, rec->equip_no, rec->yc_no), w.base);
    if (rec->type == 0) {
        CurveOut out(*rec);
        bool opened = false;
        int64_t ref = 0;
        int64_t t = 0;
        float v = 0;
        while (!out.full() && samples.next(t, v)) {
            if (t < w.start)
                continue;
            if (!opened) {
                ref = w.start + (t - w.start) / interval * interval;
                opened = true;
                out.put(t, v);
                continue;
            }
            if (t > w.end)
                break;
            if (t > ref && (t - ref) % interval == 0) {
                out.put(t, v);
                ref = t;
            }
        }
        return rec->count;
    }
    return SamplePass(
        *rec, samples, w.start, interval,
        [interval](int64_t slotStart, int64_t t, const CTime&) {
            return t > slotStart && (t - slotStart) % interval == 0;
        },
        [&w](int64_t t) { return t > w.end; }, interval);
}

unsigned GetDataDay(HistoryCurSeri* rec)
{
    const int interval = rec->interval >= 86400 ? rec->interval - rec->interval % 86400 : 86400;
    return DailyPass(*rec, interval, [interval](const Window& w, int64_t stamp, const CTime&) {
        const int64_t from = stamp - w.start;
        return static_cast<long>(from >= 0 ? from / interval : (from - interval + 1) / interval);
    });
}

unsigned GetDataDayMonthInterval(HistoryCurSeri* rec)
{
    return DailyPass(*rec, 86400,
                     [](const Window&, int64_t, const CTime& dayStart) { return static_cast<long>(MonthKey(dayStart)); });
}

unsigned GetDataMonthInterval(HistoryCurSeri* rec)
{
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    if (rec->span <= 0 || rec->type < 0 || rec->type > 5)
        return 0;
    const CTime base = DayStart(rec->begin);
    const int64_t offset = (rec->begin - base).GetTotalSeconds();
    const int64_t end = offset + rec->span;
    unsigned days = static_cast<unsigned>((end + 86399) / 86400);
    if (rec->type == 4)
        ++days;
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return 0;
    CTime first = base;
    CurveSamples samples(fetch->retrieveCur(&first, days, rec->sta_n, rec->equip_no, rec->yc_no), base);
    int slotMonth = 0;
    auto newMonth = [&slotMonth](const CTime& day) {
        const int month = MonthKey(day);
        if (month == slotMonth)
            return false;
        slotMonth = month;
        return true;
    };
    if (rec->type == 0) {
        CurveOut out(*rec);
        int64_t t = 0;
        float v = 0;
        while (!out.full() && samples.next(t, v))
            if (t >= offset && t <= end && newMonth(samples.day()))
                out.put(t, v);
        return rec->count;
    }
    // A slot holds the samples of the month of the sample that opened it.
    auto closes = [&base](int64_t slotStart, int64_t, const CTime& day) {
        return MonthKey(base + CTimeSpan(slotStart)) != MonthKey(day);
    };
    const bool difference = rec->type == 4;
    return SamplePass(
        *rec, samples, offset, -1, closes, [difference, end](int64_t t) { return difference && t > end; }, 0);
}

}  // namespace webface
