// The station datagram: the envelope both directions share (u32 sta_n, u32 type, payload,
// CRC-16/MODBUS low byte first), its type numbers, little-endian field access, and the
// type-4 set-parameter datagram the driver sends. Payload rules of the received types are in
// station_packs.cpp, the envelope check and dispatch in remote_station_mng.cpp, the packing
// of set-parameter items in set_parm_queue.cpp.
// Everything here is plain functions on byte ranges; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace farstation {

enum StationPackType : uint32_t {
    kPackSizes = 0,        // station -> driver: equipment, YC and YX counts
    kPackEquipStatus = 1,  // station -> driver: status bytes of equipment slots
    kPackYC = 2,           // station -> driver: YC values (float32) by byte segment
    kPackYX = 3,           // station -> driver: YX states (bytes) by segment
    kPackSetParm = 4,      // driver -> station: set-parameter items
    kPackAck = 5,          // station -> driver: acknowledged serial numbers
    kPackServiceInfo = 6,  // station -> driver: accepted and ignored
    kPackIdentity = 7,     // station -> driver: 24-byte identity records
    kPackEvents = 8,       // station -> driver: events
    kPackUrgent = 9,       // station -> driver: urgent equipment, YC and YX changes
};

inline constexpr size_t kEnvelopeHeader = 8;     // sta_n and type
inline constexpr size_t kEnvelopeOverhead = 10;  // header and CRC
// A datagram must be longer than this to be handled at all.
inline constexpr size_t kMinDatagramExclusive = 16;
// The receive buffer: a longer datagram arrives cut to this and fails its CRC.
inline constexpr size_t kReceiveBufferSize = 2048;

// Little-endian 32-bit word at p (no alignment needed).
inline uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 24));
}

// A datagram is handled only when it has at least 17 bytes (although header and CRC take
// 10) and its last two bytes are the CRC-16/MODBUS of the others, low byte first.
bool EnvelopeLengthOk(size_t length);
bool EnvelopeCrcOk(const uint8_t* data, size_t length);

// The type-4 datagram: sta_n, 4, the item count, the packed items (set_parm_queue.h), CRC.
std::vector<uint8_t> BuildSetParmDatagram(uint32_t staNo, uint32_t itemCount,
                                          const std::vector<uint8_t>& items);

}  // namespace farstation
