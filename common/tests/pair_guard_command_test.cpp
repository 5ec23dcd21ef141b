// The pair's 9-byte guard command: the bytes of a keep-alive and a release, and what a reader
// refuses (length, fixed bytes, checksum).
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

#include "common/crc16.h"
#include "common/pair_guard_command.h"

namespace {

// Renders bytes as lowercase two-digit hex separated by single spaces, e.g. {0x04, 0x0a} gives "04
// 0a"; two has room for the space, the two digits and the terminator snprintf writes.
std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
        out += two;
    }
    return out;
}

TEST(GuardCommand, Bytes)
{
    GuardCommand keepAlive = BuildGuardCommand(inet_addr("10.77.0.1"), TALK_KEEPALIVE);
    EXPECT_EQ(Hex(keepAlive.data(), keepAlive.size()), "04 0a 4d 00 01 02 00 22 c4");
    GuardCommand release = BuildGuardCommand(inet_addr("10.77.0.2"), TALK_RELEASE);
    EXPECT_EQ(Hex(release.data(), release.size()), "04 0a 4d 00 02 00 00 d3 a4");

    uint32_t sender = 0;
    uint8_t command = 9;
    ASSERT_TRUE(ParseGuardCommand(keepAlive.data(), keepAlive.size(), sender, command));
    EXPECT_EQ(sender, inet_addr("10.77.0.1"));
    EXPECT_EQ(command, TALK_KEEPALIVE);
}

TEST(GuardCommand, RefusedShapes)
{
    const GuardCommand good = BuildGuardCommand(inet_addr("10.77.0.1"), TALK_HELLO);
    uint32_t sender = 0;
    uint8_t command = 0;
    // Only exactly 9 bytes are taken: one byte short, a null pointer with the right length, and a
    // good command with one extra zero byte behind it are each refused.
    EXPECT_FALSE(ParseGuardCommand(good.data(), 8, sender, command));
    EXPECT_FALSE(ParseGuardCommand(nullptr, 9, sender, command));
    uint8_t longer[10] = {};
    std::copy(good.begin(), good.end(), longer);
    EXPECT_FALSE(ParseGuardCommand(longer, sizeof longer, sender, command));
    // Flipping the low bit of any of these bytes must make the parse fail, whether a fixed byte or
    // the checksum catches it.
    for (size_t i : {0u, 1u, 5u, 6u, 7u, 8u}) {
        GuardCommand bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(ParseGuardCommand(bad.data(), bad.size(), sender, command)) << "byte " << i;
    }
    // A wrong fixed byte with a checksum that matches is still refused.
    GuardCommand other = good;
    other[0] = 0x05;
    other[6] = 0x01;
    // Recomputes the checksum over the first 7 bytes after both changes, so only the fixed-byte
    // check is left to refuse the command.
    AddCRC(other.data(), 7, false);
    EXPECT_FALSE(ParseGuardCommand(other.data(), other.size(), sender, command));
}

}  // namespace
