// The core's functions that the simulation driver calls, as plain function pointers handed in
// through Dispatch (dispatch.cpp), and the simulation settings read when the driver is
// initialised. What the core does with each call is the core's business; the arrays and
// texts passed belong to the driver and live for the call.
// Threads: the pointers are written during the exchange, before Initialize, and only read
// afterwards (on the links' scan threads); the settings are written by Initialize while no
// scan thread runs.
#pragma once

class CTime;

using UpdateEquipYCFn = int (*)(unsigned sta, unsigned equip, float* values, unsigned count);
using UpdateEquipYXFn = int (*)(unsigned sta, unsigned equip, unsigned char* states,
                                unsigned count);
using UpdateEquipStatusFn = int (*)(unsigned sta, unsigned equip, unsigned status);
// code: bits 0-2 level, bits 3-7 alarm scheme; equipment 0 makes a driver-level event.
using UpdateEquipEventFn = int (*)(unsigned sta, unsigned equip, unsigned code, CTime* time,
                                   const char* text);

extern UpdateEquipYCFn fpUpdateEquipYC;
extern UpdateEquipYXFn fpUpdateEquipYX;
extern UpdateEquipStatusFn fpUpdateEquipStatus;
extern UpdateEquipEventFn fpUpdateEquipEvent;

// Event words of the driver: level in bits 0-2, alarm scheme above.
inline constexpr unsigned kEvtLinkFailed = 507;  // level 3, scheme 31: a link did not start
inline constexpr unsigned kEvtInitError = 30;    // level 6, scheme 3: loading and command errors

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
