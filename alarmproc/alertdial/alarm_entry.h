// The alarm plug-in's entry functions as the core's alarm host calls them (exported by
// dispatch.cpp) and the one alarm manager they drive (alarm_mng.h).
// Lifecycle: Initialize (the row's settings), Start (makes the manager, starts its alarm
// thread), ProcEvent and SetParm while started, Stop (deletes the manager), Release. What a
// manager still holds when it goes is carried to the next one (alarm_carry.h).
// Threads: the host calls them from its own threads; one entry lock serialises them, so no
// call ever sees a manager that another call is deleting. The alarm thread never takes it.
#pragma once

class CMsgRtn;

namespace alertdial {

// The export "Initialize": reads the first alarmproc row of this module's file name. 0 for a
// null list (nothing read), else 1.
int Initialize(CMsgRtn* msgs);
// Dispatch code 0, which the host prefers: reads the row of procCode, the instance's own,
// and keeps reading that row on "RELOAD". 0 for a null list (nothing read), else 1.
int InitializeWithCode(unsigned procCode, CMsgRtn* msgs);
// Makes the manager when there is none (it takes over what the last one left, in memory and
// in this row's kept files) and starts its alarm thread: non-zero when started.
int Start(CMsgRtn* msgs);
// Stops and deletes the manager, its queued SMS, waiting alarms and roster handed to the
// application object: its Stop result, 0 when there was none.
int Stop();
// One event as JSON (not NUL-terminated): 1 when an SMS was queued for somebody. 0 when not
// started, for an empty or unreadable text, when nobody matched, and while it waits for a
// first duty roster.
int ProcEvent(const char* json, unsigned len);
// A command (the host upper-cases it): "RELOAD", "LOADUAC", "DEBUGON", "DEBUGOFF" in any
// case, anything else to the manager ("REMOVEALARMS" exactly). 0 when not started.
int SetParm(const char* command, CMsgRtn* msgs);
// Stops and deletes the manager when there is one, then keeps the queued SMS and waiting
// alarms on disk for the next start of this row: 1.
int Release();

}  // namespace alertdial
