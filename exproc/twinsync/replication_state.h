// What the role arbiter and the replication manager share: the role flag (1 Running, 0
// StandBy) that the arbiter writes and the replication thread reads on every pass, and the times
// of the last datagram sent and received, which the replication thread stamps and the arbiter
// reads (and restamps when it changes the role). All atomics; steady-clock nanoseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace twinsync {

class CReplicationState {
public:
    using Clock = std::chrono::steady_clock;

    CReplicationState()
    {
        const int64_t now = Clock::now().time_since_epoch().count();
        m_lastSend.store(now);
        m_lastReceive.store(now);
    }

    uint32_t Role() const { return m_role.load(); }
    void SetRole(uint32_t role) { m_role.store(role); }
    Clock::time_point LastSend() const { return At(m_lastSend); }
    Clock::time_point LastReceive() const { return At(m_lastReceive); }
    void StampSend(Clock::time_point t) { m_lastSend.store(t.time_since_epoch().count()); }
    void StampReceive(Clock::time_point t) { m_lastReceive.store(t.time_since_epoch().count()); }

private:
    static Clock::time_point At(const std::atomic<int64_t>& ns) { return Clock::time_point(Clock::duration(ns.load())); }

    std::atomic<uint32_t> m_role{0};
    std::atomic<int64_t> m_lastSend{0};
    std::atomic<int64_t> m_lastReceive{0};
};

}  // namespace twinsync
