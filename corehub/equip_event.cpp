// RaiseEquipEvent: the one door through which the equipment model's events reach the event
// router, and the tap that tests put in front of it.
#include "corehub/equip_event.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/event_item.h"
#include "corehub/catalogue.h"
#include "corehub/core_globals.h"
#include "corehub/event_proc.h"
#include "corehub/point_clock.h"
#include "corehub/point_common.h"

namespace {
// Read on every event; replaced by tests only while no value road runs.
std::shared_ptr<EquipEventTap> g_tap;
std::mutex g_tapLock;

// Copies the shared pointer under the lock, so a test that replaces the tap cannot free it while
// an event is still calling it.
std::shared_ptr<EquipEventTap> CurrentTap()
{
    std::lock_guard<std::mutex> lock(g_tapLock);
    return g_tap;
}
}  // namespace

void SetEquipEventTap(EquipEventTap tap)
{
    std::lock_guard<std::mutex> lock(g_tapLock);
    // An empty function clears the tap, and events go to the router again.
    g_tap = tap ? std::make_shared<EquipEventTap>(std::move(tap)) : nullptr;
}

void RaiseEquipEvent(const EquipEvent& ev)
{
    // While a tap is installed, the router never sees the event.
    if (std::shared_ptr<EquipEventTap> tap = CurrentTap()) {
        (*tap)(ev);
        return;
    }
    // The router arguments that EquipEvent does not carry are passed as empty strings, zeros and
    // null.
    GetEventProc()->ProcEvent(ev.source, ev.identify, ev.level, ev.time, ev.text, ev.scene, ev.proc,
                              "", ev.scheme, 0, 0, nullptr, "", ev.flag, "", ev.items);
}

uint32_t EventFlag(uint32_t type, bool phase, bool open, uint8_t high, uint8_t low)
{
    // Starts from a zero word and merges the type into the EVT_FLAG_TYPE bits; each setter then
    // writes its own field.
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
    // Compose allocates the items. The router or the tap may take some from the list, and whatever
    // is left after the raise is deleted here.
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

bool RepeatDue(const std::atomic<int64_t>& changeTicks, const std::atomic<uint32_t>& reports, int32_t repeatMinutes)
{
    // A zero period turns repeats off, so the product below never makes every check due.
    if (repeatMinutes == 0) {
        return false;
    }
    const CPointClock::time_point now = CPointClock::Get().Now();
    const CPointClock::time_point change{CPointClock::time_point::duration(changeTicks.load(std::memory_order_relaxed))};
    // Whole minutes only; 29 minutes 59 seconds counts as 29.
    const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(now - change).count();
    // With repeatMinutes 30 and 2 reports so far, the repeat falls due 60 minutes after the onset.
    const uint32_t due = static_cast<uint32_t>(repeatMinutes) * reports.load(std::memory_order_relaxed);
    return minutes >= static_cast<long long>(due);
}

void RaiseRepeat(std::atomic<int64_t>& changeTicks, std::atomic<uint32_t>& reports, EquipEvent ev)
{
    const CPointClock::time_point now = CPointClock::Get().Now();
    uint32_t count = reports.load(std::memory_order_relaxed) + 1;
    // An onset later than now restarts the count from now, so this report counts as the first.
    if (changeTicks.load(std::memory_order_relaxed) > now.time_since_epoch().count()) {
        changeTicks.store(now.time_since_epoch().count(), std::memory_order_relaxed);
        count = 1;
    }
    reports.store(count, std::memory_order_relaxed);
    if (count > 1) {
        ev.text = formatCatalogue(144, ev.text.c_str());
        // Level 6 raised by 2 would be 8, so it is capped at 7.
        ev.level = static_cast<uint8_t>(std::min(ev.level + 2, 7));
    }
    RaiseEquipEvent(ev);
}
