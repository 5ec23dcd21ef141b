// The alarm plug-in's clock: the wall clock (duty windows, queue times, the poll reference
// and alarm records) and the monotonic clock (clearing the modem's store). The real one is
// the default everywhere; tests hand the manager a clock they move themselves.
// Threads: any thread may read a clock at any time.
#pragma once

#include <chrono>

#include "common/time_value.h"

namespace alertdial {

class AlarmClock {
public:
    virtual ~AlarmClock() = default;
    virtual CTime Now() const { return CTime::GetCurrentTime(); }
    virtual std::chrono::steady_clock::time_point Steady() const { return std::chrono::steady_clock::now(); }

    // The system's clocks, shared by every user.
    static const AlarmClock& Real()
    {
        static const AlarmClock real;
        return real;
    }
};

}  // namespace alertdial
