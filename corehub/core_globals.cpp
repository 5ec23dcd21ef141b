// The core's process-wide state and its getters (core_globals.h), and the one way the core
// raises its own events. The lifecycle that fills and empties this state is core_entry.cpp.
#include "corehub/core_globals.h"

#include <mutex>
#include <shared_mutex>

#include "corehub/alarm_proc.h"
#include "corehub/drv_if.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/work_mode.h"

uint32_t uGlbStaNo = 0;
kel::CoreEventCallBackFn fpEventCallBack = nullptr;
kel::CoreSignalExitFn fpSignalExit = nullptr;

std::vector<CEquip*> EquipArray;
std::vector<CDrvIf*> DrvIfArray;

std::atomic<CEventDump*> pGlbEventDump{nullptr};
std::atomic<CWaitingExecProc*> pGlbWaitingExecProc{nullptr};
std::atomic<CEventProc*> pGlbEventProc{nullptr};
std::atomic<CAlarmProc*> pGlbAlarmProc{nullptr};
std::atomic<CProcMng*> pGlbProcMng{nullptr};
std::atomic<CCurIdxProc*> pGlbCurIdxProc{nullptr};
std::atomic<CWatchProc*> pGlbWatchProc{nullptr};
std::atomic<CVisitMng*> pGlbVisitMng{nullptr};
std::atomic<CWorkMode*> pGlbWorkMode{nullptr};

namespace {

// Creates the object when the pointer is null. Two threads racing here (nothing does so by
// design: the first calls come from InitCoreHub) still end up sharing one object.
template <class T, class Make>
T* GetOrCreate(std::atomic<T*>& slot, Make make)
{
    T* current = slot.load();
    if (current != nullptr)
        return current;
    T* made = make();
    if (slot.compare_exchange_strong(current, made))
        return made;
    delete made;
    return current;
}

}  // namespace

CEventDump* GetEventDump()
{
    return GetOrCreate(pGlbEventDump, [] { return new CEventDump(1); });
}

CEventProc* GetEventProc()
{
    return GetOrCreate(pGlbEventProc, [] { return new CEventProc(); });
}

CWorkMode* GetWorkMode()
{
    return GetOrCreate(pGlbWorkMode, [] { return new CWorkMode(); });
}

CVisitMng* GetVisitMng()
{
    return GetOrCreate(pGlbVisitMng, [] { return new CVisitMng(); });
}

CAlarmProc* GetAlarmProc()
{
    return pGlbAlarmProc.load();
}

namespace {

// Held shared while an event is queued into the alarm host, exclusively only for taking the
// host's pointer away: never while anything waits, so it cannot take part in a deadlock.
std::shared_mutex g_alarmHostLife;

}  // namespace

int OfferToAlarmProc(const CEventItem* event)
{
    std::shared_lock<std::shared_mutex> inside(g_alarmHostLife);
    CAlarmProc* alarms = pGlbAlarmProc.load();
    return alarms != nullptr ? alarms->ProcEvent(event) : 0;
}

CAlarmProc* TakeAlarmProc()
{
    std::unique_lock<std::shared_mutex> alone(g_alarmHostLife);
    return pGlbAlarmProc.exchange(nullptr);
}

CProcMng* GetProcMng()
{
    return pGlbProcMng.load();
}

CWaitingExecProc* GetWaitingExecProc()
{
    return pGlbWaitingExecProc.load();
}

CCurIdxProc* GetCurIdxProc()
{
    return pGlbCurIdxProc.load();
}

CWatchProc* GetWatchProc()
{
    return pGlbWatchProc.load();
}

CDrvIf* GetDrvIf(const std::string& name)
{
    for (CDrvIf* drv : DrvIfArray) {
        if (drv->BeDrv(name))
            return drv;
    }
    return nullptr;
}

void RaiseCoreEvent(const CMonitorPoint* point, const std::string& identify, uint8_t level,
                    uint32_t alarmscheme, const std::string& text, uint32_t flag)
{
    GetEventProc()->ProcEvent(point, identify, level, nullptr, text, "", "", "", alarmscheme, 0,
                              0, nullptr, "", flag, "", nullptr);
}
