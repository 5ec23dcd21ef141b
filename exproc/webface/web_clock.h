// The web plug-in's clocks: the steady clock that the cycle timers, the maintenance cycle and
// (with the sessions) idle times and login throttles count on, and the wall clock that ages
// the event cache. One module-wide seam, so that tests move time by hand and run in
// milliseconds; the real clocks are the default.
// Threads: Set is for tests, called while nothing of the plug-in runs; Get from any thread.
#pragma once

#include <chrono>

#include "common/time_value.h"

namespace webface {

class CWebClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~CWebClock() = default;
    virtual time_point SteadyNow() const;
    virtual CTime WallNow() const;

    static const CWebClock& Get();
    // Installs a clock; null brings the real one back. The caller keeps the object alive.
    static void Set(const CWebClock* clock);
};

// Whole milliseconds and whole seconds from `from` to `to`, truncated toward zero.
inline long long ElapsedMs(CWebClock::time_point from, CWebClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
inline long long ElapsedSeconds(CWebClock::time_point from, CWebClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace webface
