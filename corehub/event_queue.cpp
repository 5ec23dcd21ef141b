// The hosts' event delivery queue (event_queue.h): entry times, and the bounds of a bounded
// queue. Who fills it and who takes from it is the hosts' part (alarm_proc.cpp, proc_mng.cpp).
#include "corehub/event_queue.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "common/event_item.h"

CEventQueue::CEventQueue() : CEventQueue(EventQueueBounds{}) {}

CEventQueue::CEventQueue(EventQueueBounds bounds) : m_bounds(std::move(bounds)) {}

CEventQueue::~CEventQueue() = default;

std::chrono::system_clock::time_point CEventQueue::Now() const
{
    return m_bounds.now ? m_bounds.now() : std::chrono::system_clock::now();
}

bool CEventQueue::WaitedTooLong(const QueuedEvent& entry, std::chrono::system_clock::time_point now) const
{
    // A time ahead of now (the clock set back since) has not waited.
    return m_bounds.maxWait.count() > 0 && now - entry.since > m_bounds.maxWait;
}

bool CEventQueue::DropIfTooOld(const QueuedEvent& entry)
{
    if (!WaitedTooLong(entry, Now()))
        return false;
    if (m_bounds.dropped)
        m_bounds.dropped(entry, EventQueueBounds::Drop::TooOld);
    return true;
}

void CEventQueue::ExpireLocked(std::chrono::system_clock::time_point now, Dropped& gone)
{
    if (m_bounds.maxWait.count() <= 0 || now - m_earliest <= m_bounds.maxWait)
        return;
    // Every one, not only the front: a clock set back leaves later entries older than earlier.
    auto earliest = std::chrono::system_clock::time_point::max();
    for (auto it = m_events.begin(); it != m_events.end();) {
        if (WaitedTooLong(*it, now)) {
            gone.emplace_back(std::move(*it), EventQueueBounds::Drop::TooOld);
            it = m_events.erase(it);
        } else {
            earliest = std::min(earliest, it->since);
            ++it;
        }
    }
    m_earliest = earliest;
}

void CEventQueue::Report(Dropped& gone) const
{
    if (m_bounds.dropped) {
        for (const auto& [event, why] : gone)
            m_bounds.dropped(event, why);
    }
    gone.clear();  // the events are deleted here, outside the lock
}

bool CEventQueue::Push(const CEventItem* event)
{
    if (event == nullptr)
        return false;
    QueuedEvent entry{std::make_unique<CEventItem>(*event), Now()};
    Dropped gone;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ExpireLocked(entry.since, gone);
        if (m_bounds.maxEvents == 0 || m_events.size() < m_bounds.maxEvents) {
            m_earliest = std::min(m_earliest, entry.since);
            m_events.push_back(std::move(entry));
            queued = true;
        }
    }
    if (!queued)
        gone.emplace_back(std::move(entry), EventQueueBounds::Drop::Full);
    Report(gone);
    return queued;
}

std::unique_ptr<CEventItem> CEventQueue::Take()
{
    // The processor host's queue, which every event passes, has no age bound: no clock read.
    const auto now = m_bounds.maxWait.count() > 0 ? Now() : std::chrono::system_clock::time_point();
    Dropped gone;
    std::unique_ptr<CEventItem> event;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ExpireLocked(now, gone);
        if (!m_events.empty()) {
            event = std::move(m_events.front().event);
            m_events.pop_front();
        }
    }
    Report(gone);
    return event;
}

void CEventQueue::Expire()
{
    if (m_bounds.maxWait.count() <= 0)
        return;
    const auto now = Now();
    Dropped gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ExpireLocked(now, gone);
    }
    Report(gone);
}

QueuedEventList CEventQueue::TakeAll()
{
    QueuedEventList all;
    std::lock_guard<std::mutex> lock(m_mutex);
    all.swap(m_events);
    return all;
}

void CEventQueue::PushFront(QueuedEventList events)
{
    const auto now = Now();
    Dropped gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ExpireLocked(now, gone);
        QueuedEventList front;
        for (QueuedEvent& entry : events) {
            if (!entry.event)
                continue;
            if (WaitedTooLong(entry, now))
                gone.emplace_back(std::move(entry), EventQueueBounds::Drop::TooOld);
            else
                front.push_back(std::move(entry));
        }
        for (auto it = front.rbegin(); it != front.rend(); ++it) {
            m_earliest = std::min(m_earliest, it->since);
            m_events.push_front(std::move(*it));
        }
        // As for a push, the count bound turns away the newest: those that came first stay,
        // whichever side they came from.
        while (m_bounds.maxEvents != 0 && m_events.size() > m_bounds.maxEvents) {
            gone.emplace_back(std::move(m_events[m_bounds.maxEvents]), EventQueueBounds::Drop::Full);
            m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(m_bounds.maxEvents));
        }
    }
    Report(gone);
}

size_t CEventQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}
