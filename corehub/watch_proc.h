// CWatchProc: the command watch. After a command that drives a point was sent, it checks on its
// own thread (a pass every 400 ms) whether the point follows: a YC must come within 0.0001 of
// the commanded value, a YX reach the commanded state, within the command's reactive time. A
// command whose point does not follow in time is stored as a command event (a setevt row with
// catalogue text 140). One object per process, created by InnerInitCoreHub and deleted by
// InnerReleaseAll (pGlbWatchProc, core_globals.h).
// Threads: AddWatch from any thread, also one holding the equipment lock shared. A pass holds
// the list's lock only to copy or take items out: point values are read and rows queued with
// no lock of the watch held, so the watch never sits between the equipment lock and its own.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_sync.h"

class CSetParmItem;

// One watched command.
class CWatchItem {
public:
    using time_point = std::chrono::steady_clock::time_point;

    CWatchItem(const CSetParmItem* item, const std::string& user, time_point start);
    ~CWatchItem();
    CWatchItem(const CWatchItem&) = delete;
    CWatchItem& operator=(const CWatchItem&) = delete;

    // The whole milliseconds since the start exceed the reactive time.
    bool IsTimed(time_point now) const;
    // The point has followed.
    bool IsInvalid() const { return m_reached != 0; }
    // Reads the point once and notes whether it has followed.
    void Watch();
    // For a command whose point did not follow: queues the setevt row.
    void DoFinalWork() const;
    const CSetParmItem& Item() const { return *m_item; }
    const std::string& User() const { return m_user; }

private:
    std::unique_ptr<CSetParmItem> m_item;
    time_point m_start;
    std::string m_user;
    int m_reached = 0;
};

// The watched commands in arrival order.
class CWatchItemMng {
public:
    CWatchItemMng() = default;
    ~CWatchItemMng();  // deletes the items still watched, without their final work
    CWatchItemMng(const CWatchItemMng&) = delete;
    CWatchItemMng& operator=(const CWatchItemMng&) = delete;

    int AddTail(CWatchItem* item);
    // Watch of every item, in arrival order.
    void Watch();
    // Takes out every item reached or timed out, runs its final work and deletes it; the
    // number removed.
    unsigned RemoveInvalid(CWatchItem::time_point now);
    unsigned Count();

private:
    std::recursive_mutex m_lock;
    std::list<CWatchItem*> m_items;  // appending keeps the others where they are
};

class CWatchProc {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts the thread; clock (the steady clock when empty) times the reactive times.
    explicit CWatchProc(Clock clock = {});
    // Stops the thread; items still watched are discarded without an event.
    virtual ~CWatchProc();
    CWatchProc(const CWatchProc&) = delete;
    CWatchProc& operator=(const CWatchProc&) = delete;

    // Stops a running thread, then starts a new one. 1.
    int Start();
    // Stops and joins the thread; the items and their start times stay. 1.
    int Stop();
    // Watches a copy of item for user (the caller keeps its own); 1 when added.
    int AddWatch(const CSetParmItem* item, const std::string& user);
    // One pass: every item reads its point, then the finished ones are removed. The thread
    // calls it every 400 ms; a test calls it while the thread is stopped.
    void TimerProc();
    unsigned Count() { return m_items.Count(); }

    static constexpr long kPassMs = 400;

private:
    static unsigned ProcDispatchProc(void* sync);

    Clock m_clock;
    CWatchItemMng m_items;
    std::mutex m_passLock;  // one pass at a time: only a pass removes and deletes items
    std::thread* m_thread = nullptr;
    CThreadSync<CWatchProc> m_sync{this};
};
