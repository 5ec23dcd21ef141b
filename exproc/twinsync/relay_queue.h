// The command relay's sending queue: CSetParm, one command on its way to the twin, and
// CSetParmMng, the commands waiting for the twin's acknowledgement, with their serial numbers,
// the sending period, the expiry and the payload of a set-parameter list (datagram type 4).
// The relay around it (receiving, acknowledging, the core's entry) is relay_mng.h.
// Threads: every member takes the queue's recursive lock; the clock is the caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace twinsync {

inline constexpr uint32_t kRelayFieldLimit = 320;     // bytes of each text of a command
inline constexpr uint32_t kRelayPerDatagram = 16;     // commands of one list
inline constexpr uint32_t kRelayRoom = 946;           // command bytes of one list (960 - 14)
inline constexpr uint32_t kRelayCommandOverhead = 24;  // serial, equipment and four lengths
inline constexpr std::chrono::milliseconds kRelayPeriod{800};
inline constexpr std::chrono::milliseconds kRelayExpiry{8001};

struct CSetParm {
    using Clock = std::chrono::steady_clock;

    uint32_t equip = 0;
    std::string user;
    std::string main;
    std::string minor;
    std::string value;
    uint32_t serial = 0;
    Clock::time_point created;

    // The bytes it takes in a list.
    uint32_t Size() const
    {
        return kRelayCommandOverhead +
               static_cast<uint32_t>(user.size() + main.size() + minor.size() + value.size());
    }
};

class CSetParmMng {
public:
    using Clock = CSetParm::Clock;
    // One command the queue drops (expired) or writes or removes (acknowledged), for the log.
    using Report = std::function<void(const CSetParm&)>;

    explicit CSetParmMng(Clock::time_point created);

    // The counter, advanced: 0, 1, ..., 65534, then 0 again (65535 is never given).
    uint32_t GetNextSetSeriNo();
    // Appends the command with the next serial number, created now; the queue is due at once.
    // Its serial number.
    uint32_t Add(uint32_t equip, std::string user, std::string main, std::string minor, std::string value,
                 Clock::time_point now);
    // The period since the last sending past and something queued (a command just queued makes
    // the queue due at once).
    bool Due(Clock::time_point now) const;
    // Drops what is 8001 ms old or older (expired), then writes the first commands (at most 16,
    // skipping one that does not fit beside the others) as a list's commands into out, each
    // reported to written; they stay queued. The number written.
    uint32_t ComposeSendBuf(std::vector<uint8_t>& out, uint32_t room, Clock::time_point now, const Report& expired,
                            const Report& written);
    void MarkSent(Clock::time_point now);
    // Removes the acknowledged commands, each reported; the number removed.
    uint32_t ClrSetParmItems(const uint32_t* serials, unsigned n, const Report& removed);
    size_t Size() const;
    // Empties the queue; the commands it held, oldest first.
    std::vector<CSetParm> TakeAll();

private:
    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<CSetParm>> m_list;
    uint32_t m_nextSerial = 0;
    Clock::time_point m_lastSend;
    std::chrono::milliseconds m_period = kRelayPeriod;
};

}  // namespace twinsync
