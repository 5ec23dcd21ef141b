// The real clocks of the web plug-in and the seam that replaces them (see web_clock.h).
#include "web_clock.h"

#include <atomic>

namespace webface {

namespace {

const CWebClock kRealClock;
std::atomic<const CWebClock*> gClock{&kRealClock};

}  // namespace

CWebClock::time_point CWebClock::SteadyNow() const
{
    return std::chrono::steady_clock::now();
}

CTime CWebClock::WallNow() const
{
    return CTime::GetCurrentTime();
}

const CWebClock& CWebClock::Get()
{
    return *gClock.load();
}

void CWebClock::Set(const CWebClock* clock)
{
    gClock.store(clock != nullptr ? clock : &kRealClock);
}

}  // namespace webface
