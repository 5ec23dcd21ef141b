// The curve engine: turns the recorded history of one analog point into the series a web
// client draws: raw samples of a day, or per-interval sample, average, maximum, minimum,
// difference, or average with maximum and minimum, over any window; monthly values; values at
// given times of day; and the correction of one recorded sample. It reads through the curve
// fetchers (curfetch/cur_fetch.h): day curves, or daily statistics where that is cheaper.
// Results go to one process-wide buffer; the callers (history_requests.cpp) hold the session
// lock, which keeps requests apart. The aggregation passes are in curve_passes.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/time_value.h"

namespace webface {

class CCurFetch;

struct HistoryCurSeri {
    uint32_t sta_n = 0;
    uint32_t equip_no = 0;
    uint32_t yc_no = 0;
    CTime begin;           // window start
    int32_t span = 0;      // window length in seconds
    int32_t interval = 0;  // seconds between result points; 0: automatic
    int32_t type = 0;      // 0 sample, 1 average, 2 maximum, 3 minimum, 4 difference, 5 average+max+min
    uint32_t count = 0;    // out: result points
    float* buffer = nullptr;  // out: the shared result buffer
};

// Result layout: types 0-4 two 4-byte slots a point (int32 time in the slot's bits, value),
// type 5 four (time, average, maximum, minimum). Times are seconds from 00:00:00 local time of
// the begin day, except for the raw day, which gives the stored seconds of the day.
class CCurveDataBuf {
public:
    static constexpr unsigned kFloats = 0x40000;
    static constexpr unsigned m_uBufPoints = 0x8000;
    // The shared buffer, allocated on first use and kept.
    static float* GetDataBuf();
    static unsigned GetBufSize() { return m_uBufPoints; }
};

// The point i of a result: its time and its first value (type 5: average).
int32_t CurvePointTime(const HistoryCurSeri& rec, unsigned i);
float CurvePointValue(const HistoryCurSeri& rec, unsigned i, unsigned slot = 0);

// Where the engine gets its fetcher: by default a new CCurFetchManager's, handed the live
// model's cluster list when it asks for one. Tests put a fetcher of their own (an empty
// function restores the default).
using CurFetchSource = std::function<std::unique_ptr<CCurFetch>()>;
void SetCurFetchSource(CurFetchSource source);
std::unique_ptr<CCurFetch> OpenCurFetch();

// [PARAMETER] CURRECTIME (default 600 s), read once per process.
int RecordingPeriod();

// Entry points: the number of result points (0: nothing), except where stated.
unsigned PromptCurve(HistoryCurSeri* rec);                // 1 or 0
unsigned PromptCurveMonthInterval(HistoryCurSeri* rec);   // 1 or 0
unsigned GetSimpleData(HistoryCurSeri* rec);
unsigned GetDataDay(HistoryCurSeri* rec);
unsigned GetData(HistoryCurSeri* rec);
unsigned GetDataDayMonthInterval(HistoryCurSeri* rec);
unsigned GetDataMonthInterval(HistoryCurSeri* rec);
// Values at the given seconds of the day (ascending).
unsigned GetDataAtTimes(HistoryCurSeri* rec, const std::vector<int>& times);
// Sets the sample at the second of time in that day's curve; false when nothing was written.
bool UpdateCurve(unsigned sta, unsigned equip, unsigned yc, const CTime& time, float value);

int GetSuitableSubmultiple60(int n);
int GetSuitableSubmultiple24(int n);
// The interval GetData works with: automatic for 0, then normalised to divide a day or to
// whole days.
int CurveInterval(int span, int interval);

}  // namespace webface
