// The network-interface module's parts that need no privileges: the prefix length of a mask,
// the checks every address, mask and interface name passes before a command may take it, and
// address changes refused for bad arguments before anything runs. Binding, moving and removing
// addresses run in network namespaces (exproc/twinsync/tests/twinsync_netns_test.cpp).
#include <gtest/gtest.h>

#include "common/net_if.h"

namespace {

TEST(NetIf, ToCidr)
{
    const struct {
        const char* mask;
        int prefix;
    } cases[] = {
        {"255.255.255.0", 24}, {"255.255.0.0", 16},   {"255.255.255.128", 25}, {"255.255.255.255", 32},
        {"0.0.0.0", 0},        {"255.0.255.0", 8},    {"255.255.255.7", 24},   {"128.0.0.0", 1},
        {"254.255.0.0", 15},   {"7.255.255.255", 0},  {"garbage", 0},          {"", 0},
        {"255.255", 16},       {"255.255.252.0", 22}, {"255.255.255.0 x", 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toCIDR(c.mask), c.prefix) << c.mask;
    EXPECT_EQ(toCIDR(nullptr), 0);
}

TEST(NetIf, ArgumentChecks)
{
    for (const char* ok : {"10.77.0.100", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(IsIPv4Text(ok)) << ok;
    for (const char* bad : {"", "10.77.0.100 ;touch /tmp/x", "10.77.0", "10.77.0.256", " 10.77.0.1", "::1", "a.b.c.d"})
        EXPECT_FALSE(IsIPv4Text(bad)) << bad;

    EXPECT_EQ(MaskPrefix("255.255.255.0"), 24);
    EXPECT_EQ(MaskPrefix("128.0.0.0"), 1);
    EXPECT_EQ(MaskPrefix("255.255.255.255"), 32);
    for (const char* bad : {"0.0.0.0", "255.0.255.0", "255.255.255.7", "", "24", "255.255.255.0;x"})
        EXPECT_EQ(MaskPrefix(bad), -1) << bad;

    for (const char* ok : {"eth0", "enp3s0f1", "veth-a.1", "abcdefghijklmno"})
        EXPECT_TRUE(IsIfName(ok)) << ok;
    for (const char* bad : {"", "abcdefghijklmnop", "eth0:1", "a/b", "eth 0", ".", "..", "eth0\n"})
        EXPECT_FALSE(IsIfName(bad)) << bad;
}

TEST(NetIf, BadArgumentsRunNothing)
{
    // Refused before the interface list is even read, so no command can run.
    EXPECT_FALSE(AddIP("10.77.0.100 ;touch /tmp/x", "255.255.255.0", "lo"));
    EXPECT_FALSE(AddIP("10.77.0.100", "255.0.255.0", "lo"));
    EXPECT_FALSE(AddIP("10.77.0.100", "255.255.255.0", "lo/x"));
    EXPECT_FALSE(AddIP("10.77.0.100", "255.255.255.0", ""));
    EXPECT_FALSE(DeleteIP("10.77.0.100", "", "lo"));
}

TEST(NetIf, LoopbackQueries)
{
    std::string name;
    ASSERT_TRUE(GetIPIf("127.0.0.1", name));
    EXPECT_EQ(name, "lo");
    std::string mask;
    ASSERT_TRUE(GetIPMask("127.0.0.1", mask));
    EXPECT_EQ(mask, "255.0.0.0");
    EXPECT_FALSE(GetIPIf("127.0.0.1 ;x", name));
    EXPECT_FALSE(GetIPIf("", name));
    // lo has a link-level entry with an all-zero address of 6 bytes.
    unsigned char mac[16];
    unsigned char len = sizeof mac;
    ASSERT_TRUE(GetIPMac("127.0.0.1", mac, len));
    EXPECT_EQ(len, 6);
    len = 4;  // an interface whose address does not fit is skipped
    EXPECT_FALSE(GetIPMac("127.0.0.1", mac, len));
    // Not bound anywhere: nothing to remove, nothing runs.
    EXPECT_TRUE(DeleteIP("192.0.2.77", "255.255.255.0", "lo"));
}

}  // namespace
