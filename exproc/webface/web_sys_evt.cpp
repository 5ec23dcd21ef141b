// The web plug-in's system-event rows (see web_sys_evt.h): the core's sysevt statement
// (common/sysevt_row.h) written by the module's holder of kept rows (common/pending_rows.h),
// which keeps a row with its own time while the database is away.
#include "web_sys_evt.h"

#include "common/module_frame.h"
#include "common/pending_rows.h"
#include "common/sysevt_row.h"
#include "common/time_value.h"

namespace webface {

namespace {

// Bound: station, event text, time, level.
const RowStatement kSysEvtRow{"sysevt", "exproc", "DumpSysEvt", SqlCodeLabel::Database, &SysEvtInsertText};

}  // namespace

int DumpSysEvt(uint32_t station, const std::string& event, const CTime* time, int level)
{
    CPendingRows* rows = getPendingRows();
    if (rows == nullptr)
        return 0;
    const CTime when = time != nullptr ? *time : CTime::GetCurrentTime();
    PendingRow row{&kSysEvtRow, SysEvtRowValues(station, event, when, level)};
    return rows->Write(std::move(row)) ? 1 : 0;
}

}  // namespace webface
