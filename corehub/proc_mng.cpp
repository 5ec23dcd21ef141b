// The processor host's static event queue (proc_mng.h). The host's plug-in side, with its
// constructor and destructor, is in proc_mng_host.cpp; nothing here calls a processor.
#include "corehub/proc_mng.h"

CEventQueue CProcMng::EventArray;

int CProcMng::ProcEvent(const CEventItem* event)
{
    cache(event);
    return 1;
}
