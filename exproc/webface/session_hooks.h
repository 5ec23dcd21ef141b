// What the real-time manager and its event cache need of the session manager: the event
// fan-out (every cached event is offered to the sessions, and taken back before it is freed)
// and the two housekeeping calls of the cycle. The session manager (CAuthMng) implements it;
// tests put a recording double in its place.
// Threads: AddEvent and RmvEvent come from the core's delivery thread with the event-cache
// lock held (lock order: cache lock, then the session lock); AuthVerVerify and ClearExpired
// from the cycle thread without any lock of the manager.
#pragma once

class CEventItem;

namespace webface {

class CSessionHooks {
public:
    virtual ~CSessionHooks() = default;
    // A new cached event; the sessions it concerns keep the pointer until RmvEvent.
    virtual void AddEvent(CEventItem* event) = 0;
    // The event is about to be freed: no session may keep the pointer.
    virtual void RmvEvent(CEventItem* event) = 0;
    // Rebuilds the sessions' rights when the core's account fingerprint changed.
    virtual void AuthVerVerify() = 0;
    // Ends idle sessions and forgets old login failures.
    virtual void ClearExpired() = 0;
};

}  // namespace webface
