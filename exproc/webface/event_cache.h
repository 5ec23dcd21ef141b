// The web plug-in's cache of recent events (owned by the real-time manager): a browser that
// logs in or asks for all events gets the current alarm picture from it, and every new event
// is offered to the sessions. Events arrive only through the plug-in's ProcEvent. AddEvent
// applies, in this order: handling and revoke messages, the 72 h age limit, the 240 s limit
// of meta events, the replacement of an equipment's meta event, the cap of 1024 ordinary
// events, the reset of the alarm groups, and the append with the offer to the sessions.
// Limits apply only when an event arrives. Ages count on the wall clock of web_clock.h.
// Threads: AddEvent on the core's delivery thread, Visit on HTTP workers; both under the cache
// lock (recursive). Inside it the session hooks and the group reset take their own locks
// (lock order: cache lock, then the session lock or the group locks).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class CEventItem;
class CTime;

namespace webface {

class CSessionHooks;

class CEventCache {
public:
    static constexpr size_t kMaxOrdinary = 1024;
    static constexpr long long kMetaSeconds = 240;
    static constexpr long long kMaxAgeDays = 2;  // older than this many whole days goes

    // resetGroups runs when an equipment, YC, YX or meta event of high level above 2 arrives.
    explicit CEventCache(std::function<void()> resetGroups = {});
    // Frees every cached event (the sessions are gone by then).
    ~CEventCache();
    CEventCache(const CEventCache&) = delete;
    CEventCache& operator=(const CEventCache&) = delete;

    // The sessions that events are offered to and taken back from; null for none. Replacing
    // them takes the cache lock, so no offer is under way meanwhile.
    void SetSessions(CSessionHooks* sessions);
    // Caches a copy of event (the caller keeps its own).
    void AddEvent(const CEventItem& event);
    // Runs fn on the cache (oldest first) under the cache lock; the pointers stay valid only
    // inside fn.
    void Visit(const std::function<void(const std::vector<CEventItem*>&)>& fn) const;
    size_t size() const;

private:
    void RemoveAt(size_t index);
    void ApplyHandling(const CEventItem& message);
    void DropAged(const CTime& now);
    void ReplaceMeta(const CEventItem& event);
    void LimitOrdinary();

    mutable std::recursive_mutex m_lock;
    std::vector<CEventItem*> m_events;  // owned, arrival order
    CSessionHooks* m_sessions = nullptr;
    std::function<void()> m_resetGroups;
};

}  // namespace webface
