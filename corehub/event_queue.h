// CEventQueue: a first-in first-out queue of event copies under its own mutex, the delivery
// queue of the processor and alarm hosts. Each copy carries the wall-clock time it entered a
// host's queue, which it keeps when it moves on (to the next host, to disk and back). A queue
// may be bounded (the alarm host's is): how many it holds, how long one may wait. What a
// bound turns away or ages out goes to the queue's drop function, never silently.
// Threads: producers on any thread copy and push; one delivery thread takes. The mutex guards
// only the queue: it is never held while a plug-in is called or a drop is reported (the drop
// function runs on the thread whose call found it, after the mutex is released).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/event_item.h"

struct QueuedEvent {
    std::unique_ptr<CEventItem> event;
    std::chrono::system_clock::time_point since;  // when it entered a host's queue
};
using QueuedEventList = std::deque<QueuedEvent>;  // oldest first

struct EventQueueBounds {
    enum class Drop { Full, TooOld };

    size_t maxEvents = 0;             // 0: no bound; an event beyond it is turned away
    std::chrono::seconds maxWait{0};  // 0: no bound; one that waited longer is dropped
    // The wall clock the entry times are read on; the real one when empty. Called by the
    // producers and the delivery thread alike, so it must be safe to call from any thread.
    std::function<std::chrono::system_clock::time_point()> now;
    // Each event a bound drops, with the bound; called outside the mutex, from any thread that
    // pushes or takes (two may report at once). Nothing when empty.
    std::function<void(const QueuedEvent&, Drop)> dropped;
};

class CEventQueue {
public:
    CEventQueue();  // no bounds
    explicit CEventQueue(EventQueueBounds bounds);
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // Appends a copy of the event (made outside the lock) with the time of now, once those
    // that waited too long are dropped; false for a null event and for one the count bound
    // turns away.
    bool Push(const CEventItem* event);
    // The oldest event that has not waited too long, taken out (the caller owns it), once
    // those that have are dropped; null when none is left.
    std::unique_ptr<CEventItem> Take();
    // Drops the events that waited too long: for a queue nobody takes from for a while.
    void Expire();
    // Deletes every queued event.
    void Clear() { TakeAll(); }
    // An event held outside the queue (one kept on disk) judged by the time bound: when it has
    // waited too long it goes to the drop function, true.
    bool DropIfTooOld(const QueuedEvent& entry);
    // Every queued event, taken out with its time, oldest first.
    QueuedEventList TakeAll();
    // Puts events (oldest first, with their own times) in front of those queued: they came
    // before them. Those that waited too long are dropped; beyond the count bound the newest
    // of the whole queue are turned away, as by Push.
    void PushFront(QueuedEventList events);
    size_t Size();

private:
    // A vector: empty, as it nearly always is, it costs no allocation on the per-event path.
    using Dropped = std::vector<std::pair<QueuedEvent, EventQueueBounds::Drop>>;

    std::chrono::system_clock::time_point Now() const;
    bool WaitedTooLong(const QueuedEvent& entry, std::chrono::system_clock::time_point now) const;
    // With the mutex: moves the events that waited too long at now into gone. It looks at them
    // only once the oldest entry time may have waited too long, so a push or take on a full
    // queue does not walk it.
    void ExpireLocked(std::chrono::system_clock::time_point now, Dropped& gone);
    // Without the mutex: each to the drop function.
    void Report(Dropped& gone) const;

    const EventQueueBounds m_bounds;
    std::mutex m_mutex;
    QueuedEventList m_events;  // oldest first
    // With the mutex: no entry time in m_events is earlier (it may lag behind a take; the next
    // walk of the queue sets it right). The latest time while the queue is empty.
    std::chrono::system_clock::time_point m_earliest = std::chrono::system_clock::time_point::max();
};
