// The core's outside face and lifecycle: the exported Dispatch through which the daemon binds
// the core, and the order in which the core comes up (InitCoreHub, StartService) and goes
// down (StopService, ReleaseAll), with the inner steps the reload reuses. The objects created
// here are declared in core_globals.h; the lock wrappers are in core_app.h.
// Threads: the daemon calls everything here on its main thread; StartService and StopService
// also run on the thread that flips the work mode and on the reload's threads. The recursive
// service lock orders all of them.
#include "corehub/core_entry.h"

#include <thread>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "corehub/catalogue.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/crash_handler.h"
#include "corehub/cur_idx_proc.h"
#include "corehub/datarec/history_engine.h"
#include "corehub/equip_mem_map.h"
#include "corehub/event_dump.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/work_mode.h"
#include "kel/dispatch_exchange.h"

namespace {

// Waiting events are raised at most once per this span; after this many the core gives up.
constexpr auto kWaitEventSpan = std::chrono::seconds(1);
constexpr unsigned kWaitEventsBeforeGivingUp = 30;
constexpr int kConnectTimeoutMs = 8000;

}  // namespace

// ---- Dispatch ------------------------------------------------------------------------------

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry kTable[] = {
        kel::give<kel::CoreCode::InitCoreHub>(&InitCoreHub),
        kel::give<kel::CoreCode::StartService>(&StartService),
        kel::give<kel::CoreCode::StopService>(&StopService),
        kel::give<kel::CoreCode::ReleaseAll>(&ReleaseAll),
        kel::take<kel::CoreCode::EventCallBack>(fpEventCallBack),
        kel::take<kel::CoreCode::SignalExit>(fpSignalExit),
    };
    return kel::answerDispatch(rec, kTable);
}

// ---- the wait for the database -----------------------------------------------------------

DatabaseWait RealDatabaseWait(CDbhold* pool)
{
    DatabaseWait seams;
    seams.connect = [pool](std::string& driverName) {
        sql::Connection* c = pool != nullptr ? pool->getConnection(kConnectTimeoutMs) : nullptr;
        if (c == nullptr)
            return false;
        driverName = pool->getDriverName();
        pool->releaseConnection(c);
        return true;
    };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    seams.sleep = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
    seams.raise = [](const std::string& identify, const std::string& text) {
        RaiseCoreEvent(nullptr, identify, 2, 1, text);
    };
    return seams;
}

bool WaitForDatabase(unsigned station, const DatabaseWait& seams)
{
    auto remembered = seams.now();
    unsigned counter = 0;
    std::string driverName;
    bool connected = false;
    for (;;) {
        if (seams.connect(driverName)) {
            connected = true;
            break;
        }
        if (seams.now() - remembered >= kWaitEventSpan) {
            seams.raise(string_format("S%u_CONN_%u", station, counter),
                        string_format("waiting connection %u", counter));
            ++counter;
            remembered = seams.now();
        }
        if (counter >= kWaitEventsBeforeGivingUp)
            break;
        seams.sleep(std::chrono::milliseconds(500));
    }
    if (connected) {
        outMsg(string_format("The database driver name: %s", driverName.c_str()));
        // Give the server a moment before the first real work reaches it.
        seams.sleep(std::chrono::milliseconds(800));
        return true;
    }
    std::string text = loadString(178);
    seams.raise(string_format("S%u_CONN_%u", station, kWaitEventsBeforeGivingUp), text);
    log_warn("%s", text.c_str());
    return false;
}

// ---- the value snapshot ----------------------------------------------------------------

namespace {

// At initialisation, under the service lock: the saved values go back into the registry.
void ApplySnapshotFile()
{
    CEquipMemMapMng* snapshot = CEquipMemMapMng::ReadFile(GetMapFile());
    if (snapshot == nullptr)
        return;
    {
        EquipReadGuard equipment;
        snapshot->RealizeEquipMemMap(EquipArray);
    }
    delete snapshot;
}

// At release: nothing is written while no equipment is loaded, so a second release keeps the
// file of the first.
void WriteSnapshotFile()
{
    CEquipMemMapMng* snapshot = nullptr;
    {
        EquipReadGuard equipment;
        snapshot = CEquipMemMapMng::ConstrEquipMemMap(EquipArray);
    }
    if (snapshot == nullptr)
        return;
    snapshot->WriteFile(GetMapFile());
    delete snapshot;
}

}  // namespace

// ---- lifecycle ----------------------------------------------------------------------------

int InitCoreHub(unsigned station)
{
    catch_signals();
    thread_setup();
    CCoreHubApp* app = getCoreHubApp();
    if (app != nullptr && app->getDbHold() != nullptr)
        WaitForDatabase(station, RealDatabaseWait(app->getDbHold()));

    trace("InitCoreHub begin, thread=%u", CurrentThreadId());
    uGlbStaNo = station;
    if (pGlbEventDump.load() == nullptr)
        pGlbEventDump = new CEventDump(station);
    if (pGlbWaitingExecProc.load() == nullptr)
        pGlbWaitingExecProc = new CWaitingExecProc();

    int result = 0;
    {
        ServiceLockGuard service;
        CWaitingExecProc* queue = pGlbWaitingExecProc.load();
        queue->SetSysLoading();
        LoadAllEquip(station);  // its result does not reach the daemon: the core goes on
        result = InnerInitCoreHub(station);
        ApplySnapshotFile();
        queue->ClrSysLoading();
    }
    trace("InitCoreHub finish");
    return result;
}

int LoadAllEquip(unsigned)
{
    trace("LoadAllEquip begin");
    ServiceLockGuard service;
    GetVisitMng();  // the access manager (accounts and rights) exists from here on
    trace("LoadAllEquip finish");
    return 0;
}

int InnerInitCoreHub(unsigned)
{
    trace("InnerInitCoreHub begin");
    ServiceLockGuard service;
    GetVisitMng();
    trace("\tInnerInitCoreHub 1");
    trace("\tInnerInitCoreHub 2");
    if (pGlbCurIdxProc.load() == nullptr)
        pGlbCurIdxProc = new CCurIdxProc();
    if (pGlbWatchProc.load() == nullptr)
        pGlbWatchProc = new CWatchProc();
    trace("\tInnerInitCoreHub 3");
    trace("InnerInitCoreHub finish");
    return 0;
}

int StartService()
{
    trace("start service begin, thread=%u", CurrentThreadId());
    ServiceLockGuard service;
    const bool dataAqu = GetWorkMode()->BeDataAqu();
    trace("start service - curIdxProc, thread=%u", CurrentThreadId());
    if (dataAqu) {
        if (CCurIdxProc* recorder = pGlbCurIdxProc.load())
            recorder->Start();
    }
    trace("start service finish");
    return 1;
}

int StopService()
{
    trace("stop service begin, thread=%u", CurrentThreadId());
    ServiceLockGuard service;
    trace("stop service - curIdxProc, thread=%u", CurrentThreadId());
    if (CCurIdxProc* recorder = pGlbCurIdxProc.load())
        recorder->Stop();
    trace("stop service finish");
    return 1;
}

int ReleaseAll()
{
    trace("releaseAll begin, thread=%u", CurrentThreadId());
    WriteSnapshotFile();
    InnerReleaseAll(true);
    if (CWaitingExecProc* queue = pGlbWaitingExecProc.exchange(nullptr)) {
        trace("releaseAll - waitingExecProc, thread=%u", CurrentThreadId());
        delete queue;
    }
    if (CEventDump* store = pGlbEventDump.exchange(nullptr)) {
        trace("releaseAll - eventDump, thread=%u", CurrentThreadId());
        delete store;  // writes what is still queued, then the exit event
    }
    if (CWorkMode* mode = pGlbWorkMode.exchange(nullptr)) {
        trace("releaseAll - workMode, thread=%u", CurrentThreadId());
        delete mode;
    }
    trace("releaseAll - cleanup, thread=%u", CurrentThreadId());
    thread_cleanup();
    {
        // The only place where the history store's client library is cleaned up.
        CCurRecordIntoDBManager history;
        history.cleanupDBEngine();
    }
    trace("releaseAll finish, thread=%u", CurrentThreadId());
    return 0;
}

int InnerReleaseAll(bool)
{
    trace("innerReleaseAll Begin, thread=%u", CurrentThreadId());
    ServiceLockGuard service;
    trace("innerReleaseAll - curIdxProc, thread=%u", CurrentThreadId());
    delete pGlbCurIdxProc.exchange(nullptr);
    trace("innerReleaseAll - watchProc, thread=%u", CurrentThreadId());
    delete pGlbWatchProc.exchange(nullptr);
    trace("innerReleaseAll - visitMng, thread=%u", CurrentThreadId());
    delete pGlbVisitMng.exchange(nullptr);
    trace("innerReleaseAll finish");
    return 0;
}
