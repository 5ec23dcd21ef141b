// The alarm host's event queue (alarm_proc.h). The host's plug-in side, with its constructor
// and destructor, is in alarm_proc_host.cpp; nothing here calls a plug-in.
#include "corehub/alarm_proc.h"

#include "common/event_item.h"
#include "corehub/core_globals.h"
#include "corehub/work_mode.h"

int CAlarmProc::ProcEvent(const CEventItem* event)
{
    if (event == nullptr || event->alarmscheme == 0)
        return 0;
    if (!GetWorkMode()->BeAlarmProc() && !CWorkMode::BeWorkModeAlarm(event->identify.c_str()))
        return 0;
    cache(event);
    return 1;
}
