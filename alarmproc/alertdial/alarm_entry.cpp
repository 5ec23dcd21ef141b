// The alarm plug-in's entry functions and its manager (alarm_entry.h). The exchange with the
// core is in dispatch.cpp. A manager that goes (Stop, "RELOAD", Release) hands its queued SMS,
// waiting alarms and roster to the application object, which outlives it; the release keeps
// the SMS and alarms on disk, and the next manager takes whatever is there (alarm_carry.h).
#include "alarm_entry.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "alarm_carry.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"

namespace alertdial {

namespace {

std::mutex gEntryLock;
std::unique_ptr<CAlarmMng> pGlbAlarmMng;  // null until Start, and again after Stop
// The row this instance was initialised from by proc_code; empty: by module name.
std::optional<unsigned> gRowCode;

int InitializeLocked(CMsgRtn* msgs)
{
    CAlarmProcApp* app = getAlarmApp();
    if (msgs == nullptr || app == nullptr)
        return 0;
    msgs->Clear();
    if (gRowCode)
        app->InitParmsByCode(*gRowCode);
    else
        app->InitParms();
    return 1;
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
    if (!pGlbAlarmMng) {
        pGlbAlarmMng = std::make_unique<CAlarmMng>(*app, msgs);
        // What the last release of this row kept on disk, behind what a reload left in memory.
        CKeptFiles files = KeptFiles(*app);
        app->Carry().TakeKept(files);
        pGlbAlarmMng->TakeOver(app->Carry());
    }
    return pGlbAlarmMng->Start();
}

int StopLocked()
{
    if (!pGlbAlarmMng)
        return 0;
    const int result = pGlbAlarmMng->Stop();
    if (CAlarmProcApp* app = getAlarmApp())
        pGlbAlarmMng->HandOver(app->Carry());
    pGlbAlarmMng.reset();
    return result;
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
    if (!pGlbAlarmMng || app == nullptr || json == nullptr || len == 0)
        return 0;
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(std::string(json, len)));
    if (!event)
        return 0;
    const int result = pGlbAlarmMng->ProcEvent(event.get());
    if (app->Debugging())
        app->OutputDebugMsg(app->Format(result != 0 ? kMsgQueued : kMsgNobodyMatched, event->event.c_str()));
    return result;
}

int SetParm(const char* command, CMsgRtn* msgs)
{
    std::lock_guard<std::mutex> lock(gEntryLock);
    CAlarmProcApp* app = getAlarmApp();
    if (!pGlbAlarmMng || app == nullptr)
        return 0;
    const std::string cmd = command != nullptr ? command : "";
    if (iequals(cmd, "RELOAD")) {
        // Stopped, the row read again (not the INI file), started again only when the thread
        // ran before.
        const bool running = pGlbAlarmMng->IsRunning();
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
