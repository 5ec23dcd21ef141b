// CAlarmProc, the alarm plug-in host: it loads the rows of table alarmproc (one instance each,
// CAlarmProcItem, alarm_proc_item.h), starts and stops the instances, routes "ALARMPROC"
// commands to them and delivers events from a thread of its own to every instance whose
// proc_code shares a bit with the event's alarm scheme. Its queue takes an event with a
// non-zero alarm scheme while the work mode feeds alarm plug-ins or when the event is a
// work-mode alarm. The queue is in alarm_proc.cpp, the plug-in side in alarm_proc_host.cpp.
// An event once queued is delivered once, in order, to started instances: delivery pauses
// from Stop to Start, and what a deleted host still queues is left to the next host of the
// process, or kept on disk at the core's final release for the next start (alarm_proc_left.cpp).
// Events kept on disk at an earlier stop go first, from their files, each counted in its file
// once delivered, so that a hard end delivers again at most the one under way; a file stays
// for the next host until all its events are delivered.
// A host that read table alarmproc and found no row holds nothing (until a "RELOAD" adds a
// row): a gateway without alarm plug-ins keeps no events for them at a stop. One that could not
// read the table holds its events for the host that reads it.
// An event is held at most kMaxHeldWait from the time it entered a queue (it keeps that time
// over a reload and a stop) and the queue holds at most kMaxHeldEvents: an event past either
// bound is logged with its content instead of delivered.
// Threads: producers on any thread only copy and push under the queue mutex, which is never
// held while a plug-in is called, so the router never waits for a plug-in. The kept files are
// used by delivery turns only, under the delivery lock (before the host is in use, by
// TakeLeftEvents; after its thread ended, by its destructor). The host lock (in
// the roster) guards the list and is never held while a plug-in is called: its entries may
// join its threads, which may be calling back into the host meanwhile (plugin_roster.h). So
// calls from several threads may be inside one plug-in at once; its release waits until none
// is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/thread_sync.h"
#include "corehub/alarm_proc_item.h"
#include "corehub/event_queue.h"
#include "corehub/plugin_roster.h"

class CKeptFile;
class CKeptFiles;
class CMsgRtn;

class CAlarmProc {
public:
    // An event that waited longer is too late: a standby gateway holds the work-mode alarms
    // until it becomes active again, maybe days later, and an SMS about a state long past
    // would mislead. The SMS plug-in gives up its own SMS after as long (its kMaxAlarmAge).
    static constexpr std::chrono::minutes kMaxHeldWait{60};
    // The most events held, as many as each queue of the event store holds.
    static constexpr size_t kMaxHeldEvents = 1024;

    // now: the wall clock the queue's entry times are read on, from any thread (tests move
    // it on); the real one when empty.
    explicit CAlarmProc(std::function<std::chrono::system_clock::time_point()> now = {});
    // Stops the delivery thread and releases every instance ("Release", then its module is
    // closed); the events still queued are left to the next host (TakeLeftEvents).
    virtual ~CAlarmProc();
    CAlarmProc(const CAlarmProc&) = delete;
    CAlarmProc& operator=(const CAlarmProc&) = delete;

    // ---- lifecycle, driven by the core (core_entry.cpp) ----------------------------------
    // Loads every alarmproc row: 1 unless the query failed. Rows whose module failed stay.
    int InitProc(CMsgRtn* msgs);
    // Whether the last InitProc read no rows because the database did not answer.
    bool FoundNoDatabase() const { return m_noDatabase; }
    // Whether the last InitProc read the table and found no row, and no "RELOAD" has added
    // one since: nobody to hold events for, so none are taken.
    bool FoundNoPlugIn() const { return m_noPlugIn.load(); }
    // Starts every instance not yet started, then delivery (its thread when none runs; not
    // when InitProc found no database: the events wait for the next host): 0 when one of them
    // did not start, else 1.
    int Start(CMsgRtn* msgs);
    // Pauses delivery (once a turn under way has ended), then stops every instance; the
    // delivery thread goes on and events go on being queued, for the next Start. 1.
    int Stop();

    // ---- "ALARMPROC" commands, from any thread --------------------------------------------
    // proc empty: the command to every instance, 1. Otherwise proc read as a decimal number
    // (strtoul) names one instance: "REMOVE" (any case) releases and drops it, any other
    // command is its SetParm result; without that instance "RELOAD" loads its row, else 0.
    int SetParm(const std::string& proc, const std::string& command, CMsgRtn* msgs);
    // The serial number of the instance loaded under proc_code (plugin_roster.h); 0 for none.
    uint64_t InstanceOf(unsigned proc_code);
    // Whether table alarmproc has that row (a "RELOAD" would load it).
    static bool RowExists(unsigned proc_code);

    // Queues a copy when the alarm scheme is non-zero and either the work mode feeds alarm
    // plug-ins (bit value 128) or the identify marks a work-mode alarm, unless the host found no
    // plug-in (FoundNoPlugIn); 1 when queued (0 too when the queue is full: then it is logged).
    int ProcEvent(const CEventItem* event);
    // Appends a copy unless the queue is full (then logs it); a null event is ignored. Whether
    // it was queued.
    bool cache(const CEventItem* event) { return m_queue.Push(event); }

    // The oldest queued event, taken out (the caller owns it), once those held too long are
    // logged and dropped; null when none is left.
    std::unique_ptr<CEventItem> TakeEvent() { return m_queue.Take(); }
    size_t QueuedEvents() { return m_queue.Size(); }

    // One delivery turn: the oldest event to every instance (each applies its own mask). 1
    // when an event was delivered, 0 when the queue was empty or delivery is paused (before
    // the first Start, and from Stop to Start); a paused turn drops the events held too long.
    int DeliverEvent();
    // The delivery thread: turns without pause while events come, a 20 ms wait when idle.
    static unsigned EventDeliverThread(void* sync);

    // ---- what a deleted host leaves (alarm_proc_left.cpp) ---------------------------------
    // Before the host is in use: the events earlier stops kept in kept go to the instances
    // first, file by file (oldest first), once delivery runs; then what hosts deleted in this
    // process left (a full reload's), which goes in front of its queue.
    void TakeLeftEvents(CKeptFiles kept);
    // At the core's final release, with no host left: what deleted hosts left in memory goes
    // into a new file of kept (the files of earlier stops stay as they are); when that cannot
    // be written each event is logged with its content.
    static void KeepLeftEvents(CKeptFiles& kept);
    // The core's files of these events: [PATH] KEEP, named "<core module file>-alarms".
    static CKeptFiles KeptEventFiles();
    // How many events deleted hosts left in this process and no host has taken yet.
    static size_t LeftEvents();

private:
    // The queue's bounds, read on now; what they drop is logged with its content (alarm_proc.cpp).
    static EventQueueBounds HeldBounds(std::function<std::chrono::system_clock::time_point()> now);
    // Called by the destructor: the events still queued wait in the core for the next host.
    void LeaveEvents();
    // A delivery turn's part, with the delivery lock while delivery runs: the next event of the
    // kept files to every instance (one held too long, or no event, is logged instead), then
    // counted in its file. False when no kept event is left.
    bool DeliverKept();
    // Under the delivery lock: the event to every instance listed.
    void DeliverToInstances(const CEventItem& event);
    bool _remove(unsigned proc_code);
    bool _add(unsigned proc_code);

    std::thread* m_thread = nullptr;
    CThreadSync<CAlarmProc> m_sync{this};
    PluginRoster<CAlarmProcItem> m_items;  // in loading order; with the host lock
    std::mutex m_addLock;                  // one row loaded at run time at a time
    bool m_noDatabase = false;             // written by InitProc only
    std::atomic<bool> m_noPlugIn{false};   // written by InitProc and _add, read by producers
    CEventQueue m_queue;  // oldest first, within the bounds above, with its own mutex
    // Held by a delivery turn from taking its event to the last instance's answer, and to
    // pause or resume delivery; never taken by the producers. A Stop waiting for it waits at
    // most for one turn, as the release waits for the calls inside an instance.
    std::mutex m_deliverLock;
    bool m_delivering = false;  // with m_deliverLock: from Start to Stop
    // With m_deliverLock: the files of events kept at earlier stops (null once none is left),
    // the one being delivered, and what was done with their events so far.
    std::unique_ptr<CKeptFiles> m_kept;
    std::unique_ptr<CKeptFile> m_keptFile;
    size_t m_keptDelivered = 0;
    size_t m_keptDropped = 0;
};
