// CWaitingExecProc: the frame the lifecycle uses (creation, loading flag, deletion). The queue,
// its thread and the execution of queued commands belong to the command subsystem.
#include "corehub/waiting_exec_proc.h"

CWaitingExecProc::CWaitingExecProc()
{
    Start();
}

CWaitingExecProc::~CWaitingExecProc()
{
    Stop();
}

int CWaitingExecProc::Start()
{
    // Filled by commands: starts the queue's thread (100 ms passes).
    return 1;
}

int CWaitingExecProc::Stop()
{
    // Filled by commands: stops and joins the queue's thread; queued commands stay.
    return 1;
}

int CWaitingExecProc::AddProc(const std::string&, bool, unsigned, unsigned, const std::string&,
                              const std::string&, const std::string&, const std::string&, unsigned,
                              unsigned, const CSetParmItem*)
{
    // Filled by commands: queues the command.
    return 0;
}

void CWaitingExecProc::ClrProc(const std::string&)
{
    // Filled by commands: drops the matching queued commands.
}
