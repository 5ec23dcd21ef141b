// The curve engine's shared buffer, fetcher source, interval rules, method choice, the raw
// day, values at times of day and the correction of a sample (curve_engine.h). The passes
// that aggregate samples and daily rows are in curve_passes.cpp.
#include "curve_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/module_frame.h"
#include "corehub/datarec/day_curve.h"
#include "curfetch/cur_fetch.h"
#include "curve_samples.h"
#include "real_time_mng.h"

namespace webface {

namespace {

// Function-local static made on first call and shared by SetCurFetchSource and OpenCurFetch; while
// it holds an empty function, the default fetcher is built.
CurFetchSource& Source()
{
    static CurFetchSource source;
    return source;
}

// The first divisor above n and its predecessor: the nearer by ratio, the smaller on a tie.
int Submultiple(int n, const int* divisors, size_t count)
{
    // Expects ascending divisors, at least one; n at or above the last is capped there, and n of
    // zero or less gives 1.
    const int top = divisors[count - 1];
    if (n >= top)
        return top;
    if (n <= 0)
        return 1;
    // An exact divisor is kept; otherwise the straddling pair is compared by ratio: n = 7 in the
    // table of 60 gives 6 (7/6 ≈ 1.17 against 10/7 ≈ 1.43), while n = 8 gives 10 (10/8 = 1.25
    // against 8/6 ≈ 1.33).
    for (size_t k = 1; k < count; ++k) {
        if (divisors[k - 1] == n)
            return n;
        if (divisors[k] > n) {
            const double c = divisors[k - 1];
            const double b = divisors[k];
            return n / c < b / n ? divisors[k - 1] : divisors[k];
        }
    }
    return top;
}

}  // namespace

// Holds kFloats (0x40000) floats, left uninitialised; writers stop at CurveOut's point limit and
// give the point count in the record.
float* CCurveDataBuf::GetDataBuf()
{
    // Freed with the module, so a plug-in loaded again takes no second megabyte.
    static const std::unique_ptr<float[]> buffer(new float[kFloats]);
    return buffer.get();
}

// A point is 2 floats wide, 4 for type 5, so point 3 of type 5 starts at float 12; the time lies
// as int32 bits in the first float and is copied out, not converted.
int32_t CurvePointTime(const HistoryCurSeri& rec, unsigned i)
{
    int32_t t = 0;
    std::memcpy(&t, rec.buffer + (rec.type == 5 ? 4 : 2) * i, sizeof t);
    return t;
}

float CurvePointValue(const HistoryCurSeri& rec, unsigned i, unsigned slot)
{
    return rec.buffer[(rec.type == 5 ? 4 : 2) * i + 1 + slot];
}

void SetCurFetchSource(CurFetchSource source)
{
    Source() = std::move(source);
}

std::unique_ptr<CCurFetch> OpenCurFetch()
{
    if (Source())
        return Source()();
    CCurFetchManager manager;
    std::unique_ptr<CCurFetch> fetch(manager.createFetch());
    // The fetcher keeps what it needs of the manager's store (its pool) for itself.
    if (fetch && fetch->needEquipClusterMng())
        fetch->setEquipClusterMng(getEquipClusterMng());
    return fetch;
}

int RecordingPeriod()
{
    static const int period = static_cast<int>(getCfgInt("PARAMETER", "CURRECTIME", 600));
    return period;
}

int GetSuitableSubmultiple60(int n)
{
    static const int divisors[] = {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30, 60};
    return Submultiple(n, divisors, std::size(divisors));
}

int GetSuitableSubmultiple24(int n)
{
    static const int divisors[] = {1, 2, 3, 4, 6, 8, 12, 24};
    return Submultiple(n, divisors, std::size(divisors));
}

// Automatic intervals aim at about 120 points: span 1800 s gives 15 s, 43200 s gives 360 s, 864000
// s gives 7200 s, and 20 days or more give one day; under 120 s, span / 120 = 0 becomes 1 s.
int CurveInterval(int span, int interval)
{
    if (interval == 0) {
        if (span < 3600)
            interval = GetSuitableSubmultiple60(span / 120);
        else if (span < 86400)
            interval = GetSuitableSubmultiple60(span / 7200) * 60;
        else if (span < 1728000)
            interval = GetSuitableSubmultiple24(span / 432000) * 3600;
        else
            interval = 86400;
    }
    if (interval >= 86400)
        return interval - interval % 86400;
    // An interval that does not divide a day is snapped at its own scale: 7 s to 6 s, 420 s to 360
    // s, 18000 s (5 h) to 21600 s since 6/5 beats 5/4; 90 s divides 86400 and stays.
    if (86400 % interval != 0) {
        if (interval < 60)
            interval = GetSuitableSubmultiple60(interval);
        else if (interval < 3600)
            interval = GetSuitableSubmultiple60(interval / 60) * 60;
        else
            interval = GetSuitableSubmultiple24(interval / 3600) * 3600;
    }
    return interval;
}

unsigned PromptCurve(HistoryCurSeri* rec)
{
    if (rec == nullptr)
        return 0;
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    if (rec->span <= 0 || rec->interval < 0 || rec->type < 0 || rec->type > 5)
        return 0;
    // A one-day sample request whose interval is at most the recording period gets the stored day
    // as it is.
    if (rec->span == 86400 && rec->interval <= RecordingPeriod() && rec->type == 0)
        return GetSimpleData(rec) > 0 ? 1 : 0;
    // Daily statistics serve intervals of a day or more, or automatic windows of 30 days (2592000
    // s) or more, except for differences; when they give nothing, GetData works from the day
    // curves.
    if (rec->type != 4 && (rec->interval >= 86400 || (rec->interval == 0 && rec->span > 2591999)) &&
        GetDataDay(rec) > 0)
        return 1;
    return GetData(rec) > 0 ? 1 : 0;
}

unsigned PromptCurveMonthInterval(HistoryCurSeri* rec)
{
    if (rec == nullptr)
        return 0;
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    if (rec->span <= 0 || rec->type < 0 || rec->type > 5)
        return 0;
    if (rec->type != 4 && GetDataDayMonthInterval(rec) > 0)
        return 1;
    return GetDataMonthInterval(rec) > 0 ? 1 : 0;
}

unsigned GetSimpleData(HistoryCurSeri* rec)
{
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return 0;
    // The first day with samples from begin's day on is returned whole: begin's time of day and
    // the span are not applied.
    CTime day = DayStart(rec->begin);
    CurveSamples samples(fetch->retrieveCur(&day, rec->sta_n, rec->equip_no, rec->yc_no), day);
    CurveOut out(*rec);
    std::vector<std::pair<int, float>> points;
    if (samples.nextDay(points))
        for (const auto& [second, value] : points) {
            if (out.full())
                break;
            out.put(second, value);
        }
    return rec->count;
}

unsigned GetDataAtTimes(HistoryCurSeri* rec, const std::vector<int>& times)
{
    rec->buffer = CCurveDataBuf::GetDataBuf();
    rec->count = 0;
    if (rec->span <= 0)
        return 0;
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return 0;
    const CTime base = DayStart(rec->begin);
    const int64_t offset = (rec->begin - base).GetTotalSeconds();
    const int64_t step = std::max<int64_t>(1, rec->interval / 86400);
    const int64_t days = (offset + rec->span + 86399) / 86400;
    CTime first = base;
    CurveSamples samples(fetch->retrieveCur(&first, static_cast<unsigned>(days), rec->sta_n, rec->equip_no,
                                            rec->yc_no),
                         base);
    CurveOut out(*rec);
    std::vector<std::pair<int, float>> points;
    while (!out.full() && samples.nextDay(points)) {
        // Whole days from the base, rounded so that a daylight-saving hour does not count.
        const int64_t dayOffset = samples.dayOffset();
        // After a clock change a day may begin 82800 s from the base, and (82800 + 43200) / 86400
        // still gives day 1.
        const int64_t dayIndex = (dayOffset + 43200) / 86400;
        if (dayIndex % step != 0)
            continue;
        size_t next = 0;
        for (const auto& [second, value] : points) {
            if (out.full() || (!times.empty() && next >= times.size()))
                break;
            if (times.empty()) {
                out.put(dayOffset + second, value);
                break;
            }
            // Each time takes the first sample at or after it, then every time up to that sample
            // is consumed: times 0, 3600, 7200 with samples at 0 and 8000 give two points, 8000
            // covering both later times.
            if (second < times[next])
                continue;
            out.put(dayOffset + second, value);
            while (next < times.size() && times[next] <= second)
                ++next;
        }
    }
    return rec->count;
}

bool UpdateCurve(unsigned sta, unsigned equip, unsigned yc, const CTime& time, float value)
{
    std::unique_ptr<CCurFetch> fetch = OpenCurFetch();
    if (!fetch)
        return false;
    CTime day = DayStart(time);
    std::vector<unsigned char> curve(kDayCurveMaxBytes);
    unsigned len = 0;
    {
        std::unique_ptr<CDateCurResultSet> rs(fetch->retrieveCur(&day, sta, equip, yc));
        CTime found;
        if (!rs || !rs->next(&found, curve.data(), curve.size(), len))
            return false;
    }
    // A length that is not a whole number of points counts as an empty day, which ends in false.
    const unsigned points = len % kDayCurvePointBytes == 0 ? len / kDayCurvePointBytes : 0;
    const int s = SecondOfDay(time);
    std::vector<unsigned char> edited((points + 1) * kDayCurvePointBytes);
    unsigned out = 0;
    bool changed = false;
    bool placed = false;
    // Copies the day with the sample at s replaced, or inserted before the first later point: 0,
    // 600, 1200 with s = 900 become 0, 600, 900, 1200. With no stored point at or after s, or with
    // an unchanged value, nothing is written and false is returned.
    for (unsigned i = 0; i < points; ++i) {
        DayCurvePoint p = GetDayCurvePoint(curve.data() + i * kDayCurvePointBytes);
        if (!placed && p.second == s) {
            changed = p.value != value;
            p.value = value;
            placed = true;
        } else if (!placed && p.second > s) {
            PutDayCurvePoint(edited.data() + out++ * kDayCurvePointBytes, {s, value});
            changed = true;
            placed = true;
        }
        PutDayCurvePoint(edited.data() + out++ * kDayCurvePointBytes, p);
    }
    if (!changed)
        return false;
    return fetch->updateCur(&day, sta, equip, yc, edited.data(), out * kDayCurvePointBytes);
}

}  // namespace webface
