// The core's process-wide state: the station number, the daemon's two callbacks, the
// equipment registry, the driver-host list and the pointers to the core's singletons, with
// the getters through which every other part of the core reaches them.
// Ownership: the lifecycle (core_entry.cpp) creates and deletes every object named here; a
// getter that creates (GetEventDump, GetEventProc, GetWorkMode, GetVisitMng) does so only when
// the object is missing. The singleton pointers are atomics because threads read them while
// a reload replaces an object; that makes the pointer read safe, not the object's lifetime
// (the lifecycle stops the threads that use an object before deleting it).
// Locks: EquipArray is read under the equipment lock (shared) and changed under it
// (exclusive); DrvIfArray is changed only under the service lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kel/boundary.h"

class CAlarmProc;
class CEventItem;
class CCurIdxProc;
class CDrvIf;
class CEquip;
class CEventDump;
class CEventProc;
class CMonitorPoint;
class CProcMng;
class CVisitMng;
class CWaitingExecProc;
class CWatchProc;
class CWorkMode;

// Station number given to InitCoreHub (the daemon passes 1); 0 before.
extern uint32_t uGlbStaNo;
// The daemon's event printer (Dispatch code 120) and exit request (code 121); null until
// handed in. Written once, before InitCoreHub; called from any thread.
extern kel::CoreEventCallBackFn fpEventCallBack;
extern kel::CoreSignalExitFn fpSignalExit;

// The equipment registry (owned, in the order of the equipment query) and one driver host per
// distinct driver module name (owned, in order of first use).
extern std::vector<CEquip*> EquipArray;
extern std::vector<CDrvIf*> DrvIfArray;

// Null while the object does not exist.
extern std::atomic<CEventDump*> pGlbEventDump;
extern std::atomic<CWaitingExecProc*> pGlbWaitingExecProc;
extern std::atomic<CEventProc*> pGlbEventProc;
extern std::atomic<CAlarmProc*> pGlbAlarmProc;
extern std::atomic<CProcMng*> pGlbProcMng;
extern std::atomic<CCurIdxProc*> pGlbCurIdxProc;
extern std::atomic<CWatchProc*> pGlbWatchProc;
extern std::atomic<CVisitMng*> pGlbVisitMng;
extern std::atomic<CWorkMode*> pGlbWorkMode;

// Getters, callable from any thread without a lock.
// The event store; created with station 1 when asked before InitCoreHub created it.
CEventDump* GetEventDump();
// The event router, created when missing.
CEventProc* GetEventProc();
// The work-mode object, created with the word 507 when missing.
CWorkMode* GetWorkMode();
// The access manager, created when missing.
CVisitMng* GetVisitMng();
// These return the pointer as it stands (null before initialisation and after release).
CAlarmProc* GetAlarmProc();
// Queues event for the alarm plug-ins when the alarm host exists (its ProcEvent; 0 without a
// host). Threads the lifecycle does not stop (the router's spreading, processors' up-calls)
// hand events over this way, so the host is never deleted under them.
int OfferToAlarmProc(const CEventItem* event);
// Takes the alarm host out of reach for deletion by the caller, once no offer is inside it.
CAlarmProc* TakeAlarmProc();
CProcMng* GetProcMng();
CWaitingExecProc* GetWaitingExecProc();
CCurIdxProc* GetCurIdxProc();
CWatchProc* GetWatchProc();
// The first driver host whose module name equals name without regard to case; null when none.
// Call it under the service lock (DrvIfArray changes only under that lock).
CDrvIf* GetDrvIf(const std::string& name);

// Raises one event of the core itself through the event router's field form, on the caller's
// thread: the current time, empty scene, proc and handling texts, confirm 0, no confirm time,
// no attached commands. With a point the event is stored, without one it is only routed.
void RaiseCoreEvent(const CMonitorPoint* point, const std::string& identify, uint8_t level,
                    uint32_t alarmscheme, const std::string& text, uint32_t flag = 0);
