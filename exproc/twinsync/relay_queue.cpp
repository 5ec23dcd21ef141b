// The command relay's sending queue: serial numbers, due times, expiry, the commands of a
// set-parameter list and the removal of acknowledged ones. Declarations in relay_queue.h.
#include "relay_queue.h"

#include <algorithm>

#include "rt_bytes.h"

namespace twinsync {

namespace {

// The last serial number handed out before the counter wraps back to 0.
constexpr uint32_t kLastSerial = 65534;

}  // namespace

CSetParmMng::CSetParmMng(Clock::time_point created) : m_lastSend(created) {}

uint32_t CSetParmMng::GetNextSetSeriNo()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A counter past 65534 restarts at 1 and this call yields 0. After 65534 is handed out the
    // counter holds 65535, so the next call returns 0 and the one after returns 1.
    if (m_nextSerial > kLastSerial) {
        m_nextSerial = 1;
        return 0;
    }
    return m_nextSerial++;
}

uint32_t CSetParmMng::Add(uint32_t equip, std::string user, std::string main, std::string minor, std::string value,
                          Clock::time_point now)
{
    auto c = std::make_unique<CSetParm>();
    c->equip = equip;
    c->user = std::move(user);
    c->main = std::move(main);
    c->minor = std::move(minor);
    c->value = std::move(value);
    c->created = now;
    // The command is filled before the lock is taken, so only numbering and appending are locked.
    // The lock is recursive because GetNextSetSeriNo takes the same lock again while it is held
    // here.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    c->serial = GetNextSetSeriNo();
    const uint32_t serial = c->serial;
    m_list.push_back(std::move(c));
    // Setting the last sending one period back makes Due true at once: now minus this value equals
    // the period exactly.
    m_lastSend = now - m_period;
    return serial;
}

bool CSetParmMng::Due(Clock::time_point now) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return !m_list.empty() && now - m_lastSend >= m_period;
}

uint32_t CSetParmMng::ComposeSendBuf(std::vector<uint8_t>& out, uint32_t room, Clock::time_point now,
                                     const Report& expired, const Report& written)
{
    // The buffer starts at room zero bytes, so writes below stay inside it; it is cut to the bytes
    // actually written at the end.
    out.assign(room, 0);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_list.begin(); it != m_list.end();) {
        // Expired commands are reported before they are erased, so the report still sees their
        // texts.
        if (now - (*it)->created >= kRelayExpiry) {
            if (expired)
                expired(**it);
            it = m_list.erase(it);
        } else {
            ++it;
        }
    }
    uint8_t* p = out.data();
    uint32_t bytes = 0;
    uint32_t count = 0;
    // Only the first 16 queued commands are looked at. A command skipped for size still uses one
    // of those 16 places, and a later smaller one may still be written after it.
    const size_t look = std::min<size_t>(m_list.size(), kRelayPerDatagram);
    for (size_t i = 0; i < look; ++i) {
        const CSetParm& c = *m_list[i];
        // Sizes in 64 bits: a command's texts cannot wrap the sum.
        if (uint64_t{bytes} + c.Size() >= room)
            continue;
        Put32(p, c.serial);
        Put32(p, c.equip);
        PutText(p, c.user);
        PutText(p, c.main);
        PutText(p, c.minor);
        PutText(p, c.value);
        bytes += c.Size();
        ++count;
        if (written)
            written(c);
    }
    // Shrinks the buffer to the bytes written. Because each command is added only while the total
    // stays under room, this total is always below room.
    out.resize(bytes);
    return count;
}

// Kept apart from ComposeSendBuf, so the 800 ms period restarts only when the caller records a
// sending.
void CSetParmMng::MarkSent(Clock::time_point now)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_lastSend = now;
}

uint32_t CSetParmMng::ClrSetParmItems(const uint32_t* serials, unsigned n, const Report& removed)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    uint32_t count = 0;
    for (auto it = m_list.begin(); it != m_list.end();) {
        // Each queued command is searched for among the n acknowledged serials. A serial the queue
        // does not hold removes nothing, and n of 0 removes nothing.
        if (std::find(serials, serials + n, (*it)->serial) != serials + n) {
            if (removed)
                removed(**it);
            it = m_list.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    return count;
}

size_t CSetParmMng::Size() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_list.size();
}

// The commands are copied out of their owning pointers before the list is cleared, so the caller
// owns the copies.
std::vector<CSetParm> CSetParmMng::TakeAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<CSetParm> taken;
    taken.reserve(m_list.size());
    for (const auto& c : m_list)
        taken.push_back(*c);
    m_list.clear();
    return taken;
}

}  // namespace twinsync
