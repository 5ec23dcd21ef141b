// Hardware-address texts of the pair plug-in: the separators ParseMacStr takes and refuses,
// hex text both ways, and the sleep's edge.
#include <gtest/gtest.h>

#include <chrono>

#include "pair_text.h"

namespace twinsync {
namespace {

TEST(PairText, ParseMacStr)
{
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"02:00:00:00:0a:01", true}, {"02-00-00-00-0A-01", true}, {"02_00_00_00_0a_01", true},
        {"02.00.00.00.0a.01", true}, {"02 00 00 00 0a 01", true}, {"  02:00-00_00.0a 01  ", true},
        {"0200000000a01", false},    {"02::00:00:00:0a:01", false}, {"02:00:00:00:0a", false},
        {"02:00:00:00:0a:01:ff", false}, {"2:00:00:00:0a:01", false}, {"02:00:00:00:0g:01", false},
        {"\t02:00:00:00:0a:01", false}, {"", false},
    };
    for (const auto& c : cases) {
        uint8_t out[16] = {};
        uint8_t count = 0;
        EXPECT_EQ(ParseMacStr(c.text, out, &count, sizeof out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(count, 6);
            // Separators, letter case and surrounding spaces leave no trace, since every accepted
            // text must give the same bytes: GetMac writes twelve upper-case digits, so "0a" comes
            // back as "0A".
            EXPECT_EQ(GetMac(out, 6), "020000000A01") << c.text;
        }
    }
}

TEST(PairText, HexBothWays)
{
    const uint8_t bytes[] = {0x00, 0x1f, 0xa0, 0xff};
    // Four bytes take eight hex digits, plus one byte for the terminating null.
    char out[9];
    HexToHexStr(bytes, out, 4);
    EXPECT_STREQ(out, "001FA0FF");
    // With a length of zero, the output is still written as a terminated empty string.
    HexToHexStr(bytes, out, 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetMac(bytes, 4), "001FA0FF");

    uint8_t mac[6];
    // Twelve digits make the six bytes, and mixed case is taken.
    ASSERT_TRUE(ParseMacHex12("020000000a0B", mac));
    EXPECT_EQ(GetMac(mac, 6), "020000000A0B");
    ASSERT_TRUE(ParseMacHex12("zz0000000001", mac));  // a character that is no digit counts as 0
    EXPECT_EQ(GetMac(mac, 6), "000000000001");
    // Eleven digits fall one short of six bytes and are refused, and so is the empty text.
    EXPECT_FALSE(ParseMacHex12("020000000A0", mac));
    EXPECT_FALSE(ParseMacHex12("", mac));
}

TEST(PairText, SleepEdges)
{
    const auto start = std::chrono::steady_clock::now();
    // The zero and negative waits run inside the timed span, so only the 15 ms call sets the lower
    // bound checked below.
    Sleep(0);
    Sleep(-5);
    Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace twinsync
