// Guard commands of the hot-standby pair for tests, written here from the wire layout (0x04,
// the sender's address, the command, 0x00, CRC-16/MODBUS of bytes 0-6 low byte first) rather
// than with the builder the plug-in and pairwatch share. Header only; the CRC comes from the
// common library the tests link anyway.
#pragma once

#include <arpa/inet.h>

#include <string>

#include "common/crc16.h"

namespace kel::test {

// fixed0 and fixed6 replace the fixed bytes, for commands a reader must refuse.
inline std::string Guard(const std::string& sender, int command, int fixed0 = 0x04, int fixed6 = 0x00)
{
    in_addr a{};
    inet_pton(AF_INET, sender.c_str(), &a);
    std::string b(1, static_cast<char>(fixed0));
    b.append(reinterpret_cast<const char*>(&a.s_addr), 4);
    b += static_cast<char>(command);
    b += static_cast<char>(fixed6);
    uint8_t crc[2];
    GetCRC(&crc[0], &crc[1], reinterpret_cast<const unsigned char*>(b.data()), 7);
    return b + static_cast<char>(crc[0]) + static_cast<char>(crc[1]);
}

// A dotted address in network byte order.
inline uint32_t Address(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a.s_addr;
}

}  // namespace kel::test
