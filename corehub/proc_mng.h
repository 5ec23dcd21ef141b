// CProcMng, the external-processor host. This part holds its event queue: static, so that
// events raised before the host exists (from the moment the core library loads) wait for it,
// and without a size limit. The host's plug-in side (instances, lifecycle, commands and the
// delivery thread that hands each queued event to every processor) extends this class.
// Threads: producers on any thread only copy and push; the delivery thread takes one event
// at a time. The queue's mutex is never held while a processor is called.
#pragma once

#include <cstddef>
#include <memory>

#include "corehub/event_queue.h"

class CMsgRtn;

class CProcMng {
public:
    CProcMng();
    virtual ~CProcMng();
    CProcMng(const CProcMng&) = delete;
    CProcMng& operator=(const CProcMng&) = delete;

    // The plug-in side, driven by the core's lifecycle (core_entry.cpp); built with the
    // processor host (proc_mng_host.cpp holds its frame until then). Initialize loads every
    // exproc row (1 when all loaded); Initialized calls each processor's Initialized and
    // marks the hot-standby one; Start starts the instances (with standbyOnly only the
    // hot-standby one and those that run on the standby; 1 when none failed); Stop stops them,
    // keeping those during a work-mode switch; ReleaseAll releases every instance and resets
    // the work mode to 507.
    int Initialize(unsigned sta, CMsgRtn* msgs);
    void Initialized();
    int Start(CMsgRtn* msgs, int standbyOnly);
    int Stop();
    void ReleaseAll();

    // Appends a copy of the event; usable before any host exists. A null event is ignored.
    static void cache(const CEventItem* event) { EventArray.Push(event); }
    // The router's entry while the host exists: cache(event); 1. The caller keeps its event.
    int ProcEvent(const CEventItem* event);

    // The oldest queued event, taken out (the caller owns it); null when the queue is empty.
    static std::unique_ptr<CEventItem> TakeEvent() { return EventArray.Take(); }
    // Deletes every queued event.
    static void ClearEvents() { EventArray.Clear(); }
    static size_t QueuedEvents() { return EventArray.Size(); }

private:
    // Constructed when the core library loads; oldest first, with its own mutex.
    static CEventQueue EventArray;
};
