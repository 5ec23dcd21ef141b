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

std::deque<std::unique_ptr<CEventItem>> CEventQueue::TakeAll()
{
    std::deque<std::unique_ptr<CEventItem>> all;
    std::lock_guard<std::mutex> lock(m_mutex);
    all.swap(m_events);
    return all;
}

void CEventQueue::PushFront(std::deque<std::unique_ptr<CEventItem>> events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (*it)
            m_events.push_front(std::move(*it));
    }
}

size_t CEventQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}
