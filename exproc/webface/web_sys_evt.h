// The web plug-in's own system-event rows (logins and logouts, a power-off or reboot): the
// core's sysevt statement (common/sysevt_row.h) on the plug-in's own pool, kept through a
// database outage by the module's holder of rows (common/pending_rows.h).
#pragma once

#include <cstdint>
#include <string>

class CTime;

namespace webface {

// 1 when written at once; 0 when kept to be written once the database answers (the web
// manager's cycle tries again) or refused. time null means now. An SQL error is printed (unit
// "exproc") and a connection that failed with a code is closed so the pool discards it.
int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, int level);

}  // namespace webface
