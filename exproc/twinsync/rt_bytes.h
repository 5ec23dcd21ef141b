// The byte order of the replication datagram: every number a 32-bit unsigned little-endian
// word, every text a word of its length followed by its bytes (no terminator). Read and written
// here for the data side (realtime_mng.cpp) and the command relay (relay_*.cpp) alike, with the
// sealing of a datagram that starts with a count: station, type, count, then its CRC.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/crc16.h"

namespace twinsync {

inline uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void Put32(uint8_t*& p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
    p += 4;
}

inline void PutText(uint8_t*& p, const std::string& s)
{
    Put32(p, static_cast<uint32_t>(s.size()));
    std::memcpy(p, s.data(), s.size());
    p += s.size();
}

// buf holds 12 bytes of head room, then body bytes; the head (station, type, count) and the
// CRC-16/MODBUS of all before it (low byte first) are written. The datagram's size.
inline uint32_t SealCounted(uint8_t* buf, uint32_t station, uint32_t type, uint32_t count, uint32_t body)
{
    uint8_t* head = buf;
    Put32(head, station);
    Put32(head, type);
    Put32(head, count);
    AddCRC(buf, 12 + body, false);
    return 14 + body;
}

}  // namespace twinsync
