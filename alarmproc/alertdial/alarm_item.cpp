// One queued alarm SMS and the alarm queue (alarm_item.h).
#include "alarm_item.h"

#include <algorithm>

#include "alarm_carry.h"

namespace alertdial {

CAlarmItem::CAlarmItem(const CAdminItem& admin_, unsigned station_, uint8_t level_, const CTime& eventTime_,
                       std::string text_, std::string advice_, std::string sound_, const CTime& queued)
    : admin(admin_),
      station(station_),
      level(level_),
      eventTime(eventTime_),
      text(std::move(text_)),
      advice(std::move(advice_)),
      sound(std::move(sound_)),
      queueTime(queued)
{
}

std::string CAlarmItem::GetAlarmDescribe() const
{
    return "(" + admin.administrator + "-" + admin.mobile + ")\xEF\xBC\x9A" + text;  // U+FF1A
}

void CAlarmItem::Done()
{
    // Resetting after the record's Done makes a second call a no-op, so the record counts this
    // item done at most once.
    if (kept)
        kept->Done();
    kept.reset();
}

bool CAlarmItemSortableArray::compare(const CAlarmItem* a, const CAlarmItem* b)
{
    // A null item goes before nothing and nothing goes before it, so the stable sort leaves it
    // where it is.
    if (a == nullptr || b == nullptr)
        return false;
    // Example: a level 3 item queued later still goes before a level 1 item; with both at level 2,
    // the earlier queueTime goes first, and with that equal too, the one with fewer attempts.
    if (a->level != b->level)
        return a->level > b->level;
    if (a->queueTime != b->queueTime)
        return a->queueTime < b->queueTime;
    return a->attempts < b->attempts;
}

int CAlarmItemSortableArray::AddItem(std::unique_ptr<CAlarmItem>& item)
{
    if (!item)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // At 128 items the unique_ptr is not moved from, so the caller still owns the item and can
    // give it up.
    if (m_items.size() >= kCapacity)
        return 0;
    m_items.push_back(std::move(item));
    // Stable: items that compare equal keep the order in which they came.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const auto& a, const auto& b) { return compare(a.get(), b.get()); });
    return 1;
}

std::unique_ptr<CAlarmItem> CAlarmItemSortableArray::TakeFront()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty())
        return nullptr;
    std::unique_ptr<CAlarmItem> front = std::move(m_items.front());
    m_items.erase(m_items.begin());
    return front;
}

std::vector<std::unique_ptr<CAlarmItem>> CAlarmItemSortableArray::TakeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::unique_ptr<CAlarmItem>> all;
    // The swap hands over the whole vector, already in send order, and leaves the queue empty.
    all.swap(m_items);
    return all;
}

size_t CAlarmItemSortableArray::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The size may change as soon as the lock is released.
    return m_items.size();
}

}  // namespace alertdial
