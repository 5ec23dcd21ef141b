// CWatchProc: the frame the lifecycle uses (creation and deletion). The watch list, its
// thread and the timed-out command events belong to the command subsystem.
#include "corehub/watch_proc.h"

CWatchProc::CWatchProc()
{
    Start();
}

CWatchProc::~CWatchProc()
{
    Stop();
}

int CWatchProc::Start()
{
    // Filled by commands: starts the watch thread (400 ms passes).
    return 1;
}

int CWatchProc::Stop()
{
    // Filled by commands: stops and joins the watch thread.
    return 1;
}

int CWatchProc::AddWatch(const CSetParmItem*, const std::string&)
{
    // Filled by commands: puts the command under watch.
    return 0;
}
