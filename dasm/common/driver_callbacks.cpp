// Storage of the core's function pointers (see driver_callbacks.h for the thread contract).
#include "dasm/common/driver_callbacks.h"

#include "common/time_value.h"

UpdateEquipYCFn fpUpdateEquipYC = nullptr;
UpdateEquipYXFn fpUpdateEquipYX = nullptr;
UpdateEquipStatusFn fpUpdateEquipStatus = nullptr;
UpdateEquipEventFn fpUpdateEquipEvent = nullptr;
ProcExEquipEventFn fpProcExEquipEvent = nullptr;
UpSetParamFn fpUpSetParam = nullptr;

bool RaiseDriverEvent(unsigned sta, unsigned equip, unsigned code, const char* text)
{
    UpdateEquipEventFn fn = fpUpdateEquipEvent;
    if (fn == nullptr)
        return false;
    CTime now;
    fn(sta, equip, code, &now, text);
    return true;
}
