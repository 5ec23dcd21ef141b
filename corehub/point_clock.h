// The clocks of the point records: the steady clock that debounce, blind periods and repeat
// timers count whole seconds and minutes on, and the local minute of the day that safe windows
// compare. One process-wide seam, so that tests move time by hand and run in milliseconds; the
// real clocks are the default. The point records read it only when a state may change, never
// for a value that leaves a normal point normal.
// Threads: Set is for tests, called while no point record is in use; Get from any thread.
#pragma once

#include <chrono>

class CPointClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~CPointClock() = default;
    // Steady time: never goes back on the real clock.
    virtual time_point Now() const;
    // Local time of day as hour * 60 + minute.
    virtual int MinuteOfDay() const;

    static const CPointClock& Get();
    // Installs a clock; null brings the real one back. The caller keeps the object alive.
    static void Set(const CPointClock* clock);
};

// Whole seconds from `from` to `to`, truncated toward zero (negative when `to` is earlier).
inline long long WholeSeconds(CPointClock::time_point from, CPointClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}
