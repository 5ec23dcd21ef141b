// The alarm plug-in's entry functions and its manager (alarm_entry.h). The exchange with the
// core is in dispatch.cpp. A manager that goes (Stop, "RELOAD", Release) hands its queued SMS,
// waiting alarms and roster to the application object, which outlives it. The first manager
// after a load takes what earlier releases kept on disk, whose files stay until each SMS is
// done; the release keeps on disk what lives in memory only (alarm_carry.h).
#include "alarm_entry.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "alarm_carry.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/database_return.h"
#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"

namespace alertdial {

namespace {

// What alarms wait for while the instance waits for its row.
constexpr CAlarmMng::WaitFor kForRow{"its alarmproc row not read yet", "its alarmproc row"};

// All under the entry lock, but for what the wait's worker reads without it (atomic).
std::mutex gEntryLock;
std::unique_ptr<CAlarmMng> pGlbAlarmMng;  // null until Start, and again after Stop
// The row this instance was initialised from by proc_code; empty: by module name.
std::optional<unsigned> gRowCode;
bool gRowRead = false;      // the settings are the row's: it was read since the module was loaded
bool gStartWanted = false;  // a Start and no Stop since: what reading the row late starts
// A reading of the row found no database: the wait (database_return.h) reads it again once the
// database answers, and applies it as a "RELOAD" would. Its worker ends by itself once the row
// is read, also by other means.
std::atomic<bool> gAwaitingRow{false};
std::unique_ptr<CDatabaseReturn> gRowWait;

// The instance as its log lines name it: the row's name, or before any row was read the
// module and the row it stands for.
std::string InstanceName(const CAlarmProcApp& app)
{
    if (!app.GetProcName().empty())
        return app.GetProcName();
    return app.GetModuleName() + " (alarmproc row " + (gRowCode ? std::to_string(*gRowCode) : "by module name") + ")";
}

// Started, but on no settings yet: the first reading of the row found no database.
bool WaitsForItsRow()
{
    return gStartWanted && !gRowRead && gAwaitingRow.load();
}

void LogTexts(const CMsgRtn& msgs)
{
    for (int i = 0; i < msgs.MsgCount(); ++i)
        log_warn("%s", msgs.GetMsg(i));
}

// The kept files of this instance's row: by proc_code, so that two rows (a module and its
// private copy) never take each other's.
CKeptFiles KeptFiles(const CAlarmProcApp& app)
{
    return CKeptFiles(CKeptFiles::ConfiguredFolder(), CAlarmCarry::KeptName(gRowCode.value_or(app.GetProcCode())));
}

int StartLocked(CMsgRtn* msgs)
{
    CAlarmProcApp* app = getAlarmApp();
    if (app == nullptr)
        return 0;
    gStartWanted = true;
    // Never on the default settings (a wrong modem port, say): it starts once its row is read.
    if (!gRowRead && gAwaitingRow.load())
        return 1;
    if (!pGlbAlarmMng) {
        pGlbAlarmMng = std::make_unique<CAlarmMng>(*app, msgs);
        // What earlier releases of this row kept on disk (taken once after a load; a reload
        // carries it in memory), behind what a reload left in memory.
        CKeptFiles files = KeptFiles(*app);
        app->Carry().TakeKept(files);
        pGlbAlarmMng->TakeOver(app->Carry());
    }
    return pGlbAlarmMng->Start();
}

int StopLocked()
{
    gStartWanted = false;
    if (!pGlbAlarmMng)
        return 0;
    const int result = pGlbAlarmMng->Stop();
    if (CAlarmProcApp* app = getAlarmApp())
        pGlbAlarmMng->HandOver(app->Carry());
    pGlbAlarmMng.reset();
    return result;
}

// Applies a row read late as a "RELOAD" would: stopped, applied, started again when it ran (or,
// never started on settings yet, when a Start came).
void ApplyLateRow(CAlarmProcApp& app, const AlarmRow& row)
{
    const bool run = pGlbAlarmMng ? pGlbAlarmMng->IsRunning() : gStartWanted;
    StopLocked();
    app.ApplyRow(row);
    gRowRead = true;
    CMsgRtn msgs;
    if (run)
        StartLocked(&msgs);
    LogTexts(msgs);
    log_warn("%s: its alarmproc row is read now that the database answers%s", InstanceName(app).c_str(),
             run ? "; running on it" : "");
}

// The wait's load, on its worker: reads the row once the database answers.
CDatabaseReturn::Load ReadRowOnDatabaseReturn()
{
    // Not a blocking lock: the entry functions stop (join) this worker under the entry lock.
    std::unique_lock<std::mutex> lock(gEntryLock, std::defer_lock);
    if (!gRowWait->LockUnlessStopping(lock))
        return CDatabaseReturn::Load::Done;
    CAlarmProcApp* app = getAlarmApp();
    if (!gAwaitingRow.load() || app == nullptr)
        return CDatabaseReturn::Load::Done;
    AlarmRow row;
    const RowRead read = app->FetchRow(gRowCode ? &*gRowCode : nullptr, row);
    if (read == RowRead::NoDatabase)
        return CDatabaseReturn::Load::Later;  // away again before the reading was through
    gAwaitingRow = false;
    if (read == RowRead::Read) {
        ApplyLateRow(*app, row);
        return CDatabaseReturn::Load::Done;
    }
    // The database is there and has no row for it: said once, not tried again.
    log_warn("%s: with the database back its alarmproc row %s; %s", InstanceName(*app).c_str(),
             read == RowRead::NoRow ? "is not there" : "could not be read",
             gRowRead ? "it keeps the settings read before" : "it starts on the default settings");
    if (!gRowRead) {
        gRowRead = true;  // what it has, for good: the defaults
        if (gStartWanted) {
            CMsgRtn msgs;
            StartLocked(&msgs);
            LogTexts(msgs);
        }
    }
    return CDatabaseReturn::Load::Done;
}

// A reading of the row found no database: says so and begins (or goes on with) the wait.
void AwaitRow(CAlarmProcApp& app)
{
    const std::string name = InstanceName(app);
    if (gRowRead)
        log_warn("%s: its alarmproc row cannot be read, the database does not answer; it keeps the settings read "
                 "before and reads the row again once the database answers",
                 name.c_str());
    else
        log_warn("%s: its alarmproc row cannot be read, the database does not answer; it does not run on default "
                 "settings but starts once the row is read, and alarms wait for it meanwhile (at most %zu, each at "
                 "most %d min)",
                 name.c_str(), CAlarmMng::kMaxWaiting, static_cast<int>(kMaxAlarmAge.count()));
    if (gRowWait)
        gRowWait->Stop();  // its worker ends before the object goes
    CDatabaseReturn::Seams seams;
    seams.connect = [] {
        CAlarmProcApp* a = getAlarmApp();
        return a != nullptr && CDatabaseReturn::Connects(a->getDbHold());
    };
    seams.loaded = [] { return !gAwaitingRow.load(); };
    seams.load = &ReadRowOnDatabaseReturn;
    seams.log = [](const std::string& text) { log_warn("%s", text.c_str()); };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    gRowWait = std::make_unique<CDatabaseReturn>(CDatabaseReturn::ConfiguredPeriod(),
                                                 "the alarmproc row of " + name, std::move(seams));
    gAwaitingRow = true;
    gRowWait->Start();
}

int InitializeLocked(CMsgRtn* msgs)
{
    CAlarmProcApp* app = getAlarmApp();
    if (msgs == nullptr || app == nullptr)
        return 0;
    msgs->Clear();
    const RowRead read = gRowCode ? app->InitParmsByCode(*gRowCode) : app->InitParms();
    switch (read) {
    case RowRead::Read:
        gRowRead = true;
        gAwaitingRow = false;  // a wait under way ends by itself
        break;
    case RowRead::NoDatabase:
        AwaitRow(*app);
        break;
    default:
        log_warn("%s: its alarmproc row %s; %s", InstanceName(*app).c_str(),
                 read == RowRead::NoRow ? "is not there" : "could not be read",
                 gRowRead ? "it keeps the settings read before" : "it runs on the default settings");
        gRowRead = true;
        gAwaitingRow = false;
    }
    return 1;
}

}  // namespace

int Initialize(CMsgRtn* msgs)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    gRowCode.reset();
    return InitializeLocked(msgs);
}

int InitializeWithCode(unsigned procCode, CMsgRtn* msgs)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    gRowCode = procCode;
    return InitializeLocked(msgs);
}

int Start(CMsgRtn* msgs)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    return StartLocked(msgs);
}

int Stop()
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    return StopLocked();
}

int ProcEvent(const char* json, unsigned len)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    CAlarmProcApp* app = getAlarmApp();
    const bool holding = !pGlbAlarmMng && WaitsForItsRow();
    if ((!pGlbAlarmMng && !holding) || app == nullptr || json == nullptr || len == 0)
        return 0;
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(std::string(json, len)));
    if (!event)
        return 0;
    if (holding) {
        // Routed by the manager that the row's settings start (its TakeOver).
        if (!IsOwnReport(event->identify))
            CAlarmMng::AddWaiting(app->Carry().waiting, *event, CTime::GetCurrentTime(), InstanceName(*app), kForRow);
        return 0;
    }
    const int result = pGlbAlarmMng->ProcEvent(event.get());
    if (app->Debugging())
        app->OutputDebugMsg(app->Format(result != 0 ? kMsgQueued : kMsgNobodyMatched, event->event.c_str()));
    return result;
}

int SetParm(const char* command, CMsgRtn* msgs)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    CAlarmProcApp* app = getAlarmApp();
    const std::string cmd = command != nullptr ? command : "";
    const bool reload = iequals(cmd, "RELOAD");
    // Waiting for its row it counts as started for a "RELOAD", which reads the row at once.
    if ((!pGlbAlarmMng && !(reload && WaitsForItsRow())) || app == nullptr)
        return 0;
    if (reload) {
        // Stopped, the row read again (not the INI file), started again only when the thread
        // ran before.
        const bool running = pGlbAlarmMng ? pGlbAlarmMng->IsRunning() : true;
        StopLocked();
        const int initialized = InitializeLocked(msgs);
        return running && initialized != 0 ? StartLocked(msgs) : initialized;
    }
    if (iequals(cmd, "LOADUAC"))
        return pGlbAlarmMng->LoadConfig(cmd);
    if (iequals(cmd, "DEBUGON") || iequals(cmd, "DEBUGOFF")) {
        app->SetDebug(iequals(cmd, "DEBUGON"));
        return 1;
    }
    return pGlbAlarmMng->ProcInstruction(cmd);
}

int Release()
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    // The module may be closed next: the wait's worker ends first.
    gAwaitingRow = false;
    if (gRowWait)
        gRowWait->Stop();
    StopLocked();
    // The module may be closed next (hubd's stop, a full reload, "REMOVE"): what is still to
    // be sent goes to disk, for the next start of this row.
    if (CAlarmProcApp* app = getAlarmApp()) {
        CKeptFiles files = KeptFiles(*app);
        app->Carry().Keep(files);
    }
    return 1;
}

}  // namespace alertdial
