// CCommandRelay: the commands the core hands down to be run by the twin gateway. It queues them
// (relay_queue.h), cuts a long "EQUIPCONF-PAIR" list into pieces the twin takes, sends the
// queue as set-parameter lists (datagram type 4) until the twin acknowledges each command
// (type 5) or it expires (reported once, as a warning and the core's event), and on the
// receiving side runs each command the twin relays once through the core's command entry and
// acknowledges every one it read. The datagram frame, the socket and the thread are the
// replication manager's (realtime_mng.h, realtime_thread.cpp).
// Threads: DownPassSetParm and AddSetParm on the core's command threads, the rest on the
// replication thread; the queue has its own lock, the receiver's memory is the thread's alone,
// and the core's command entry is called with no lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "relay_queue.h"

namespace twinsync {

class CCommandRelay {
public:
    using Clock = CSetParm::Clock;
    using Now = std::function<Clock::time_point()>;
    using SendFn = std::function<void(const uint8_t* buf, uint32_t len)>;
    using Line = std::function<void(const std::string&)>;
    using TextOf = std::function<std::string(int id)>;

    inline static const char* const kEquipConfPair = "EQUIPCONF-PAIR";
    static constexpr size_t kMemory = 32;  // commands the receiver remembers as run

    CCommandRelay(uint32_t station, Line warn, Now now = &Clock::now);

    // The debug lines (messages 135-139, texts of the plug-in's table through text; debug
    // decides whether they are written). Without them none are formatted.
    void SetDebug(TextOf text, Line debug);
    void SetClock(Now now) { m_now = std::move(now); }

    // The core's command for the twin: 1 when a command other than "EQUIPCONF-PAIR" was
    // queued, 0 otherwise. A long "EQUIPCONF-PAIR" JSON array goes in pieces of at most 320
    // bytes (an element longer than 318 bytes alone); a command the twin could not take (a
    // text over 320 bytes, or too long for one list) is refused with a warning.
    int DownPassSetParm(uint32_t equip, const char* user, const char* main, const char* minor, const char* value);
    // Queues one command as it stands (null texts count as empty); its serial number.
    uint32_t AddSetParm(uint32_t equip, const char* user, const char* main, const char* minor, const char* value);
    // When the queue is due, one list of what is queued to send; the commands sent. Commands
    // 8001 ms old are dropped first, each reported once: a warning naming it and its operator,
    // and the core's event for a command not carried out (ReportExpired).
    uint32_t SendSetParm(const SendFn& send);
    // A received list's payload: each command read whole is run unless it repeats one run
    // within 8001 ms, or skipped with its warning when a text is over 320 bytes, and
    // acknowledged; the list ends at a command that runs past the payload. The
    // acknowledgement goes to send. The number of commands acknowledged.
    uint32_t ProcRcvedSetParmPack(const uint8_t* payload, uint32_t plen, const SendFn& send);
    // A received acknowledgement's payload (its count and length already checked): the
    // acknowledged commands leave the queue. The number removed.
    uint32_t ProcAckPack(const uint8_t* payload, uint32_t plen);
    // The relay ends with the plug-in (a full reload or the gateway's stop): every command
    // still waiting for the twin's acknowledgement is dropped and reported as an expired one
    // is, with a warning that says why. The number dropped.
    uint32_t DropUnacknowledged();

    CSetParmMng& Queue() { return m_queue; }

private:
    // What the receiver keeps of a command it ran.
    struct Ran {
        uint32_t serial;
        uint32_t equip;
        std::string user, main, minor, value;
        Clock::time_point at;
    };
    bool Repeats(const Ran& c, Clock::time_point now) const;
    // The command's texts fit the twin's limits; else a warning naming the first that does not.
    bool Fits(uint32_t equip, const std::string& user, const std::string& main, const std::string& minor,
              const std::string& value) const;
    void Debug(int id, const CSetParm& c) const;
    void ReportExpired(const CSetParm& c) const;
    // The core's event for a command the twin will not run (message 138).
    void RaiseNotRun(const CSetParm& c) const;
    void Debug(int id, uint32_t serial, uint32_t equip, const std::string& main, const std::string& minor,
               const std::string& value) const;
    uint32_t QueueChecked(uint32_t equip, const std::string& user, const std::string& main, const std::string& minor,
                          const std::string& value);

    uint32_t m_station;
    Line m_warn;
    Now m_now;
    TextOf m_text;
    Line m_debug;
    CSetParmMng m_queue;
    std::deque<Ran> m_ran;
};

}  // namespace twinsync
