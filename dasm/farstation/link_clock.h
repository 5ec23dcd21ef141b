// The monotonic clock of the station link: resend and expiry of set-parameter items, pacing,
// silence, the mute after a download and the quiet window after a configuration
// synchronisation all read it. Tests hand in a clock of their own so that seconds pass in
// microseconds; an empty clock is the steady clock.
#pragma once

#include <chrono>
#include <functional>

namespace farstation {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

inline SteadyTime ReadClock(const SteadyClock& clock)
{
    return clock ? clock() : std::chrono::steady_clock::now();
}

// Whole milliseconds from `from` to `to`; 0 when `to` lies before `from`.
inline int64_t ElapsedMs(SteadyTime from, SteadyTime to)
{
    if (to <= from)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace farstation
