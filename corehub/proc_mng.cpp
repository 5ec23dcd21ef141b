// The processor host's static event queue (proc_mng.h). The host's plug-in side lives beside
// it as the host grows; nothing here calls a processor.
#include "corehub/proc_mng.h"

CEventQueue CProcMng::EventArray;

CProcMng::CProcMng() = default;

CProcMng::~CProcMng() = default;

int CProcMng::ProcEvent(const CEventItem* event)
{
    cache(event);
    return 1;
}
