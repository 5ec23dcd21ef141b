// Building and reading the pair's 9-byte guard command (pair_guard_command.h).
#include "common/pair_guard_command.h"

#include <cstdlib>
#include <cstring>

#include "common/crc16.h"

GuardCommand BuildGuardCommand(uint32_t sender, uint8_t command)
{
    GuardCommand out{};
    out[0] = 0x04;
    // The sender's four bytes are copied as stored, so a network-order address goes onto the wire
    // unchanged.
    memcpy(&out[1], &sender, 4);
    out[5] = command;
    out[6] = 0x00;
    // The CRC over bytes 0-6 fills bytes 7 and 8.
    AddCRC(out.data(), 7, false);
    return out;
}

bool ParseGuardCommand(const uint8_t* data, size_t n, uint32_t& sender, uint8_t& command)
{
    // The length is checked before bytes 0 and 6 are read.
    if (data == nullptr || n != kGuardCommandSize || data[0] != 0x04 || data[6] != 0x00)
        return false;
    if (!CheckCRC(data, kGuardCommandSize, false))
        return false;
    memcpy(&sender, &data[1], 4);
    command = data[5];
    return true;
}

std::string GuardLockPath()
{
    const char* path = getenv("KEL_PAIRWATCH_LOCK");
    // An empty variable counts as unset.
    return path != nullptr && *path != '\0' ? std::string(path) : std::string("/tmp/kelpairwatch");
}
