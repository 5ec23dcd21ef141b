// The scheduler's application object: message table, settings, the command entry and the
// scheduler it creates. The frame's load hook builds it through CreateModuleApp below.
#include "taskclock_app.h"

#include <json/value.h>

#include "common/string_util.h"

CModuleApp* CreateModuleApp()
{
    return new taskclock::CTaskClockApp();
}

namespace taskclock {

CTaskClockApp::CTaskClockApp()
{
    SetMessages({
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgNotInitialised, "\"%s\"时间表未初始化"},
    });
    // Reading the settings never fails here, and the scheduler raises no events.
    SetFrameTexts({.parmError = 0, .unknownCommand = kMsgUnknownCommand, .supplierNote = 0,
                   .unknownCommandResult = 0});
}

void CTaskClockApp::Init()
{
    InitLog();
    InitPool();
}

void CTaskClockApp::ApplyParms(const Json::Value& parms)
{
    CExProcApp::ApplyParms(parms);  // "debug"
    std::lock_guard<std::mutex> lock(m_lock);
    ReadStringKey(parms, "user", m_user);
}

int CTaskClockApp::SetParm(const std::string& main, const std::string& minor, const std::string& value,
                           CMsgRtn* rtn)
{
    const std::string cmd = trim(main);
    if (iequals(cmd, "RELOAD")) {
        // A task of the timer addressing this processor at once: the timer cannot wait for
        // the entry lock, which a Stop joining it may hold.
        if (CTimeTableMng* own = CTimeTableMng::TimerOfThisThread()) {
            own->RequestReload();
            return 0;
        }
        std::lock_guard<std::recursive_mutex> lock(EntryLock());
        CTimeTableMng* mng = ManagerAs<CTimeTableMng>();
        if (mng == nullptr) {
            AddMsgCut(rtn, Format(kMsgNotInitialised, GetProcName().c_str()));
            return 0;
        }
        if (mng->Started()) {
            mng->RequestReload();
            return 0;
        }
        return Reload(rtn);
    }
    return CExProcApp::SetParm(cmd, minor, value, rtn);
}

std::string CTaskClockApp::GetUsr() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_user;
}

void CTaskClockApp::SetTimerClock(TimerClock clock)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_clock = std::move(clock);
}

std::unique_ptr<CExProcManager> CTaskClockApp::CreateManager()
{
    TimerClock clock;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        clock = m_clock;
    }
    return std::make_unique<CTimeTableMng>(std::move(clock), [this] { InitParms(GetProcCode()); });
}

CTaskClockApp* clockApp()
{
    return getAppAs<CTaskClockApp>();
}

}  // namespace taskclock
