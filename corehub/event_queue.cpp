// The hosts' event delivery queue (event_queue.h).
#include "corehub/event_queue.h"

#include "common/event_item.h"

CEventQueue::CEventQueue() = default;

CEventQueue::~CEventQueue() = default;

void CEventQueue::Push(const CEventItem* event)
{
    if (event == nullptr)
        return;
    auto copy = std::make_unique<CEventItem>(*event);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(copy));
}

std::unique_ptr<CEventItem> CEventQueue::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_events.empty())
        return nullptr;
    std::unique_ptr<CEventItem> event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void CEventQueue::Clear()
{
    std::deque<std::unique_ptr<CEventItem>> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone.swap(m_events);
    }
    // the events are deleted here, outside the lock
}

size_t CEventQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}
