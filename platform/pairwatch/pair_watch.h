// The guard daemon of one gateway of the hot-standby pair: its arguments, which guard commands
// it takes from whom, and its receive loop. main.cpp holds the process around it (syslog,
// signals, the instance lock).
//
// pairwatch PORT IFNAME SERVICE-IP MASK TWIN-IP
//   PORT        UDP port of the guard commands (the pair's "svrredundport")
//   IFNAME      interface of the service address; "" : the one holding it when it is removed
//   SERVICE-IP  the floating service address; MASK its dotted mask (contiguous, prefix 1-32)
//   TWIN-IP     the twin gateway's pair address
// Commands (common/pair_guard_command.h), taken only as 9 bytes with 0x04, 0x00 and a valid
// CRC whose address bytes equal the datagram's source address:
//   0  from the twin's address: remove the service address from this machine (the twin took
//      over after losing this gateway);
//   1  from one of this machine's addresses: remove it too (the gateway read its settings
//      anew, before any role: a gateway that crashed while Running drops it);
//   2  from one of this machine's addresses: keep-alive.
// Anything else is ignored.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pairwatch {

struct WatchConfig {
    uint16_t port = 0;
    std::string ifName;
    std::string svrIp;
    std::string svrMask;
    std::string twinIp;
    uint32_t twin = 0;  // network byte order
};

// The five arguments after the program name, each checked; false with the reason in error.
bool ParseWatchArgs(const std::vector<std::string>& args, WatchConfig& out, std::string& error);

enum class WatchAction { Ignore, Release, KeepAlive };

// What a datagram from source (network byte order) asks; isOwn tells this machine's addresses.
WatchAction JudgeCommand(const uint8_t* data, size_t n, uint32_t source, uint32_t twin,
                         const std::function<bool(uint32_t)>& isOwn);

class CPairWatch {
public:
    explicit CPairWatch(WatchConfig config) : m_config(std::move(config)) {}

    // Binds the guard port on every local address; false (reason in error) when it cannot.
    bool Open(std::string& error);
    // Receives and acts until stop is set (seen within a second). 0 on a stop, 1 on a receive
    // error.
    int Run(const std::atomic<bool>& stop);
    // Removes the service address when it is bound here: true when it is not bound afterwards.
    bool ReleaseServiceAddress();
    ~CPairWatch();

private:
    WatchConfig m_config;
    int m_fd = -1;
};

}  // namespace pairwatch
