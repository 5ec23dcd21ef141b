// Dispatch of the timed-task scheduler: the processor frame's standard exchange (entry points
// 0, 2-5; the core's functions) and code 1, the initialisation without proc_code. The only
// file of the plug-in that sees the boundary header. The scheduler watches no events, so
// there is no ProcEvent export.
#include "common/exproc_dispatch.h"

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry own[] = {
        kel::give<kel::ProcCode::InitializeNoCode>(&ExProcInitializeByModule),
    };
    return AnswerExProcDispatch(rec, own);
}
