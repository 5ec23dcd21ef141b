// The exchange of an external processor with the core, written once for every processor.
// A processor's dispatch.cpp (the only file of it that sees the boundary header) answers
//     extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
//     {
//         static const kel::ExchangeEntry own[] = { ... codes of its own ... };
//         return AnswerExProcDispatch(rec, own);
//     }
// and, when it watches events,
//     extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
//     { return ExProcEventEntry(json, len); }
// Standard table: gives 0 Initialize, 2 Start, 3 Stop, 4 SetParm, 5 ReleaseAll (the
// application object's entry points, getExProcApp(); 2, 3 and 5 as the core's own calls,
// CoreStart, CoreStop and CoreReleaseAll) and takes 6-15, 17-22, 25, 26 and 28 into the
// pointers of common/exproc_callbacks.h. A code in own is answered from own first, so a
// processor may also replace a standard entry. Rules of the answer: kel/dispatch_exchange.h.
#pragma once

#include <span>

#include "kel/dispatch_exchange.h"

int AnswerExProcDispatch(DispatchRecord* rec, std::span<const kel::ExchangeEntry> own = {});

// Code 1 for a processor that hands it out beside code 0 (a row of its own table lists
//     kel::give<kel::ProcCode::InitializeNoCode>(&ExProcInitializeByModule)):
// the application object's InitializeByModule (-1 without one).
int ExProcInitializeByModule(unsigned sta, CMsgRtn* rtn);

// The body of a processor's ProcEvent export: the application object's ProcEvent (0 without
// one).
int ExProcEventEntry(const char* json, unsigned len);
