// The alarm plug-in's entry functions as the core's alarm host calls them (exported by
// dispatch.cpp) and the one alarm manager they drive (alarm_mng.h).
// Lifecycle: Initialize (the row's settings), Start (makes the manager, starts its alarm
// thread), ProcEvent and SetParm while started, Stop (deletes the manager), Release.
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
// Makes the manager when there is none and starts its alarm thread: non-zero when started.
int Start(CMsgRtn* msgs);
// Stops and deletes the manager: its Stop result, 0 when there was none.
int Stop();
// One event as JSON (not NUL-terminated): 1 when an SMS was queued for somebody. 0 when not
// started, for an empty or unreadable text, and when nobody matched.
int ProcEvent(const char* json, unsigned len);
// A command (the host upper-cases it): "RELOAD", "LOADUAC", "DEBUGON", "DEBUGOFF" in any
// case, anything else to the manager ("REMOVEALARMS" exactly). 0 when not started.
int SetParm(const char* command, CMsgRtn* msgs);
// Deletes the manager when there is one: 1.
int Release();

}  // namespace alertdial
