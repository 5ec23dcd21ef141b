// The event cache of the web plug-in (see event_cache.h).
#include "event_cache.h"

#include "common/event_item.h"
#include "session_hooks.h"
#include "web_clock.h"

namespace webface {

namespace {

// An identify that names at least a station and an equipment gives its equipment.
bool SpotEquip(const CEventItem& e, unsigned& equip)
{
    unsigned sta = 0;
    unsigned point = 0;
    char first = 0;
    return e.DistillSpot(sta, equip, point, first) >= EVT_SPOT_EQUIP;
}

}  // namespace

CEventCache::CEventCache(std::function<void()> resetGroups) : m_resetGroups(std::move(resetGroups)) {}

CEventCache::~CEventCache()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (CEventItem* e : m_events)
        delete e;
    m_events.clear();
}

void CEventCache::SetSessions(CSessionHooks* sessions)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sessions = sessions;
}

void CEventCache::RemoveAt(size_t index)
{
    CEventItem* e = m_events[index];
    if (m_sessions != nullptr)
        m_sessions->RmvEvent(e);
    m_events.erase(m_events.begin() + static_cast<long>(index));
    delete e;
}

void CEventCache::ApplyHandling(const CEventItem& message)
{
    for (size_t i = 0; i < m_events.size(); ++i) {
        CEventItem& cached = *m_events[i];
        if (!(cached == message))
            continue;
        if ((message.flag & 2u) != 0) {
            RemoveAt(i);
        } else {
            cached.confirm = 1;
            cached.handling = message.handling;
            cached.confirmtime = message.confirmtime;
            cached.SetProcSort(message.GetProcSort());
            cached.handlingdesc = message.handlingdesc;
        }
        return;  // only the oldest equal event
    }
}

void CEventCache::DropAged(const CTime& t)
{
    while (!m_events.empty() && (t - m_events.front()->time).GetDays() > kMaxAgeDays)
        RemoveAt(0);
    // Meta events expire after 240 s, from the oldest on; a younger one ends the walk, so it
    // shields the older ones behind it.
    size_t i = 0;
    while (i < m_events.size()) {
        const CEventItem& e = *m_events[i];
        if (!e.BeEvtTypeMeta()) {
            ++i;
            continue;
        }
        if ((t - e.time).GetTotalSeconds() < kMetaSeconds)
            break;
        RemoveAt(i);
    }
}

void CEventCache::ReplaceMeta(const CEventItem& event)
{
    unsigned equip = 0;
    if (!event.BeEvtTypeMeta() || !SpotEquip(event, equip))
        return;
    for (size_t i = 0; i < m_events.size(); ++i) {
        unsigned cachedEquip = 0;
        const CEventItem& e = *m_events[i];
        // The station is not compared: an equipment number names one equipment.
        if (e.BeEvtTypeMeta() && SpotEquip(e, cachedEquip) && cachedEquip == equip) {
            RemoveAt(i);
            return;
        }
    }
}

void CEventCache::LimitOrdinary()
{
    size_t metas = 0;
    for (const CEventItem* e : m_events)
        metas += e->BeEvtTypeMeta() ? 1 : 0;
    while (!m_events.empty() && m_events.size() >= metas + kMaxOrdinary) {
        if (m_events.front()->BeEvtTypeMeta())
            --metas;
        RemoveAt(0);
    }
}

void CEventCache::AddEvent(const CEventItem& event)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if ((event.flag & 3u) != 0 && !m_events.empty())
        ApplyHandling(event);

    DropAged(CWebClock::Get().WallNow());
    ReplaceMeta(event);
    if (!event.BeEvtTypeMeta())
        LimitOrdinary();

    const bool pointish = event.BeEvtTypeEquip() || event.BeEvtTypeYC() || event.BeEvtTypeYX() || event.BeEvtTypeMeta();
    if (pointish && event.GetLevelH() > 2 && m_resetGroups)
        m_resetGroups();

    auto* copy = new CEventItem(event);
    // Parse the identify now, on this thread: readers of the cache then only read the cached
    // parse, never write it.
    unsigned sta = 0, equip = 0, point = 0;
    char first = 0;
    copy->DistillSpot(sta, equip, point, first);
    m_events.push_back(copy);
    if (m_sessions != nullptr)
        m_sessions->AddEvent(copy);
}

void CEventCache::Visit(const std::function<void(const std::vector<CEventItem*>&)>& fn) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    fn(m_events);
}

size_t CEventCache::size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_events.size();
}

}  // namespace webface
