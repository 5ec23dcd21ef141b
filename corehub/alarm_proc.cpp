// The alarm host's event queue (alarm_proc.h). The host's plug-in side lives beside it as the
// host grows; nothing here calls a plug-in.
#include "corehub/alarm_proc.h"

#include "common/event_item.h"
#include "corehub/core_globals.h"
#include "corehub/work_mode.h"

CAlarmProc::CAlarmProc() = default;

CAlarmProc::~CAlarmProc() = default;

int CAlarmProc::ProcEvent(const CEventItem* event)
{
    if (event == nullptr || event->alarmscheme == 0)
        return 0;
    if (!GetWorkMode()->BeAlarmProc() && !CWorkMode::BeWorkModeAlarm(event->identify.c_str()))
        return 0;
    cache(event);
    return 1;
}
