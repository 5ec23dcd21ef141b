// Current-value recording. For now only the overload reports of the SQL history writers, as
// log lines; the recorder and the system events they raise come with the recording subsystem.
#include "corehub/cur_idx_proc.h"

#include "common/module_frame.h"

// Filled by history.
void reportCurRecBatchOverTime(int seconds, int count)
{
    log_warn("history samples: %d writes not committed after %d s", count, seconds);
}

// Filled by history.
void reportCurMinMaxBatchOverTime(int seconds, int count)
{
    log_warn("daily statistics: %d writes not committed after %d s", count, seconds);
}

CCurIdxProc::CCurIdxProc() = default;

CCurIdxProc::~CCurIdxProc()
{
    Stop();
}

int CCurIdxProc::Start()
{
    // Filled by history: starts the recording thread.
    return 1;
}

int CCurIdxProc::Stop()
{
    // Filled by history: stops and joins the recording thread.
    return 1;
}

bool CCurIdxProc::isEquipYcBound() const
{
    // Filled by history.
    return false;
}
