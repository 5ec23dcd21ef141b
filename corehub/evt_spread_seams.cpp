// The real seams of event spreading: the equipment model's status reads, the steady clock,
// and the router's fan-out for events passed on. Tests build their own SpreadSeams.
#include <chrono>

#include "corehub/equip_registry.h"
#include "corehub/event_proc.h"
#include "corehub/evt_spread_mng.h"

SpreadSeams ModelSpreadSeams(CEventProc* router)
{
    SpreadSeams seams;
    seams.equipStatus = [](uint32_t sta, uint32_t equip) { return GetEquipStatus_BYTE(sta, equip); };
    seams.ycStatus = [](uint32_t sta, uint32_t equip, uint32_t yc) {
        float value = 0;
        return GetYCValue(sta, equip, yc, value);
    };
    seams.yxStatus = [](uint32_t sta, uint32_t equip, uint32_t yx) {
        int state = 0;
        return GetYXStatus(sta, equip, yx, state);
    };
    seams.nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    seams.passOn = [router](const CMonitorPoint* point, const CEventItem* event) {
        router->ProcEventImp(point, event);
    };
    return seams;
}
