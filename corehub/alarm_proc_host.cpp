// CAlarmProc's plug-in side as the core's lifecycle calls it: loading the alarmproc rows,
// starting and stopping the instances. The alarm host subsystem builds it; until then the
// host has no instances. The event queue is in alarm_proc.cpp.
#include "corehub/alarm_proc.h"

int CAlarmProc::InitProc(CMsgRtn*)
{
    // Filled by hosts: loads every alarmproc row and binds its module.
    return 1;
}

int CAlarmProc::Start(CMsgRtn*)
{
    // Filled by hosts: starts the delivery thread and every instance.
    return 1;
}

int CAlarmProc::Stop()
{
    // Filled by hosts: stops every instance.
    return 1;
}
