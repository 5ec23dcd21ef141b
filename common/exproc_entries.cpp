// CExProcApp's entry points in their reference form (the web plug-in's) and the pieces that
// processors with other forms reuse: Reload, EquipConf, UnknownCommand. The object, settings
// and events are in exproc_app.cpp; the exchange with the core in exproc_dispatch.cpp.
#include <memory>

#include "common/event_item.h"
#include "common/exproc_app.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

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
    return Initialize(sta, proc_code, rtn);
}

int CExProcApp::InitializeByModule(unsigned sta, CMsgRtn* rtn)
{
    m_rowByModule.store(true);
    return Initialize(sta, GetProcCode(), rtn);
}

int CExProcApp::Start(CMsgRtn* rtn)
{
    Lock lock(m_entryLock);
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
    Lock lock(m_entryLock);
    CExProcManager* manager = Manager();
    const bool wasRunning = manager != nullptr && manager->Started();
    Stop();
    ReleaseAll();
    const int result = Initialize(LocalStaNo(), GetProcCode(), rtn);
    if (result == 0 && wasRunning)
        Start(rtn);
    return result;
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
