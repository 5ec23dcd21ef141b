// The core's functions that a driver plug-in calls, as plain function pointers handed in
// through the driver's Dispatch, and the driver event words both drivers raise. Each driver
// module links its own copy of the pointers (dasm/common is a static library).
// Threads: the pointers are written during the exchange, before Initialize, and only read
// afterwards (on the drivers' own threads). What the core does with a call is the core's
// business; arrays and texts passed belong to the driver and live for the call.
#pragma once

#include <string>
#include <vector>

class CTime;

using UpdateEquipYCFn = int (*)(unsigned sta, unsigned equip, float* values, unsigned count);
using UpdateEquipYXFn = int (*)(unsigned sta, unsigned equip, unsigned char* states,
                                unsigned count);
using UpdateEquipStatusFn = int (*)(unsigned sta, unsigned equip, unsigned status);
// code: bits 0-2 level, bits 3-7 alarm scheme; equipment 0 makes a driver-level event.
using UpdateEquipEventFn = int (*)(unsigned sta, unsigned equip, unsigned code, CTime* time,
                                   const char* text);
// A complete event received from elsewhere (a remote station), routed as given.
using ProcExEquipEventFn = int (*)(unsigned sta, unsigned equip, unsigned level, CTime* time,
                                   const char* event, const char* scene, const char* proc,
                                   const char* code, unsigned alarmscheme);
// A command raised by the driver: type 0 for the core's command entry, 1 for a processor.
using UpSetParamFn = int (*)(unsigned type, const char* user, unsigned sta, unsigned target,
                             const char* main, const char* minor, const char* value);

extern UpdateEquipYCFn fpUpdateEquipYC;
extern UpdateEquipYXFn fpUpdateEquipYX;
extern UpdateEquipStatusFn fpUpdateEquipStatus;
extern UpdateEquipEventFn fpUpdateEquipEvent;
// Taken only by the drivers that use them (the remote-station driver); null otherwise.
extern ProcExEquipEventFn fpProcExEquipEvent;
extern UpSetParamFn fpUpSetParam;

// Event words of the drivers: level in bits 0-2, alarm scheme above.
inline constexpr unsigned kEvtLinkFailed = 507;    // level 3, scheme 31: link lost or not started
inline constexpr unsigned kEvtLinkRestored = 506;  // level 2, scheme 31: link restored
inline constexpr unsigned kEvtInitError = 30;      // level 6, scheme 3: loading and command errors
inline constexpr unsigned kEvtCfgNotice = 25;      // level 1, scheme 3: configuration notices
inline constexpr unsigned kEvtSizeLimit = 27;      // level 3, scheme 3: station size limits

// Raises a text event through fpUpdateEquipEvent, stamped now; false when the core gave no
// such function.
bool RaiseDriverEvent(unsigned sta, unsigned equip, unsigned code, const char* text);

// Driver events noted while one of the driver's own locks is held and raised once it is free.
// The core takes its equipment lock for an event, and a configuration change holds that lock
// exclusively while it tells the driver to drop an equipment, which needs the driver's locks:
// raising under them could leave both sides waiting for each other.
class CPendingDriverEvents {
public:
    void Add(unsigned sta, unsigned equip, unsigned code, std::string text);
    // Raises the noted events in order and forgets them.
    void Raise();

private:
    struct Item {
        unsigned sta;
        unsigned equip;
        unsigned code;
        std::string text;
    };
    std::vector<Item> m_items;
};
