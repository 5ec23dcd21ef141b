// CExProcApp's entry points in their reference form (the web plug-in's) and the pieces that
// processors with other forms reuse: Reload, EquipConf, UnknownCommand, and the wait for the
// database of a load that did not find it (AwaitDatabase). The object, settings and events are
// in exproc_app.cpp; the exchange with the core in exproc_dispatch.cpp.
#include <chrono>
#include <functional>
#include <memory>

#include "common/event_item.h"
#include "common/exproc_app.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Every text of msgs into the log at level warning.
void LogTexts(const CMsgRtn& msgs)
{
    for (int i = 0; i < msgs.MsgCount(); ++i)
        log_warn("%s", msgs.GetMsg(i));
}

}  // namespace

int CExProcApp::Initialize(unsigned sta, unsigned proc_code, CMsgRtn* rtn)
{
    unsigned none = 0;
    m_localSta.compare_exchange_strong(none, sta);
    if (rtn == nullptr)
        return -1;
    rtn->Clear();
    if (!InitParms(proc_code)) {
        AddMsgCut(rtn, Format(m_texts.parmError, GetProcName().c_str()));
        return -1;
    }
    return ReplaceManager(sta, rtn);
}

int CExProcApp::ReplaceManager(unsigned sta, CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
    DropManager();
    std::unique_ptr<CExProcManager> manager = CreateManager();
    if (manager == nullptr)
        return 0;
    m_manager.store(manager.release());
    return Manager()->Initialize(sta, rtn);
}

int CExProcApp::InitializeByCode(unsigned sta, unsigned proc_code, CMsgRtn* rtn)
{
    m_rowByModule.store(false);
    return InitializeFromCore(sta, proc_code, rtn);
}

int CExProcApp::InitializeByModule(unsigned sta, CMsgRtn* rtn)
{
    m_rowByModule.store(true);
    return InitializeFromCore(sta, GetProcCode(), rtn);
}

int CExProcApp::InitializeFromCore(unsigned sta, unsigned proc_code, CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
    StopDatabaseWait();
    const int result = Initialize(sta, proc_code, rtn);
    if (rtn == nullptr)
        return result;
    // Refused, the processor would be dropped by the core until a full reload: it stays, not
    // started, and loads once the database answers.
    if (result == 0 || !AwaitDatabase(sta))
        return result;
    LogTexts(*rtn);
    rtn->Clear();
    return 0;
}

int CExProcApp::Start(CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
    if (m_awaiting.load())
        return 0;  // what it would start is not loaded yet
    if (CExProcManager* manager = Manager())
        manager->Start(rtn);
    return 0;
}

int CExProcApp::Stop()
{
    Lock lock(m_entryLock);
    if (CExProcManager* manager = Manager())
        manager->Stop();
    return 0;
}

int CExProcApp::CoreStart(CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
    m_coreStarted.store(true);
    return Start(rtn);
}

int CExProcApp::CoreStop()
{
    Lock lock(m_entryLock);
    m_coreStarted.store(false);
    return Stop();
}

int CExProcApp::CoreReleaseAll()
{
    // A load that waits for the database is not brought back once the core let it go.
    StopDatabaseWait();
    m_coreStarted.store(false);
    return ReleaseAll();
}

int CExProcApp::SetParm(const std::string& main, const std::string& minor, const std::string& value,
                        CMsgRtn* rtn)
{
    if (iequals(main, "RELOAD"))
        return Reload(rtn);
    if (iequals(main, "DEBUGON") || iequals(main, "DEBUGOFF")) {
        SetDebug(iequals(main, "DEBUGON"));
        return 0;
    }
    if (iequals(main, "EQUIPCONF"))
        return EquipConf(minor, value, rtn);
    return OtherCommand(main, minor, value, rtn);
}

int CExProcApp::OtherCommand(const std::string& main, const std::string&, const std::string&, CMsgRtn* rtn)
{
    return UnknownCommand(main, rtn);
}

int CExProcApp::ReleaseAll()
{
    DropManager();
    return 0;
}

int CExProcApp::ProcEvent(const char* json, unsigned len)
{
    if (json == nullptr || len == 0)
        return 0;
    // The core's text is not terminated; the reader wants its own terminated copy.
    const std::string text(json, len);
    std::unique_ptr<CEventItem> event(CEventItem::fromJson(text));
    if (event == nullptr)
        return 0;
    return OnEvent(*event);
}

int CExProcApp::OnEvent(const CEventItem& event)
{
    if (!event.BePushToMonitor())
        return 0;
    Lock lock(m_entryLock);
    CExProcManager* manager = Manager();
    if (manager == nullptr)
        return 0;
    manager->AddEvent(event);
    return 1;
}

int CExProcApp::Reload(CMsgRtn* rtn)
{
    return ReloadWith(rtn, LocalStaNo(), [this] { ReleaseAll(); });
}

int CExProcApp::ReloadWith(CMsgRtn* rtn, unsigned sta, const std::function<void()>& release)
{
    Lock lock(m_entryLock);
    StopDatabaseWait();
    Stop();
    release();
    const int result = Initialize(sta, GetProcCode(), rtn);
    // Started again as the core has it, whatever ran before: a reload that failed left nothing
    // running (the pair plug-in not even a manager), and the core, which still counts the
    // processor as started, does not start it again.
    if (result == 0 && m_coreStarted.load())
        Start(rtn);
    else if (result != 0)
        AwaitDatabase(sta);
    return result;
}

bool CExProcApp::AwaitDatabase(unsigned sta)
{
    Lock lock(m_entryLock);
    CDbhold* pool = getDbHold();
    // A row read that found no server says the load failed for want of the database, even
    // when the database has answered again since (the wait's first pass loads it then);
    // otherwise the database's answer now judges.
    if (pool == nullptr || (!RowReadFoundNoServer() && CDatabaseReturn::Connects(pool)))
        return false;
    if (m_databaseReturn != nullptr)
        m_databaseReturn->Stop();  // its worker ends before the object goes
    CDatabaseReturn::Seams seams;
    seams.connect = [this] { return CDatabaseReturn::Connects(getDbHold()); };
    seams.load = [this] { return LoadOnDatabaseReturn(); };
    seams.log = [](const std::string& text) { log_warn("%s", text.c_str()); };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    // Named as its row names it; a row never read yet leaves only the module's file name.
    const std::string name = GetProcName();
    m_databaseReturn = std::make_unique<CDatabaseReturn>(
        CDatabaseReturn::ConfiguredPeriod(), "the processor \"" + (name.empty() ? GetModuleName() : name) + "\"",
        std::move(seams));
    m_awaitSta.store(sta);
    m_awaiting.store(true);
    m_databaseReturn->Start();
    return true;
}

void CExProcApp::StopDatabaseWait()
{
    Lock lock(m_entryLock);
    m_awaiting.store(false);
    if (m_databaseReturn != nullptr)
        m_databaseReturn->Stop();
}

CDatabaseReturn::Load CExProcApp::LoadOnDatabaseReturn()
{
    // Not a blocking lock: StopDatabaseWait joins this thread under the entry lock.
    std::unique_lock<std::recursive_mutex> lock(m_entryLock, std::defer_lock);
    if (!m_databaseReturn->LockUnlessStopping(lock))
        return CDatabaseReturn::Load::Done;
    if (!m_awaiting.load())
        return CDatabaseReturn::Load::Done;
    CMsgRtn msgs;
    if (Initialize(m_awaitSta.load(), GetProcCode(), &msgs) == 0) {
        m_awaiting.store(false);
        const bool start = m_coreStarted.load();
        if (start)
            Start(&msgs);
        LogTexts(msgs);
        // A warning as the two lines of the wait, so that the log shows the outcome too.
        log_warn("the processor \"%s\" is loaded%s", GetProcName().c_str(), start ? " and started" : "");
        return CDatabaseReturn::Load::Done;
    }
    if (!CDatabaseReturn::Connects(getDbHold()))
        return CDatabaseReturn::Load::Later;  // away again before the load was through
    // The database is there and the load still fails: the configuration's fault, reported as
    // the core reports a reload's texts, and not tried again.
    m_awaiting.store(false);
    for (int i = 0; i < msgs.MsgCount(); ++i) {
        log_error("%s", msgs.GetMsg(i));
        ReportEvent(msgs.GetMsg(i), false);
    }
    log_error("the processor \"%s\" did not load with the database back; it stays down until a \"RELOAD\"",
              GetProcName().c_str());
    return CDatabaseReturn::Load::Done;
}

int CExProcApp::EquipConf(const std::string& minor, const std::string& value, CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
    CExProcManager* manager = Manager();
    return manager != nullptr ? manager->EquipConf(minor, value, rtn) : 0;
}

int CExProcApp::UnknownCommand(const std::string& main, CMsgRtn* rtn)
{
    AddMsgCut(rtn, Format(m_texts.unknownCommand, GetProcName().c_str(), main.c_str()));
    return m_texts.unknownCommandResult;
}
