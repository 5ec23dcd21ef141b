// The snapshot processor's application object: message table, the command entry and the
// manager it creates. The frame's load hook builds it through CreateModuleApp below.
#include "reportvault_app.h"

#include "common/string_util.h"
#include "real_time_mng.h"

CModuleApp* CreateModuleApp()
{
    return new reportvault::CReportVaultApp();
}

namespace reportvault {

CReportVaultApp::CReportVaultApp()
{
    SetMessages({
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgNormal, "正常"},
        {kMsgAbnormal, "异常"},
    });
    ExProcTexts texts;
    texts.unknownCommand = kMsgUnknownCommand;
    texts.unknownCommandResult = 0;
    texts.parmError = 0;     // reading the settings never fails here
    texts.supplierNote = 0;  // the processor raises no events
    SetFrameTexts(texts);
}

int CReportVaultApp::SetParm(const std::string& main, const std::string& minor, const std::string&,
                             CMsgRtn* rtn)
{
    if (iequals(main, "RELOAD"))
        return Reload(rtn);
    if (iequals(main, "DEBUGON") || iequals(main, "DEBUGOFF")) {
        SetDebug(iequals(main, "DEBUGON"));
        return 0;
    }
    if (iequals(main, "EQUIPCONF"))
        return 0;
    if (main == CRealTimeMng::CMD_SNAPSHOT) {
        std::lock_guard<std::recursive_mutex> lock(EntryLock());
        if (CRealTimeMng* mng = ManagerAs<CRealTimeMng>())
            mng->AddSnapShotTask(minor);
        return 0;
    }
    return UnknownCommand(main, rtn);
}

std::unique_ptr<CExProcManager> CReportVaultApp::CreateManager()
{
    return std::make_unique<CRealTimeMng>();
}

CReportVaultApp* vaultApp()
{
    return getAppAs<CReportVaultApp>();
}

}  // namespace reportvault
