// The byte order of the replication datagram: every number a 32-bit unsigned little-endian
// word, every text a word of its length followed by its bytes (no terminator). Read and written
// here for the data side (realtime_mng.cpp) and the command relay (relay_*.cpp) alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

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

}  // namespace twinsync
