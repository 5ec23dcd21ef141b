// The day curve: one YC's history of one local day as 8-byte points, each an int32 second of
// the day (0..86399) and a float32 value, both little-endian, ascending by second; at most
// 86400 points. Every history store hands curves over in this form (history_engine.h).
// Depends on common/ only, so that other modules reading the same stores can share it.
#pragma once

#include <bit>
#include <cstdint>

class CTime;

static_assert(std::endian::native == std::endian::little,
              "day curves are copied to and from memory as little-endian points");
constexpr unsigned kDayCurvePointBytes = 8;
constexpr unsigned kDayCurveMaxPoints = 86400;
constexpr unsigned kDayCurveMaxBytes = kDayCurvePointBytes * kDayCurveMaxPoints;  // 691200

struct DayCurvePoint {
    int32_t second = 0;
    float value = 0;
};
// How the read of a stored day curve went: read; not stored; stored in a form that is no day
// curve (a length that is not whole points, or more points than a day has); or not readable
// (the store failed the read). A store tells only the first two from the last; the length is
// judged by whoever reads the points.
enum class DayCurveRead { Read, Absent, Malformed, Failed };
// The 8 bytes of a point, in stored order.
void PutDayCurvePoint(unsigned char* out, const DayCurvePoint& point);
DayCurvePoint GetDayCurvePoint(const unsigned char* in);

// hour*3600 + minute*60 + second of the local time.
int SecondOfDay(const CTime& t);
// The local day of t at 00:00:00.
CTime DayStart(const CTime& t);
