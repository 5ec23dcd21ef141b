// CProcMng's plug-in side as the core's lifecycle calls it: loading the exproc rows,
// Initialized, starting, stopping and releasing the processors. The processor host subsystem
// builds it; until then the manager has no instances. The event queue is in proc_mng.cpp.
#include "corehub/proc_mng.h"

int CProcMng::Initialize(unsigned, CMsgRtn*)
{
    // Filled by hosts: resets the work mode to 507 and loads every exproc row.
    return 1;
}

void CProcMng::Initialized()
{
    // Filled by hosts: each processor's Initialized; marks the hot-standby processor.
}

int CProcMng::Start(CMsgRtn*, int)
{
    // Filled by hosts: starts the delivery thread and the selected instances.
    return 1;
}

int CProcMng::Stop()
{
    // Filled by hosts: stops the instances (some keep running while the work mode switches).
    return 1;
}

void CProcMng::ReleaseAll()
{
    // Filled by hosts: releases every instance, then resets the work mode to 507.
}
