// The day-curve point layout and the local-day helpers (day_curve.h).
#include "corehub/datarec/day_curve.h"

#include <cstring>

#include "common/time_value.h"

// Writes second into bytes 0 to 3 and value into bytes 4 to 7 in native order, which the header's
// assertion pins to little-endian; out must hold kDayCurvePointBytes.
void PutDayCurvePoint(unsigned char* out, const DayCurvePoint& point)
{
    std::memcpy(out, &point.second, 4);
    std::memcpy(out + 4, &point.value, 4);
}

DayCurvePoint GetDayCurvePoint(const unsigned char* in)
{
    DayCurvePoint p;
    std::memcpy(&p.second, in, 4);
    std::memcpy(&p.value, in + 4, 4);
    return p;
}

// Example: 13:05:09 gives 13*3600 + 5*60 + 9 = 47109.
int SecondOfDay(const CTime& t)
{
    return t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond();
}

CTime DayStart(const CTime& t)
{
    return CTime(t.GetYear(), t.GetMonth(), t.GetDay(), 0, 0, 0);
}
