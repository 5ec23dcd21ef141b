// The alarm plug-in's entry functions as the core's alarm host calls them (exported by
// dispatch.cpp) and the one alarm manager they drive (alarm_mng.h).
// Lifecycle: Initialize (the row's settings), Start (makes the manager, starts its alarm
// thread), ProcEvent and SetParm while started, Stop (deletes the manager), Release. What a
// manager still holds when it goes is carried to the next one (alarm_carry.h).
// A reading of the row that finds no database is said in the log and made again once the
// database answers (common/database_return.h), then applied as a "RELOAD" would: a running
// instance keeps its settings meanwhile; one that never read its row does not start on the
// defaults but once the row is read, its alarms waiting meanwhile.
// Threads: the host calls them from its own threads; one entry lock serialises them, so no
// call ever sees a manager that another call is deleting. The alarm thread never takes it;
// the wait's worker takes it for the late reading.
#pragma once

class CMsgRtn;

namespace alertdial {

// The export "Initialize": reads the first alarmproc row of this module's file name. 0 for a
// null list (nothing read), else 1, also when the row could not be read (see above).
int Initialize(CMsgRtn* msgs);
// Dispatch code 0, which the host prefers: reads the row of procCode, the instance's own,
// and keeps reading that row on "RELOAD". 0 for a null list (nothing read), else 1.
int InitializeWithCode(unsigned procCode, CMsgRtn* msgs);
// Makes the manager when there is none (it takes over what the last one left, in memory and
// in this row's kept files) and starts its alarm thread: non-zero when started. Without a
// row read yet (the database away) it only notes the start for the late reading: 1.
int Start(CMsgRtn* msgs);
// Stops and deletes the manager, its queued SMS, waiting alarms and roster handed to the
// application object: its Stop result, 0 when there was none.
int Stop();
// One event as JSON (not NUL-terminated): 1 when an SMS was queued for somebody. 0 when not
// started, for an empty or unreadable text, when nobody matched, and while it waits for a
// first duty roster or its row (the alarm waits too).
int ProcEvent(const char* json, unsigned len);
// A command (the host upper-cases it): "RELOAD", "LOADUAC", "DEBUGON", "DEBUGOFF" in any
// case, anything else to the manager ("REMOVEALARMS" exactly). 0 when not started; while
// started without its row only "RELOAD" (a reading at once) does something.
int SetParm(const char* command, CMsgRtn* msgs);
// Ends a wait for the row, stops and deletes the manager when there is one, then keeps the
// queued SMS and waiting alarms on disk for the next start of this row: 1.
int Release();

}  // namespace alertdial
