// CProcMng, the external-processor host: it owns every processor instance (CProcIf, one per
// exproc row; proc_if.h), loads the rows, picks the hot-standby processor, starts, stops and
// releases the instances, routes commands to one processor or all, collects their service
// states and published values, passes commands to the pair twin, and delivers every event of
// the core to every processor from a thread of its own. Its event queue is static, so that
// events raised before the host exists (from the moment the core library loads) wait for it;
// the queue lives in proc_mng.cpp, the plug-in side in proc_mng_host.cpp.
// Threads: producers on any thread only copy and push; the queue's mutex is never held while
// a processor is called. The host lock (inside the roster) guards the list and is never held
// while a processor is called: its entries may join its threads, which may be calling back
// into the host meanwhile. So calls from several threads may be inside one processor at once
// (a processor serialises its entries itself); its release waits until none is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/thread_sync.h"
#include "corehub/event_queue.h"
#include "corehub/plugin_roster.h"
#include "corehub/proc_if.h"
#include "kel/boundary_types.h"

class CMsgRtn;

class CProcMng {
public:
    CProcMng();
    virtual ~CProcMng();
    CProcMng(const CProcMng&) = delete;
    CProcMng& operator=(const CProcMng&) = delete;

    // ---- lifecycle, driven by the core (core_entry.cpp) and its reload -------------------
    // Resets the work mode to 507 and loads every exproc row: 1 when every row loaded (or
    // there was nothing to load), 0 when one failed (its texts are in msgs, the row dropped).
    int Initialize(unsigned sta, CMsgRtn* msgs);
    // Whether the last Initialize read no rows because the database did not answer.
    bool FoundNoDatabase() const { return m_noDatabase; }
    // Each processor's Initialized; the one that switches pair mode on (bit 31) during its own
    // call becomes the hot-standby processor.
    void Initialized();
    // Starts every instance not yet started (with standbyOnly only the hot-standby one and
    // those that also run on the standby), then the delivery thread when none runs. 1 when no
    // start failed; the processors' texts stay in msgs.
    int Start(CMsgRtn* msgs, int standbyOnly);
    // Stops the instances; while the work mode switches, the hot-standby processor and those
    // that run on the standby keep running. The delivery thread goes on. 1.
    int Stop();
    // release(), then the work mode back to 507.
    void ReleaseAll();
    // Stops the delivery thread, releases and deletes every instance (waiting for any that is
    // still being stopped or removed elsewhere), and empties the queue.
    void release();

    // ---- commands and queries, from any thread ------------------------------------------
    // proc empty: SetParm on every instance; otherwise proc read as a decimal number (strtoul)
    // addresses one instance. 0.
    int SetParm(const std::string& proc, const std::string& main, const std::string& minor,
                const std::string& value, CMsgRtn* msgs);
    // "REMOVE" (any case) releases and drops the instance; otherwise the instance receives the
    // command; with none there, "RELOAD" (any case) loads its row. 0 in every case.
    int SetParm(unsigned proc_code, const std::string& main, const std::string& minor,
                const std::string& value, CMsgRtn* msgs);
    // The serial number of the instance loaded under proc_code (plugin_roster.h); 0 for none.
    uint64_t InstanceOf(unsigned proc_code);
    // Whether table exproc has that row (a "RELOAD" would load it).
    static bool RowExists(unsigned proc_code);
    // Type 0 to every instance that passes commands to a twin; the results ORed (0 for none).
    int DownPassSetParm(const char* user, unsigned sta, unsigned equip, const char* main,
                        const char* minor, const char* value);
    // The first instance with that proc_code answers; 0 when none.
    int GetValue(unsigned proc_code, const char* key, brisko::Value& value);
    // The compact JSON array of the instances' state objects; 1.
    int GetServiceState(std::string& out);
    unsigned StaNo() const { return m_sta; }

    // Appends a copy of the event; usable before any host exists. A null event is ignored.
    static void cache(const CEventItem* event) { EventArray.Push(event); }
    // The router's entry while the host exists: cache(event); 1. The caller keeps its event.
    int ProcEvent(const CEventItem* event);

    // The oldest queued event, taken out (the caller owns it); null when the queue is empty.
    static std::unique_ptr<CEventItem> TakeEvent() { return EventArray.Take(); }
    // Deletes every queued event.
    static void ClearEvents() { EventArray.Clear(); }
    static size_t QueuedEvents() { return EventArray.Size(); }

    // One delivery turn: the oldest event to every instance, started or not. 1 when an event
    // was delivered, 0 when the queue was empty.
    int DeliverEvent();
    // The delivery thread: turns without pause while events come, a 20 ms wait when idle.
    static unsigned EventDeliverThread(void* sync);

private:
    bool _remove(unsigned proc_code);
    bool _add(unsigned proc_code);

    std::thread* m_thread = nullptr;
    CThreadSync<CProcMng> m_sync{this};
    PluginRoster<CProcIf> m_items;  // in proc_code order of loading; with the host lock
    std::mutex m_addLock;           // one row loaded at run time at a time
    unsigned m_sta = 0;
    bool m_noDatabase = false;  // written by Initialize only

    // Constructed when the core library loads; oldest first, with its own mutex.
    static CEventQueue EventArray;
};
