// The snapshot processor's application object: message table, the command entry and the
// manager it creates. The frame's load hook builds it through CreateModuleApp below.
#include "reportvault_app.h"

#include "real_time_mng.h"

CModuleApp* CreateModuleApp()
{
    return new reportvault::CReportVaultApp();
}

namespace reportvault {

CReportVaultApp::CReportVaultApp() : m_tasks(std::make_shared<CSnapshotTasks>())
{
    SetMessages({
        {kMsgUnknownCommand, "\"%s\"不支持该命令:%s"},
        {kMsgNormal, "正常"},
        {kMsgAbnormal, "异常"},
    });
    // Reading the settings never fails here, and the processor raises no events of its own.
    SetFrameTexts({.parmError = 0, .unknownCommand = kMsgUnknownCommand, .supplierNote = 0,
                   .unknownCommandResult = 0});
}

int CReportVaultApp::OtherCommand(const std::string& main, const std::string& minor, const std::string&,
                                  CMsgRtn* rtn)
{
    if (main != CRealTimeMng::CMD_SNAPSHOT)
        return UnknownCommand(main, rtn);
    std::lock_guard<std::recursive_mutex> lock(EntryLock());
    if (CRealTimeMng* mng = ManagerAs<CRealTimeMng>())
        mng->AddSnapShotTask(minor);
    return 0;
}

std::unique_ptr<CExProcManager> CReportVaultApp::CreateManager()
{
    return std::make_unique<CRealTimeMng>(m_tasks);
}

CReportVaultApp* vaultApp()
{
    return getAppAs<CReportVaultApp>();
}

}  // namespace reportvault
