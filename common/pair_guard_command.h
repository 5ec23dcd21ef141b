// The guard command of the hot-standby pair: one 9-byte UDP datagram from a pair plug-in to a
// guard daemon (pairwatch) on the guard port:
//   0     0x04
//   1-4   the sender's own pair address, IPv4 in network byte order
//   5     the command (TALK_CMD)
//   6     0x00
//   7-8   CRC-16/MODBUS of bytes 0-6, low byte first
// Built by the plug-in (exproc/twinsync/guard_client.cpp), read by the daemon
// (platform/pairwatch/). Keep-alive from 10.77.0.1: 04 0a 4d 00 01 02 00 22 c4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum TALK_CMD : uint8_t {
    TALK_RELEASE = 0,    // to the twin's daemon: remove the service address from that machine
    TALK_HELLO = 1,      // to the own daemon at each settings reading, before any role
    TALK_KEEPALIVE = 2,  // to the own daemon at every guard check that finds it running
};

inline constexpr size_t kGuardCommandSize = 9;
using GuardCommand = std::array<uint8_t, kGuardCommandSize>;

// sender: the address in network byte order (as inet_addr gives it).
GuardCommand BuildGuardCommand(uint32_t sender, uint8_t command);

// True for exactly 9 bytes with 0x04 first, 0x00 at byte 6 and a valid CRC; then sender
// (network byte order) and command are filled. The command value itself is not judged here.
bool ParseGuardCommand(const uint8_t* data, size_t n, uint32_t& sender, uint8_t& command);

// The guard daemon's instance lock, a Unix-domain datagram socket bound while it runs:
// $KEL_PAIRWATCH_LOCK when set (tests run daemons side by side), else "/tmp/kelpairwatch".
std::string GuardLockPath();
