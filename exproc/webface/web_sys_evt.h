// The web plug-in's own system-event rows (logins and logouts): the core's sysevt statement
// (common/sysevt_row.h) on the plug-in's own pool, one connection per row.
#pragma once

#include <cstdint>
#include <string>

class CTime;

namespace webface {

// 1 when written. time null means now. An SQL error is printed (unit "exproc") and a
// connection that failed with a code is closed so the pool discards it.
int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, int level);

}  // namespace webface
