// CEventQueue: an unbounded first-in first-out queue of event copies under its own mutex, the
// delivery queue of the processor and alarm hosts. Producers on any thread copy and push;
// one delivery thread takes. The mutex guards only the queue, so it is never held while a
// plug-in is called.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "common/event_item.h"

class CEventQueue {
public:
    CEventQueue();
    ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // Appends a copy of the event (made outside the lock); a null event is ignored.
    void Push(const CEventItem* event);
    // The oldest event, taken out (the caller owns it); null when empty.
    std::unique_ptr<CEventItem> Take();
    // Deletes every queued event.
    void Clear() { TakeAll(); }
    // Every queued event, taken out, oldest first.
    std::deque<std::unique_ptr<CEventItem>> TakeAll();
    // Puts events (oldest first) in front of those queued: they came before them.
    void PushFront(std::deque<std::unique_ptr<CEventItem>> events);
    size_t Size();

private:
    std::mutex m_mutex;
    std::deque<std::unique_ptr<CEventItem>> m_events;  // oldest first
};
