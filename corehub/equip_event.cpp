// RaiseEquipEvent: the one door through which the equipment model's events reach the event
// router, and the tap that tests put in front of it.
#include "corehub/equip_event.h"

#include <memory>
#include <mutex>

#include "common/event_item.h"
#include "corehub/core_globals.h"
#include "corehub/event_proc.h"
#include "corehub/point_common.h"

namespace {
// Read on every event; replaced by tests only while no value road runs.
std::shared_ptr<EquipEventTap> g_tap;
std::mutex g_tapLock;

std::shared_ptr<EquipEventTap> CurrentTap()
{
    std::lock_guard<std::mutex> lock(g_tapLock);
    return g_tap;
}
}  // namespace

void SetEquipEventTap(EquipEventTap tap)
{
    std::lock_guard<std::mutex> lock(g_tapLock);
    g_tap = tap ? std::make_shared<EquipEventTap>(std::move(tap)) : nullptr;
}

void RaiseEquipEvent(const EquipEvent& ev)
{
    if (std::shared_ptr<EquipEventTap> tap = CurrentTap()) {
        (*tap)(ev);
        return;
    }
    GetEventProc()->ProcEvent(ev.source, ev.identify, ev.level, ev.time, ev.text, ev.scene, ev.proc,
                              "", ev.scheme, 0, 0, nullptr, "", ev.flag, "", ev.items);
}

uint32_t EventFlag(uint32_t type, bool phase, bool open, uint8_t high, uint8_t low)
{
    uint32_t flag = MergeInMaskedPart(0, type, EVT_FLAG_TYPE);
    CEventItem::SetPhaseEvt(flag, phase ? 1 : 0);
    CEventItem::SetEvtOpen(flag, open ? 1 : 0);
    CEventItem::SetLevelH(flag, high);
    CEventItem::SetLevelL(flag, low);
    return flag;
}

void RaisePointStateEvent(EquipEvent ev, const CPointTriggers& triggers, bool alarmList,
                          const std::string& expected)
{
    std::vector<CSetParmItem*> items;
    triggers.Compose(alarmList, items, expected);
    ev.items = &items;
    RaiseEquipEvent(ev);
    for (CSetParmItem* item : items) {
        delete item;
    }
}

CEventItem* NewStandingAlarm(const std::string& identify, uint8_t level, uint32_t scheme,
                             const std::string& text, const std::string& scene, const std::string& proc)
{
    auto* item = new CEventItem;
    item->identify = identify;
    item->level = level;
    item->alarmscheme = scheme;
    item->event = text;
    item->scene = scene;
    item->proc = proc;
    item->flag = 0;
    return item;
}
