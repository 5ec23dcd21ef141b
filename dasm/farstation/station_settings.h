// StationSettings: a remote station's settings as its row of table `subsidiary` gives them,
// with the values a station keeps when it has no row (or the row cannot be read). The station
// mirror takes them whole at construction (remote_station.h) and never changes them; the
// station manager is handed a reader, which in the driver is ReadStationSettings.
// The helpers turn the row's raw column values into the fields, by the rules of the table.
#pragma once

#include <cstdint>
#include <string>

namespace farstation {

enum CfgSynchrMode : uint32_t {
    kSynchrModeNone = 0,
    kSynchrModeUp = 1,
    kSynchrModeDown = 2,
    kSynchrModeDual = 3,
    kSynchrModeManual = 4,
};

enum CfgSynchrGrade : uint32_t {
    kSynchrGradeWeak = 0,
    kSynchrGradeNormal = 1,
    kSynchrGradeStrong = 2,
};

struct StationSettings {
    std::string stationName;            // subsidiarynm: the name in every message about it
    std::string varPrefix;              // varprefix: put before texts from the station
    int32_t equipNoOffset = 0;          // eqpnoinc: local equipment number = station's + this
    std::string regionName;             // regionnm: kept only
    int32_t crossRegion = 0;            // crossregion: pictures in a folder per station
    int32_t curSynchr = 0;              // cursynchr (1 whenever evtsynchr is set)
    int32_t evtSynchr = 0;              // evtsynchr
    int32_t timeSynchr = 0;             // timesynchr
    CfgSynchrMode cfgSynchrMode = kSynchrModeNone;
    CfgSynchrGrade cfgSynchrGrade = kSynchrGradeWeak;
    uint32_t synchrIntervalSec = 300;   // from cfgsynchrmin; 300 without a row
    uint32_t maxSilentSec = 120;        // maxsilentsec
};

// "UP", "DOWN", "DUAL", "MANUAL" exactly (letter case counts); anything else is none.
CfgSynchrMode ParseCfgSynchrMode(const std::string& text);
// "NORMAL", "STRONG" exactly; anything else is weak.
CfgSynchrGrade ParseCfgSynchrGrade(const std::string& text);
// cfgsynchrmin x 60 when it is above 1 (read as unsigned, 32-bit arithmetic), else 120.
uint32_t SynchrIntervalFromMinutes(int32_t cfgsynchrmin);

// The settings of a station number from its `subsidiary` row, on a connection of the
// module's pool client: the first row counts; cursynchr is taken as 1 whenever evtsynchr is
// set. Without a pool client, connection or row the defaults stand; an SQL error is printed
// and the defaults stand. Any thread (it may wait up to 8 s for a connection).
StationSettings ReadStationSettings(uint32_t staNo);

}  // namespace farstation
