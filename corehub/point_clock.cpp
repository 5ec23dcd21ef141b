// The real clocks behind CPointClock and the switch that tests use to replace them.
#include "corehub/point_clock.h"

#include <atomic>
#include <ctime>

namespace {
const CPointClock kRealClock;
std::atomic<const CPointClock*> g_clock{&kRealClock};
}  // namespace

CPointClock::time_point CPointClock::Now() const
{
    return std::chrono::steady_clock::now();
}

int CPointClock::MinuteOfDay() const
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

const CPointClock& CPointClock::Get()
{
    return *g_clock.load(std::memory_order_acquire);
}

void CPointClock::Set(const CPointClock* clock)
{
    g_clock.store(clock != nullptr ? clock : &kRealClock, std::memory_order_release);
}
