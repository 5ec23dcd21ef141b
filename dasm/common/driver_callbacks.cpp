// Storage of the core's function pointers (see driver_callbacks.h for the thread contract).
#include "dasm/common/driver_callbacks.h"

#include <utility>

#include "common/time_value.h"

UpdateEquipYCFn fpUpdateEquipYC = nullptr;
UpdateEquipYXFn fpUpdateEquipYX = nullptr;
UpdateEquipStatusFn fpUpdateEquipStatus = nullptr;
UpdateEquipEventFn fpUpdateEquipEvent = nullptr;
ProcExEquipEventFn fpProcExEquipEvent = nullptr;
UpSetParamFn fpUpSetParam = nullptr;

bool RaiseDriverEvent(unsigned sta, unsigned equip, unsigned code, const char* text)
{
    // Read once into a local, so the null test and the call use the same pointer.
    UpdateEquipEventFn fn = fpUpdateEquipEvent;
    if (fn == nullptr)
        return false;
    CTime now;
    // The time is passed by address and lives only for this call.
    fn(sta, equip, code, &now, text);
    return true;
}

void CPendingDriverEvents::Add(unsigned sta, unsigned equip, unsigned code, std::string text)
{
    m_items.push_back({sta, equip, code, std::move(text)});
}

void CPendingDriverEvents::Raise()
{
    // Swapping empties the list before anything is raised, so events added meanwhile wait for the
    // next Raise; an event whose raise finds no core function is dropped, not kept.
    std::vector<Item> items;
    items.swap(m_items);
    for (const Item& item : items)
        RaiseDriverEvent(item.sta, item.equip, item.code, item.text.c_str());
}
