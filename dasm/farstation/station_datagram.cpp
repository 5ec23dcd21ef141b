// Envelope checks and the type-4 datagram of the station link (station_datagram.h).
#include "station_datagram.h"

#include <limits>

#include "common/crc16.h"

namespace farstation {

bool EnvelopeLengthOk(size_t length)
{
    // A 17-byte datagram is the shortest accepted, which leaves at least 7 payload bytes beyond
    // the 10 bytes of header and CRC.
    return length > kMinDatagramExclusive;
}

bool EnvelopeCrcOk(const uint8_t* data, size_t length)
{
    // The upper bound keeps the cast to unsigned for CheckCRC from truncating the length.
    return data != nullptr && length >= 2 && length <= std::numeric_limits<uint32_t>::max() &&
           CheckCRC(data, static_cast<unsigned>(length), false);
}

std::vector<uint8_t> BuildSetParmDatagram(uint32_t staNo, uint32_t itemCount,
                                          const std::vector<uint8_t>& items)
{
    std::vector<uint8_t> out;
    out.reserve(12 + items.size() + 2);
    AppendU32(out, staNo);
    AppendU32(out, kPackSetParm);
    AppendU32(out, itemCount);
    out.insert(out.end(), items.begin(), items.end());
    // Two zero bytes are reserved, and AddCRC fills them from the bytes before them; with 3 item
    // bytes the datagram is 12 + 3 + 2 = 17 bytes long.
    out.resize(out.size() + 2);
    AddCRC(out.data(), static_cast<unsigned>(out.size() - 2), false);
    return out;
}

}  // namespace farstation
