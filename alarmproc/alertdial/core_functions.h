// The core's functions that the alarm plug-in calls, as plain function pointers handed in
// through Dispatch (dispatch.cpp checks each type against the boundary). All are null until
// the exchange; code that calls one tests it first. What each does is the core's business;
// texts and buffers passed belong to the caller for the call.
// Threads: written during the exchange, before the plug-in is initialised, and only read
// afterwards (on the alarm thread and the core's threads).
#pragma once

class CTime;

namespace alertdial {

// Low byte of the equipment's status word (0x08 for an unknown equipment).
using GetEquipStatusFn = unsigned char (*)(unsigned sta, unsigned equip);
// Fill the value or state and return the point status word (0x100 no such point).
using GetYCValueFn = int (*)(unsigned sta, unsigned equip, unsigned yc, float& value);
using GetYXStatusFn = int (*)(unsigned sta, unsigned equip, unsigned yx, int& state);
// The core's command entry in the user's name; non-zero when accepted.
using SetParamFn = int (*)(const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                           const char* value);
// Raises and stores a station text event "S<sta>_ALM…" of alarm scheme 3; 0 for a null text.
using UpdateEventFn = int (*)(unsigned sta, unsigned level, CTime* time, const char* text);
// The open events sharing a bit with mask as a JSON array; 1 with events, len set to the size.
using GetEventPackageFn = int (*)(long mask, unsigned char* buf, unsigned& len);

extern GetEquipStatusFn fpGetEquipStatus;
extern GetYCValueFn fpGetYCValue;
extern GetYXStatusFn fpGetYXStatus;
extern SetParamFn fpSetParam;
extern UpdateEventFn fpUpdateEvent;
extern GetEventPackageFn fpGetEventPackage;

}  // namespace alertdial
