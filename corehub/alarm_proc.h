// CAlarmProc, the alarm plug-in host. This part holds its event queue and the rule of what
// enters it: an event with a non-zero alarm scheme, while the work mode feeds alarm plug-ins
// or when the event is a work-mode alarm. The host's plug-in side (rows of alarmproc, the
// instances, lifecycle, commands and the delivery thread that hands each queued event to
// every instance whose proc_code shares a bit with its alarm scheme) extends this class.
// Threads: producers on any thread only copy and push under the queue mutex, which is never
// held while a plug-in is called, so the router never waits for a plug-in.
#pragma once

#include <cstddef>
#include <memory>

#include "corehub/event_queue.h"

class CMsgRtn;

class CAlarmProc {
public:
    CAlarmProc();
    // Deletes every queued event (with the queue).
    virtual ~CAlarmProc();
    CAlarmProc(const CAlarmProc&) = delete;
    CAlarmProc& operator=(const CAlarmProc&) = delete;

    // The plug-in side, driven by the core's lifecycle (core_entry.cpp); built with the alarm
    // host (alarm_proc_host.cpp holds its frame until then). InitProc loads every alarmproc
    // row (1 unless the query failed); Start starts the delivery thread and every instance not
    // yet started (0 when one failed); Stop stops every instance, the delivery thread goes on.
    int InitProc(CMsgRtn* msgs);
    int Start(CMsgRtn* msgs);
    int Stop();

    // Queues a copy when the alarm scheme is non-zero and either the work mode feeds alarm
    // plug-ins (bit value 128) or the identify marks a work-mode alarm; 1 when queued.
    int ProcEvent(const CEventItem* event);
    // Appends a copy unconditionally; a null event is ignored.
    void cache(const CEventItem* event) { m_queue.Push(event); }

    // The oldest queued event, taken out (the caller owns it); null when the queue is empty.
    std::unique_ptr<CEventItem> TakeEvent() { return m_queue.Take(); }
    size_t QueuedEvents() { return m_queue.Size(); }

private:
    CEventQueue m_queue;  // oldest first, no size limit, with its own mutex
};
