// The core's outside face and lifecycle: the exported Dispatch through which the daemon binds
// the core, and the order in which the core comes up (InitCoreHub, StartService) and goes
// down (StopService, ReleaseAll), with the inner steps the reload reuses. The objects created
// here are declared in core_globals.h; the lock wrappers are in core_app.h.
// Threads: the daemon calls everything here on its main thread; StartService and StopService
// also run on the thread that flips the work mode and on the reload's threads. The recursive
// service lock orders all of them and is always taken before the equipment lock.
#include "corehub/core_entry.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/dbhold_client.h"
#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "corehub/alarm_proc.h"
#include "corehub/catalogue.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/crash_handler.h"
#include "corehub/cur_idx_proc.h"
#include "common/database_return.h"
#include "corehub/datarec/history_engine.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_mem_map.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/monitor_point.h"
#include "corehub/proc_mng.h"
#include "corehub/reload_conf.h"
#include "corehub/snapshot_saver.h"
#include "corehub/usermng/visit_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "corehub/work_mode.h"
#include "kel/dispatch_exchange.h"

namespace {

// Waiting events are raised at most once per this span; after this many the core gives up.
constexpr auto kWaitEventSpan = std::chrono::seconds(1);
constexpr unsigned kWaitEventsBeforeGivingUp = 30;
constexpr int kConnectTimeoutMs = 8000;

// Communication state "unknown" of an equipment left without a driver, and the mask of the
// communication bits of its status word.
constexpr unsigned kCommUnknown = 35;
constexpr unsigned kCommMask = 0x27;

// Equipment whose point, command and rule rows are read together at start (one query per
// table for the block instead of four per equipment).
constexpr size_t kLoadBlock = 256;

constexpr char kEquipQuery[] =
    "SELECT sta_n,equip_no,equip_nm,communication_drv,local_addr,remote_addr,equip_addr,"
    "related_pic,proc_advice,out_of_contact,contacted,alarm_scheme,val_trait "
    "FROM equip ORDER BY sta_n, equip_no";

// One system event of the core about its station: "S<station>_<running number>_<tag>",
// level 6, alarm scheme 3, stored (it carries the station point).
void RaiseStationEvent(const std::string& tag, const std::string& text, uint32_t flag = 0)
{
    CMonitorPoint station(uGlbStaNo);
    RaiseCoreEvent(&station, string_format("S%u_%u_%s", uGlbStaNo, GetNextSysEventId(), tag.c_str()),
                   6, 3, text, flag);
}

// Every text a host left in the list becomes one station event; then the list is cleared.
void RaiseMessages(CMsgRtn& msgs, const std::string& tag, bool logThem, uint32_t flag = 0)
{
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        const char* text = msgs.GetMsg(i);
        RaiseStationEvent(tag, text, flag);
        if (logThem)
            log_warn("%s", text);
    }
    msgs.Clear();
}

// Both guarded by the service lock. The life mark: see CoreLifeMark. Services started: set by
// StartService, cleared by StopService, so ReleaseAll knows whether a reload's tail started them
// again after the daemon stopped them.
unsigned g_lifeMark = 0;
unsigned g_lastLifeMark = 0;
bool g_servicesStarted = false;

// Set when a part of the configuration found no database (ConfigMissedDatabase).
std::atomic<bool> g_databaseMissed{false};

// The workers of one life of the core, created under the service lock and deleted by
// ReleaseAll on the daemon's thread: the periodic snapshot writer, and the background wait for
// the database when a load missed it (only then).
std::unique_ptr<CSnapshotSaver> g_snapshotSaver;
std::unique_ptr<CDatabaseReturn> g_databaseReturn;

long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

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

unsigned CoreLifeMark()
{
    ServiceLockGuard service;
    return g_lifeMark;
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

// At initialisation, under the service lock: the saved values go back into the registry, and
// then every equipment's configured guard state wins over the saved one.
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
    for (CEquip* e : EquipArray)
        e->GuardOn("E", "", e->getGuardAtBoot() ? 1 : 0);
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
    // The start event carries this moment, not the end of a wait for the database below.
    const CTime started = CTime::GetCurrentTime();
    catch_signals();
    thread_setup();
    ForgetDatabaseMissed();
    CCoreHubApp* app = getCoreHubApp();
    bool reached = true;
    if (app != nullptr && app->getDbHold() != nullptr) {
        const bool routerBefore = pGlbEventProc.load() != nullptr;
        reached = WaitForDatabase(station, RealDatabaseWait(app->getDbHold()));
        // The wait's own events made the router while the database was away, so it read no
        // spreading cases: read them now that the database is there.
        if (reached && !routerBefore && pGlbEventProc.load() != nullptr)
            GetEventProc()->SetParm("RELOADEVTSPREAD", "");
    }

    trace("InitCoreHub begin, thread=%u", CurrentThreadId());
    uGlbStaNo = station;
    if (pGlbEventDump.load() == nullptr)
        pGlbEventDump = new CEventDump(station, {}, &started);
    if (pGlbWaitingExecProc.load() == nullptr)
        pGlbWaitingExecProc = new CWaitingExecProc();
    GetEventProc();

    int result = 0;
    {
        ServiceLockGuard service;
        if (++g_lastLifeMark == 0)
            ++g_lastLifeMark;  // 0 stands for released
        g_lifeMark = g_lastLifeMark;
        CWaitingExecProc* queue = pGlbWaitingExecProc.load();
        queue->SetSysLoading();
        if (pGlbAlarmProc.load() == nullptr)
            pGlbAlarmProc = InitAlarmProc(station);
        LoadAllEquip(station);  // its result does not reach the daemon: the core goes on
        result = InnerInitCoreHub(station);
        ApplySnapshotFile();
        queue->ClrSysLoading();
        // Only now: a pass before the saved values are back would overwrite them.
        if (!g_snapshotSaver)
            g_snapshotSaver = std::make_unique<CSnapshotSaver>(GetMapFile(), CSnapshotSaver::ConfiguredPeriod());
        g_snapshotSaver->Start();
        // Without a database the gateway would run for good with nothing loaded: it keeps
        // trying in the background and then loads everything.
        AwaitDatabaseIfMissed(station);
    }
    trace("InitCoreHub finish");
    return result;
}

namespace {

// The point, command and rule rows of the equipment, block after block: up to kLoadBlock
// equipment of one station in a row (the equip query orders them by station and number) in
// one query per table. Blocks are read ahead, a few at a time, each on a pool connection of its
// own, so that the server's work and the parsing of rows overlap with building the equipment
// of the blocks before; a block that finds no connection is read on the loader's statement
// when its turn comes.
class BlockReader {
public:
    BlockReader(CDbhold* pool, const std::vector<EquipRow>& equips) : m_pool(pool), m_equips(equips)
    {
        while (m_ahead.size() < kReadAhead && Launch()) {
        }
    }
    // Waits for the reads still running (an exception leaves the loader early).
    ~BlockReader()
    {
        for (Ahead& block : m_ahead) {
            if (block.rows.valid())
                block.rows.wait();
        }
    }

    // The rows of the next block; end receives the index after its last equipment.
    std::unique_ptr<CSqlBlockEquipSource> Next(sql::Statement* own, size_t& end)
    {
        Ahead block = std::move(m_ahead.front());
        m_ahead.pop_front();
        Launch();
        end = block.end;
        std::unique_ptr<CSqlBlockEquipSource> rows = block.rows.get();
        if (!rows) {
            const EquipRow& first = m_equips[block.at];
            rows = std::make_unique<CSqlBlockEquipSource>(own, first.sta_n, first.equip_no,
                                                          m_equips[block.end - 1].equip_no);
        }
        return rows;
    }

private:
    static constexpr size_t kReadAhead = 4;

    struct Ahead {
        size_t at = 0;
        size_t end = 0;
        std::future<std::unique_ptr<CSqlBlockEquipSource>> rows;
    };

    bool Launch()
    {
        if (m_next >= m_equips.size())
            return false;
        Ahead block;
        block.at = m_next;
        block.end = m_next + 1;
        while (block.end < m_equips.size() && block.end - block.at < kLoadBlock &&
               m_equips[block.end].sta_n == m_equips[block.at].sta_n)
            ++block.end;
        m_next = block.end;
        const uint32_t sta = m_equips[block.at].sta_n;
        const uint32_t first = m_equips[block.at].equip_no;
        const uint32_t last = m_equips[block.end - 1].equip_no;
        CDbhold* pool = m_pool;
        block.rows = std::async(std::launch::async, [pool, sta, first, last] {
            std::unique_ptr<CSqlBlockEquipSource> rows;
            sql::Connection* c = pool->getConnection(kConnectTimeoutMs);
            if (c == nullptr)
                return rows;
            try {
                std::unique_ptr<sql::Statement> statement(c->createStatement());
                rows = std::make_unique<CSqlBlockEquipSource>(statement.get(), sta, first, last);
            } catch (const sql::SQLException& e) {
                printSqlError("gateif", "LoadAllEquip", __LINE__, e);  // read again by the loader
            }
            pool->releaseConnection(c);
            return rows;
        });
        m_ahead.push_back(std::move(block));
        return true;
    }

    CDbhold* m_pool;
    const std::vector<EquipRow>& m_equips;
    size_t m_next = 0;
    std::deque<Ahead> m_ahead;
};

}  // namespace

int LoadAllEquip(unsigned station)
{
    trace("LoadAllEquip begin");
    ServiceLockGuard service;
    GetVisitMng();
    EquipWriteGuard equipment;

    int result = -1;
    CCoreHubApp* app = getCoreHubApp();
    CDbhold* pool = app != nullptr ? app->getDbHold() : nullptr;
    sql::Connection* c = pool != nullptr ? pool->getConnection(kConnectTimeoutMs) : nullptr;
    if (c == nullptr) {
        if (pool != nullptr)
            g_databaseMissed = true;  // without a pool client there is nothing to wait for
    } else {
        result = 0;
        std::unique_ptr<sql::Statement> statement;
        std::unique_ptr<sql::ResultSet> rows;
        try {
            statement.reset(c->createStatement());
            rows.reset(statement->executeQuery(kEquipQuery));
            std::vector<EquipRow> equips;
            while (rows->next())
                equips.push_back(EquipRow::FromRow(rows.get()));
            rows.reset();
            bool mismatchRaised = false;
            BlockReader blocks(pool, equips);
            for (size_t at = 0; at < equips.size();) {
                size_t end = 0;
                std::unique_ptr<CSqlBlockEquipSource> read = blocks.Next(statement.get(), end);
                CSqlBlockEquipSource& source = *read;
                for (; at < end; ++at) {
                    const EquipRow& row = equips[at];
                    if (!mismatchRaised && row.sta_n != station) {
                        // Reported once per load; the row is loaded all the same.
                        mismatchRaised = true;
                        std::string text = formatCatalogue(162, static_cast<int>(row.sta_n),
                                                           static_cast<int>(station));
                        RaiseStationEvent("CFG", text);
                        log_warn("%s", text.c_str());
                    }
                    CDrvIf* drv = GetDrvIf(row.communication_drv);
                    if (drv == nullptr) {
                        drv = new CDrvIf(row.communication_drv);
                        DrvIfArray.push_back(drv);
                    }
                    if (CEquip* e = _loadEquip(row, source))
                        e->AttachDrv(drv);
                }
            }
            _InitEquipSubstruct();
        } catch (const sql::SQLException& e) {
            printSqlError("gateif", "LoadAllEquip", __LINE__, e);
            log_error("failed to open the table: equip");
            result = -1;
        }
        rows.reset();
        statement.reset();
        pool->releaseConnection(c);
    }
    trace("LoadAllEquip finish");
    return result;
}

bool ConfigMissedDatabase()
{
    return g_databaseMissed;
}

void ForgetDatabaseMissed()
{
    g_databaseMissed = false;
}

void AwaitDatabaseIfMissed(unsigned station)
{
    ServiceLockGuard service;
    if (!g_databaseMissed || g_lifeMark == 0)
        return;
    if (!g_databaseReturn) {
        CCoreHubApp* app = getCoreHubApp();
        g_databaseReturn = std::make_unique<CDatabaseReturn>(
            CDatabaseReturn::ConfiguredPeriod(), "the configuration",
            DatabaseReturnSeams(app != nullptr ? app->getDbHold() : nullptr, station));
    }
    g_databaseReturn->Start();
}

int InnerInitCoreHub(unsigned station)
{
    trace("InnerInitCoreHub begin");
    ServiceLockGuard service;
    GetVisitMng();
    trace("\tInnerInitCoreHub 1");

    // Drivers: one that fails to initialise is released and dropped; its equipment stay,
    // with the unknown communication state, until a reload.
    std::vector<size_t> failed;
    for (size_t i = 0; i < DrvIfArray.size(); ++i) {
        CDrvIf* drv = DrvIfArray[i];
        CMsgRtn msgs;  // each driver's own list: texts are reported under its name
        if (drv->Initialize(station, &msgs) != 0)
            continue;
        {
            // Exclusively: a command sent under the shared lock may hold the host right now.
            EquipWriteGuard equipment;
            for (CEquip* e : EquipArray)
                e->DetachDrv(drv);
        }
        uint32_t flag = 0;
        CEventItem::SetEvtTypeTxt(flag);
        RaiseMessages(msgs, drv->DrvName(), true, flag);
        failed.push_back(i);
    }
    if (!failed.empty()) {
        for (auto at = failed.rbegin(); at != failed.rend(); ++at) {
            CDrvIf* drv = DrvIfArray[*at];
            drv->ReleaseAll();
            delete drv;
            DrvIfArray.erase(DrvIfArray.begin() + static_cast<std::ptrdiff_t>(*at));
        }
        for (CEquip* e : EquipArray) {
            if (e->GetDrvIf() == nullptr)
                e->UpdateEquipStatus(kCommUnknown, kCommMask);
        }
    }

    trace("\tInnerInitCoreHub 2");
    if (pGlbCurIdxProc.load() == nullptr)
        pGlbCurIdxProc = new CCurIdxProc();
    if (pGlbWatchProc.load() == nullptr)
        pGlbWatchProc = new CWatchProc();
    trace("\tInnerInitCoreHub 3");
    if (pGlbAlarmProc.load() == nullptr)
        pGlbAlarmProc = InitAlarmProc(station);
    trace("\tInnerInitCoreHub 4");
    if (pGlbProcMng.load() == nullptr) {
        CProcMng* processors = InitProcMng(station);
        pGlbProcMng = processors;
        // The processor that switches on pair mode during this call is the hot-standby one.
        processors->Initialized();
    }
    trace("\tInnerInitCoreHub 5");
    trace("InnerInitCoreHub finish");
    return 0;
}

CAlarmProc* InitAlarmProc(unsigned)
{
    auto* host = new CAlarmProc();
    // Before anything new: what earlier stops kept (read from their files as it is delivered),
    // what the host of a full reload left.
    host->TakeLeftEvents(CAlarmProc::KeptEventFiles());
    CMsgRtn msgs;
    host->InitProc(&msgs);
    if (host->FoundNoDatabase())
        g_databaseMissed = true;
    RaiseMessages(msgs, "AlarmProc", true);
    return host;
}

CProcMng* InitProcMng(unsigned station)
{
    auto* processors = new CProcMng();
    CMsgRtn msgs;
    if (processors->Initialize(station, &msgs) == 0)
        RaiseMessages(msgs, "ProcMng", true);
    if (processors->FoundNoDatabase())
        g_databaseMissed = true;
    return processors;
}

int StartService()
{
    trace("start service begin, thread=%u", CurrentThreadId());
    {
        ServiceLockGuard service;
        CWorkMode* mode = GetWorkMode();
        const bool dataAqu = mode->BeDataAqu();

        CAlarmProc* alarms = pGlbAlarmProc.load();
        if (alarms != nullptr && dataAqu) {
            trace("start service - alarmProc, thread=%u", CurrentThreadId());
            CMsgRtn msgs;
            alarms->Start(&msgs);
            RaiseMessages(msgs, "AlarmProc", false);
        }
        if (dataAqu) {
            trace("start service - dataAqu");
            for (CDrvIf* drv : DrvIfArray) {
                if (drv->Started())
                    continue;
                CMsgRtn msgs;
                drv->Start(&msgs);
                RaiseMessages(msgs, drv->DrvName(), false);
            }
        }
        trace("start service - curIdxProc, thread=%u", CurrentThreadId());
        if (dataAqu) {
            if (CCurIdxProc* recorder = pGlbCurIdxProc.load())
                recorder->Start();
        }
        trace("start service - procMng, thread=%u", CurrentThreadId());
        CProcMng* processors = pGlbProcMng.load();
        if (processors != nullptr && (dataAqu || mode->BePrimSub())) {
            CMsgRtn msgs;
            // Without data acquisition only the processors that run on the standby start.
            processors->Start(&msgs, !dataAqu);
            RaiseMessages(msgs, "ProcMng", false);
        }
        g_servicesStarted = true;
    }
    trace("start service finish");
    return 1;
}

int StopService()
{
    trace("stop service begin, thread=%u", CurrentThreadId());
    ServiceLockGuard service;
    trace("stop service - procMng, thread=%u", CurrentThreadId());
    if (CProcMng* processors = pGlbProcMng.load())
        processors->Stop();
    trace("stop service - curIdxProc, thread=%u", CurrentThreadId());
    if (CCurIdxProc* recorder = pGlbCurIdxProc.load())
        recorder->Stop();
    trace("stop service - drvIf, thread=%u", CurrentThreadId());
    for (CDrvIf* drv : DrvIfArray) {
        auto began = std::chrono::steady_clock::now();
        drv->Stop();
        trace("stopping %s, ticks=%lld", drv->DrvName().c_str(), MillisecondsSince(began));
    }
    trace("stop service - alarmProc, thread=%u", CurrentThreadId());
    if (CAlarmProc* alarms = pGlbAlarmProc.load())
        alarms->Stop();
    g_servicesStarted = false;
    trace("stop service finish");
    return 1;
}

int ReleaseAll()
{
    trace("releaseAll begin, thread=%u", CurrentThreadId());
    {
        // From here on a reload's procedure or tail that has not taken the service lock yet
        // finds the life mark changed and leaves the core released; one that holds the lock
        // finishes first. A tail that ran between the daemon's StopService and this call
        // started the services again: they stop before anything is released.
        ServiceLockGuard service;
        g_lifeMark = 0;
        if (g_servicesStarted)
            StopService();
    }
    // The delayed-command thread runs commands without the service lock, on driver hosts,
    // the watch, the access manager and the alarm host: it ends before they are deleted. Not
    // under the service lock, because a reload it runs may be waiting for that lock (and then
    // finds the core released and returns). Commands still queued are dropped with the queue.
    if (CWaitingExecProc* queue = pGlbWaitingExecProc.load())
        queue->Stop();
    // The same for the background wait for the database (whose load finds the core released
    // and does nothing) and the periodic snapshot writer, which writes no more once the
    // release's own snapshot is taken below.
    g_databaseReturn.reset();
    g_snapshotSaver.reset();
    {
        // A command of the thread's last pass (a work-mode change, an equipment added) may have
        // started services again.
        ServiceLockGuard service;
        if (g_servicesStarted)
            StopService();
    }
    WriteSnapshotFile();
    InnerReleaseAll(true);
    if (CWaitingExecProc* queue = pGlbWaitingExecProc.exchange(nullptr)) {
        trace("releaseAll - waitingExecProc, thread=%u", CurrentThreadId());
        delete queue;
    }
    if (CEventProc* router = pGlbEventProc.exchange(nullptr)) {
        trace("releaseAll - eventProc, thread=%u", CurrentThreadId());
        delete router;  // spreading passes on what it holds, to the store still there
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

int InnerReleaseAll(bool final)
{
    trace("innerReleaseAll Begin, thread=%u", CurrentThreadId());
    ServiceLockGuard service;
    trace("innerReleaseAll - procMng, thread=%u", CurrentThreadId());
    if (CProcMng* processors = pGlbProcMng.exchange(nullptr)) {
        processors->ReleaseAll();
        delete processors;
    }
    trace("innerReleaseAll - curIdxProc, thread=%u", CurrentThreadId());
    delete pGlbCurIdxProc.exchange(nullptr);
    trace("innerReleaseAll - watchProc, thread=%u", CurrentThreadId());
    delete pGlbWatchProc.exchange(nullptr);

    trace("innerReleaseAll - drvIf, thread=%u", CurrentThreadId());
    for (CDrvIf* drv : DrvIfArray) {
        auto began = std::chrono::steady_clock::now();
        drv->Stop();  // nothing for a stopped host; one started after the services' stop is stopped first
        drv->ReleaseAll();
        trace("releasing %s, ticks=%lld", drv->DrvName().c_str(), MillisecondsSince(began));
    }
    {
        // No equipment keeps a host about to be deleted; exclusively, so that a command sent
        // under the shared lock is through with it first.
        EquipWriteGuard equipment;
        for (CEquip* e : EquipArray)
            e->DetachDrv(e->GetDrvIf());
    }
    for (CDrvIf* drv : DrvIfArray)
        delete drv;
    DrvIfArray.clear();

    trace("innerReleaseAll - equip, thread=%u", CurrentThreadId());
    {
        EquipWriteGuard equipment;
        for (CEquip* e : EquipArray)
            delete e;
        EquipArray.clear();
    }
    trace("innerReleaseAll - visitMng, thread=%u", CurrentThreadId());
    delete pGlbVisitMng.exchange(nullptr);
    trace("innerReleaseAll - alarmProc, thread=%u", CurrentThreadId());
    delete TakeAlarmProc();  // what it has not delivered waits for the next host
    if (final) {
        // No next host in this process: on disk for the next start (what the hosts held in
        // memory; the files of earlier stops stay as they are).
        CKeptFiles kept = CAlarmProc::KeptEventFiles();
        CAlarmProc::KeepLeftEvents(kept);
    }

    if (!final && pGlbEventProc.load() != nullptr) {
        // The reload goes on routing with a fresh router and freshly read spreading cases.
        // The new one is in place before the old one goes, so the getter never creates a
        // third one meanwhile.
        delete pGlbEventProc.exchange(new CEventProc());
    }
    trace("innerReleaseAll finish");
    return 0;
}
