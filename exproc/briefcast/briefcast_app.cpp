// The status-report processor's application object: message table, settings, the command
// entry and the manager it creates. The frame's load hook builds it through CreateModuleApp.
#include "briefcast_app.h"

#include <json/value.h>

#include "real_time_mng.h"

CModuleApp* CreateModuleApp()
{
    return new briefcast::CBriefCastApp();
}

namespace briefcast {

CBriefCastApp::CBriefCastApp()
{
    SetMessages({
        {kMsgNotInitialised, "\"%s\"未初始化"},
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgAlarm, "报警"},
        {kMsgNormal, "正常"},
        {kMsgAbnormalShort, "异常"},
        {kMsgCommNormal, "通讯正常"},
        {kMsgCommAbnormal, "通讯异常"},
        {kMsgCommFailed, "通讯故障"},
        {kMsgReportHead, "\r\n\r\n%s设备状态（ %s ）\r\n"},
        {kMsgSummary, "%s当前状态：%s"},
        {kMsgSmsCommFailure, "设备通讯故障"},
        {kMsgSmsLevel3, "一般报警"},
        {kMsgSmsLevel4, "重要报警"},
        {kMsgSmsLevel5, "严重报警"},
        {kMsgSmsLevel6, "紧急报警"},
    });
    // Reading the settings never fails here, and reports are the processor's only events.
    SetFrameTexts({.parmError = 0, .unknownCommand = kMsgUnknownCommand, .supplierNote = 0,
                   .unknownCommandResult = 0});
}

void CBriefCastApp::Init()
{
    InitPool();
}

void CBriefCastApp::ApplyParms(const Json::Value& parms)
{
    CExProcApp::ApplyParms(parms);  // "debug"
    std::lock_guard<std::mutex> lock(m_titleLock);
    ReadStringKey(parms, "title", m_title);
}

int CBriefCastApp::OtherCommand(const std::string& main, const std::string& minor, const std::string&,
                                CMsgRtn* rtn)
{
    std::lock_guard<std::recursive_mutex> lock(EntryLock());
    CRealTimeMng* mng = ManagerAs<CRealTimeMng>();
    // While a load waits for the database the manager holds no equipment: its reports would
    // read "正常" whatever the station's state.
    if (mng == nullptr || AwaitingDatabase()) {
        AddMsgCut(rtn, Format(kMsgNotInitialised, GetProcName().c_str()));
        return 0;
    }
    if (mng->SetParm(main, minor, rtn) != 0)
        UnknownCommand(main, rtn);
    return 0;
}

std::string CBriefCastApp::GetTitle() const
{
    std::lock_guard<std::mutex> lock(m_titleLock);
    return m_title;
}

std::unique_ptr<CExProcManager> CBriefCastApp::CreateManager()
{
    return std::make_unique<CRealTimeMng>();
}

CBriefCastApp* castApp()
{
    return getAppAs<CBriefCastApp>();
}

}  // namespace briefcast
