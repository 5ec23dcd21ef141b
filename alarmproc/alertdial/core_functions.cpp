// Storage of the core's functions handed to the alarm plug-in (core_functions.h).
#include "core_functions.h"

namespace alertdial {

GetEquipStatusFn fpGetEquipStatus = nullptr;
GetYCValueFn fpGetYCValue = nullptr;
GetYXStatusFn fpGetYXStatus = nullptr;
SetParamFn fpSetParam = nullptr;
UpdateEventFn fpUpdateEvent = nullptr;
GetEventPackageFn fpGetEventPackage = nullptr;

}  // namespace alertdial
