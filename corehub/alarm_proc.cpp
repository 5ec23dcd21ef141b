// The alarm host's event queue (alarm_proc.h): what enters it, and the log of what its bounds
// drop. The host's plug-in side, with its constructor and destructor, is in
// alarm_proc_host.cpp; nothing here calls a plug-in.
#include "corehub/alarm_proc.h"

#include <string>
#include <utility>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/time_value.h"
#include "corehub/core_globals.h"
#include "corehub/work_mode.h"

int CAlarmProc::ProcEvent(const CEventItem* event)
{
    if (event == nullptr || event->alarmscheme == 0 || FoundNoPlugIn())
        return 0;
    if (!GetWorkMode()->BeAlarmProc() && !CWorkMode::BeWorkModeAlarm(event->identify.c_str()))
        return 0;
    return cache(event) ? 1 : 0;
}

EventQueueBounds CAlarmProc::HeldBounds(std::function<std::chrono::system_clock::time_point()> now)
{
    EventQueueBounds bounds;
    bounds.maxEvents = kMaxHeldEvents;
    bounds.maxWait = kMaxHeldWait;
    bounds.now = std::move(now);
    // Each with what the plug-ins would have received, as the events that cannot be kept.
    bounds.dropped = [](const QueuedEvent& held, EventQueueBounds::Drop why) {
        const std::string json = held.event->toJsonText();
        if (why == EventQueueBounds::Drop::TooOld)
            log_warn("not delivered to the alarm plug-ins: held since %s, longer than %d min: %s",
                     CTime(held.since).Format("%Y-%m-%d %H:%M:%S").c_str(), static_cast<int>(kMaxHeldWait.count()),
                     json.c_str());
        else
            log_warn("not delivered to the alarm plug-ins: %zu events wait for them already: %s", kMaxHeldEvents,
                     json.c_str());
    };
    return bounds;
}
