// Storage and reading of the simulation settings (see sim_settings.h).
#include "sim_settings.h"

#include "common/module_frame.h"

namespace {
SimSettings gSettings;
}  // namespace

const SimSettings& simSettings()
{
    return gSettings;
}

void setSimSettings(const SimSettings& settings)
{
    gSettings = settings;
}

void loadSimSettings()
{
    SimSettings s;
    // A pace outside 1..60000 leaves 0, so each link derives its own pace.
    int64_t pace = getCfgInt("MOCKFEED", "SCAN_PACE_MS", 0);
    if (pace > 0 && pace <= 60000)
        s.scanPaceMs = static_cast<int>(pace);
    int64_t yc = getCfgInt("MOCKFEED", "YC_ALARM_ODDS", s.ycAlarmOdds);
    // Odds are kept within 1..INT_MAX because RefreshData casts them to int as a modulus divisor,
    // where 0 would divide by zero.
    if (yc >= 1 && yc <= 0x7fffffff)
        s.ycAlarmOdds = static_cast<unsigned>(yc);
    int64_t yx = getCfgInt("MOCKFEED", "YX_TOGGLE_ODDS", s.yxToggleOdds);
    if (yx >= 1 && yx <= 0x7fffffff)
        s.yxToggleOdds = static_cast<unsigned>(yx);
    // The settings are assembled locally and stored with one assignment.
    gSettings = s;
}
