// CReportVaultApp: the snapshot processor's application object on the processor frame
// (common/exproc_app.h). Its own variant: logger, pool client and INI document, the one
// setting "debug", messages 107-109, and its own SetParm ("SNAPSHOT" queues a snapshot task).
// The snapshot manager is CRealTimeMng (real_time_mng.h); the queue of snapshot tasks lives
// here, for the module's life, so that a task outlasts the manager it was queued with.
// dispatch.cpp exchanges the entry points with the core.
#pragma once

#include <memory>

#include "common/exproc_app.h"

namespace reportvault {

class CSnapshotTasks;

enum ReportVaultMsg : int {
    kMsgUnknownCommand = 107,  // proc name, command
    kMsgNormal = 108,          // a YX cell whose state was not read, point in order
    kMsgAbnormal = 109,        // ... point unknown, not valid or in alarm
};

class CReportVaultApp : public CExProcApp {
public:
    CReportVaultApp();

    // After the frame's four (the command as it came): exactly "SNAPSHOT", which queues the
    // parameter as a task when a manager exists; anything else message 107. Result 0.
    int OtherCommand(const std::string& main, const std::string& minor, const std::string& value,
                     CMsgRtn* rtn) override;

protected:
    // A manager on the queue of snapshot tasks.
    std::unique_ptr<CExProcManager> CreateManager() override;

private:
    std::shared_ptr<CSnapshotTasks> m_tasks;
};

// The module's application object (null outside the module's lifetime).
CReportVaultApp* vaultApp();

}  // namespace reportvault
