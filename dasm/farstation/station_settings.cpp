// Column rules of a station's settings (station_settings.h).
#include "station_settings.h"

namespace farstation {

CfgSynchrMode ParseCfgSynchrMode(const std::string& text)
{
    if (text == "UP")
        return kSynchrModeUp;
    if (text == "DOWN")
        return kSynchrModeDown;
    if (text == "DUAL")
        return kSynchrModeDual;
    if (text == "MANUAL")
        return kSynchrModeManual;
    return kSynchrModeNone;
}

CfgSynchrGrade ParseCfgSynchrGrade(const std::string& text)
{
    if (text == "NORMAL")
        return kSynchrGradeNormal;
    if (text == "STRONG")
        return kSynchrGradeStrong;
    return kSynchrGradeWeak;
}

uint32_t SynchrIntervalFromMinutes(int32_t cfgsynchrmin)
{
    const uint32_t minutes = static_cast<uint32_t>(cfgsynchrmin);
    return minutes > 1 ? minutes * 60u : 120u;
}

}  // namespace farstation
