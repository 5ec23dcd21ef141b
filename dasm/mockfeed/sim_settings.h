// The simulation settings of the simulation driver, read when the driver is initialised. The
// core's callback pointers it calls are in dasm/common/driver_callbacks.h.
// Threads: the settings are written by Initialize while no scan thread runs and only read
// afterwards.
#pragma once

#include "dasm/common/driver_callbacks.h"

// How fast the simulation runs. The defaults are the gateway's normal behaviour; tests and
// the demo shorten them through [MOCKFEED] in the INI file.
struct SimSettings {
    // Milliseconds per scan tick; 0 lets each link derive it from its equipment count.
    int scanPaceMs = 0;
    // One step in this many (on average) is a YC alarm tick, one in YX_TOGGLE_ODDS a YX tick.
    unsigned ycAlarmOdds = 43200;
    unsigned yxToggleOdds = 21600;
};

const SimSettings& simSettings();
// Reads [MOCKFEED] SCAN_PACE_MS, YC_ALARM_ODDS and YX_TOGGLE_ODDS (values below 1 keep the
// defaults). Called by Initialize before any link exists.
void loadSimSettings();
// For unit tests that drive the classes without the module's INI file.
void setSimSettings(const SimSettings& settings);
