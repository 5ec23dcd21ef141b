// The configuration reload: the procedure "BACKGROUNDRELOADCONF" runs on the delayed-command
// thread (exit request, or stop, reload in place or release and load again, post the tail),
// the in-place reload of every equipment, and the two tails the task-queue worker runs to
// start the services again. The lifecycle steps it reuses are in core_entry.cpp; the command
// entry sets the loading mark before the procedure, the tails clear it.
// Threads: see reload_conf.h. The reload flag below lets run-time equipment changes wait for
// the tail, which runs on another thread than the procedure.
#include "corehub/reload_conf.h"

#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/dbhold_client.h"
#include "common/kept_for_life.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/catalogue.h"
#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/crash_handler.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_conf.h"
#include "corehub/equip_mem_map.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"
#include "corehub/monitor_point.h"
#include "corehub/pooled_connection.h"
#include "corehub/proc_mng.h"
#include "corehub/waiting_exec_proc.h"

namespace {

constexpr int kConnectTimeoutMs = 8000;

// Whether a reload is under way, and its end announced to the changes that wait for it.
struct ReloadGate {
    std::mutex lock;
    std::condition_variable done;
    bool reloading = false;
};

ReloadGate& Gate()
{
    // Never destroyed: the task-queue worker that ends a reload may outlive static destruction.
    static ReloadGate* gate = KeptForLife(new ReloadGate);
    return *gate;
}

void SetReloading(bool on)
{
    ReloadGate& gate = Gate();
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.reloading = on;
    }
    if (!on) {
        gate.done.notify_all();
    }
}

// "S<n>_<running number>_RLD" about the core's station, stored.
void RaiseReloadEvent(unsigned identifyStation, uint8_t level, int message)
{
    CMonitorPoint station(uGlbStaNo);
    RaiseCoreEvent(&station, string_format("S%u_%u_RLD", identifyStation, GetNextSysEventId()), level, 3,
                   loadString(message));
}

// The end of every tail, also when a step threw or was skipped: the loading mark and the
// reload flag are cleared, or no reload and no equipment change could ever run again.
class TailEnd {
public:
    TailEnd() = default;
    ~TailEnd()
    {
        if (CWaitingExecProc* queue = GetWaitingExecProc()) {
            queue->ClrSysLoading();
        }
        SetReloading(false);
    }
    TailEnd(const TailEnd&) = delete;
    TailEnd& operator=(const TailEnd&) = delete;
};

// The tail runs on the task-queue worker; without a queue it runs here, so the services come
// back and the loading mark is cleared all the same. It runs under the service lock and only
// in the core's life in which the procedure ran: once ReleaseAll has begun, it would bring back
// what the release let go (objects and threads alive after ReleaseAll, into library unload).
void PostTail(unsigned life, std::function<void()> tail)
{
    auto guarded = [life, tail = std::move(tail)] {
        ServiceLockGuard service;
        if (CoreLifeMark() != life) {
            trace("reload tail skipped: the core was released meanwhile");
            TailEnd end;
            return;
        }
        tail();
    };
    CCoreHubApp* app = getCoreHubApp();
    if (app == nullptr || app->postTask(guarded) == 0) {
        guarded();
    }
}

// Applies a snapshot taken before the release to the equipment loaded again; then the
// configured guard states win over the saved ones.
void RestoreSnapshot(CEquipMemMapMng* snapshot)
{
    if (snapshot == nullptr) {
        return;
    }
    {
        EquipReadGuard equipment;
        snapshot->RealizeEquipMemMap(EquipArray);
    }
    delete snapshot;
    for (CEquip* e : EquipArray) {
        e->GuardOn("E", "", e->getGuardAtBoot() ? 1 : 0);
    }
}

// The values of every equipment loaded; null when none is.
CEquipMemMapMng* TakeSnapshot()
{
    EquipReadGuard equipment;
    return CEquipMemMapMng::ConstrEquipMemMap(EquipArray);
}

// Releases and loads everything again, gives the loaded equipment the values of snapshot (and
// deletes it) and posts the tail that brings the services back. Under the service lock, with
// the loading mark set. LoadAllEquip's result.
int FullReload(unsigned station, unsigned life, CEquipMemMapMng* snapshot)
{
    ForgetDatabaseMissed();
    InnerReleaseAll(false);
    const int loaded = LoadAllEquip(station);
    RestoreSnapshot(snapshot);  // under the service lock, as at initialisation
    PostTail(life, [station] { InnerReloadAll(station); });
    return loaded;
}

}  // namespace

bool BeReloading()
{
    ReloadGate& gate = Gate();
    std::lock_guard<std::mutex> lock(gate.lock);
    return gate.reloading;
}

bool WaitWhileReloading(std::chrono::milliseconds patience)
{
    ReloadGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.lock);
    return gate.done.wait_for(lock, patience, [&gate] { return !gate.reloading; });
}

void BackgroundReloadConf(unsigned station, const std::string& minor)
{
    if (iequals(minor, "RESTART")) {
        // The loading mark stays set: the daemon stops and releases the core.
        if (fpSignalExit != nullptr) {
            fpSignalExit();
        }
        return;
    }
    // Held for the whole procedure: a ReleaseAll that has begun wins, and one that begins now
    // waits until the tail is posted (the tail then finds the life mark changed).
    ServiceLockGuard service;
    const unsigned life = CoreLifeMark();
    if (life == 0) {
        trace("reload skipped: the core is released");
        TailEnd end;  // the loading mark the command entry set
        return;
    }
    SetReloading(true);
    InnerReloadPreStopService();
    if (minor.empty() && !DrvConfigUpdatable()) {
        EquipReloadConfig(station);
        PostTail(life, [station] { InnerReloadConfigRelated(station); });
        return;
    }
    FullReload(station, life, TakeSnapshot());
}

bool ReloadOnDatabaseReturn(unsigned station)
{
    ServiceLockGuard service;
    const unsigned life = CoreLifeMark();
    if (life == 0) {
        return true;  // released meanwhile: nothing to load any more
    }
    CWaitingExecProc* queue = GetWaitingExecProc();
    if (queue != nullptr && !queue->TrySetSysLoading()) {
        return false;  // an operator's reload runs; the next attempt comes after it
    }
    SetReloading(true);
    InnerReloadPreStopService();
    CEquipMemMapMng* snapshot = TakeSnapshot();
    if (snapshot == nullptr) {
        snapshot = CEquipMemMapMng::ReadFile(GetMapFile());
    }
    FullReload(station, life, snapshot);
    // What the tail misses (the plug-ins' rows) starts the wait again from the tail.
    return !ConfigMissedDatabase();
}

CDatabaseReturn::Seams DatabaseReturnSeams(CDbhold* pool, unsigned station)
{
    CDatabaseReturn::Seams seams;
    seams.connect = [pool] { return CDatabaseReturn::Connects(pool); };
    seams.loaded = [] { return !ConfigMissedDatabase(); };
    seams.load = [station] {
        return ReloadOnDatabaseReturn(station) ? CDatabaseReturn::Load::Done : CDatabaseReturn::Load::Later;
    };
    seams.log = [](const std::string& text) { log_warn("%s", text.c_str()); };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    return seams;
}

void InnerReloadPreStopService()
{
    RaiseReloadEvent(0, 2, 111);
    StopService();
}

bool DrvConfigUpdatable()
{
    ServiceLockGuard service;
    for (CDrvIf* drv : DrvIfArray) {
        if (drv->ConfigUpdatable()) {
            return true;
        }
    }
    return false;
}

int EquipReloadConfig(unsigned)
{
    trace("EquipReloadConfig begin");
    ReloadFailures failed;
    {
        EquipWriteGuard equipment;
        PooledConnection conn(kConnectTimeoutMs);
        if (conn) {
            bool reloaded = false;
            try {
                std::unique_ptr<sql::Statement> statement(conn->createStatement());
                std::unique_ptr<sql::ResultSet> rows(statement->executeQuery(EquipQuery("")));
                while (rows->next()) {
                    CEquip* e = _getEquip(static_cast<uint32_t>(rows->getUInt("sta_n")),
                                          static_cast<uint32_t>(rows->getUInt("equip_no")));
                    if (e == nullptr) {
                        continue;  // a minor reload neither adds nor removes equipment
                    }
                    reloaded = true;
                    CMsgRtn msgs;
                    if (e->ReloadConfig(statement.get(), rows.get(), &msgs, false) == 0) {
                        failed.Add(e->StaNo(), e->EquipNo(), msgs);
                    }
                }
            } catch (const sql::SQLException& e) {
                printSqlError("gateif", "EquipReloadConfig", __LINE__, e);
            }
            // Also after an error: the command records of the equipment reloaded so far are new,
            // so every rule is bound again, or a rule would keep pointing at a deleted record.
            if (reloaded) {
                _InitEquipSubstruct();
            }
        }
    }
    failed.Raise();
    trace("EquipReloadConfig finish");
    return 0;
}

int InnerReloadConfigRelated(unsigned station)
{
    TailEnd end;
    trace("InnerReloadConfigRelated begin, thread=%u", CurrentThreadId());
    trace("InnerReloadConfigRelated 1");
    {
        ServiceLockGuard service;
        if (GetProcMng() == nullptr) {
            CProcMng* processors = InitProcMng(station);
            pGlbProcMng = processors;
            processors->Initialized();
        }
    }
    trace("InnerReloadConfigRelated 2");
    StartService();
    AwaitDatabaseIfMissed(station);
    RaiseReloadEvent(station, 1, 112);
    trace("InnerReloadConfigRelated finish");
    return 0;
}

int InnerReloadAll(unsigned station)
{
    TailEnd end;
    trace("InnerReloadAll begin, thread=%u", CurrentThreadId());
    InnerInitCoreHub(station);
    StartService();
    // A reload during an outage would leave the gateway without what it could not read.
    AwaitDatabaseIfMissed(station);
    RaiseReloadEvent(0, 1, 112);
    trace("InnerReloadAll finish");
    return 0;
}
