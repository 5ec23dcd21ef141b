// Dispatch and ProcEvent of the web plug-in: the processor frame's standard exchange (entry
// points 0, 2-5; the core's functions 6-15, 17-22, 25, 26, 28) and its event entry. The only
// file of the plug-in that sees the boundary header.
#include "common/exproc_dispatch.h"

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    return AnswerExProcDispatch(rec);
}

extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    return ExProcEventEntry(json, len);
}
