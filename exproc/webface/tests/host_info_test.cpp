// The host collectors of "/sysinfo": the standby bits of the work-mode word, the serial order
// and link filtering as a pure function, a pseudo-terminal as a serial device, one interface
// with two IPv4 addresses in a private network namespace (no loopback), the object's
// members, the "/version" object against the machine and C library of this build, and its
// "arch" for the target macros of other machines against the names their kernels give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>

#include "common/event_item.h"
#include "common/json_text.h"
#include "host_info.h"
#include "net_namespace.h"

namespace webface {
namespace {

TEST(HostInfo, StandbyBits)
{
    struct Case {
        unsigned mode;
        const char* standby;  // compact JSON, "" none
    } cases[] = {
        {0x00000001u, ""},
        {0x80000001u, R"({"database":"norm","net":"norm","state":"active"})"},
        {0x80000000u | (1u << 27) | (1u << 24) | 1u, R"({"database":"norm","net":"norm","serial":"fail","state":"active"})"},
        {0x80000000u | (1u << 27), R"({"database":"norm","net":"norm","serial":"norm","state":"standby"})"},
        {0x80000000u | (1u << 25) | (1u << 26), R"({"database":"fail","net":"fail","state":"standby"})"},
    };
    for (const Case& c : cases) {
        const Json::Value v = StandbyState(c.mode);
        EXPECT_EQ(v.isNull() ? std::string() : WriteCompactJson(v), c.standby) << std::hex << c.mode;
    }
}

TEST(HostInfo, SerialOrderAndLinks)
{
    const std::map<std::string, std::string> links = {{"/dev/gps", "ttyS1"}};
    auto readLink = [&](const std::string& p) { return links.count(p) != 0 ? links.at(p) : std::string(); };
    auto isSerial = [](const std::string& p) { return p != "/dev/ttyS9"; };
    std::vector<SerialPort> ports = OrderSerialPorts(
        {{"/dev/ttyUSB10", "a"}, {"/dev/ttyS1", "b"}, {"/dev/ttyUSB2", "c"}, {"/dev/ttyS0", "d"},
         {"/dev/ttyACM0", "e"}, {"/dev/gps", "f"}, {"/dev/ttyS9", "g"}},
        isSerial, readLink);
    std::vector<std::string> order;
    for (const SerialPort& p : ports)
        order.push_back(p.port);
    // No family first; then family text (ttyACM < ttyS < ttyUSB) and number (2 before 10).
    EXPECT_EQ(order, (std::vector<std::string>{"/dev/gps", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
    EXPECT_EQ(ports[0].desc, "f");
}

TEST(HostInfo, APseudoTerminalIsASerialDevice)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    EXPECT_TRUE(isSerialDevice(ptsname(master)));
    EXPECT_FALSE(isSerialDevice("/proc/self/stat"));
    EXPECT_FALSE(isSerialDevice("/dev/no-such-port"));
    close(master);
}

TEST(HostInfo, OneInterfaceWithTwoAddressesAndNoLoopback)
{
    if (std::string why = kel::test::netnsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    kel::test::NetNamespace gw, peer;
    const kel::test::VethPair link = kel::test::addVeth(gw, "02:00:00:00:0a:01", peer, "02:00:00:00:0a:02");
    gw.ip({"addr", "add", "10.77.0.1/24", "dev", link.a});
    gw.ip({"addr", "add", "10.78.0.1/16", "dev", link.a});
    CNetIfArray ifs;
    bool ok = false;
    gw.run([&] { ok = getNetIf(ifs); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(ifs.size(), 1u);
    const CNetIf& n = *ifs.getNetIf(0);
    EXPECT_EQ(n.ifName(), link.a);
    EXPECT_EQ(n.getMac(), "02-00-00-00-0A-01");
    ASSERT_EQ(n.addrCount(), 2u);
    std::string ip, mask;
    ASSERT_TRUE(n.getAddr(1, ip, mask));
    EXPECT_EQ(ip + "/" + mask, "10.78.0.1/255.255.0.0");
    EXPECT_FALSE(n.getAddr(2, ip, mask));
}

TEST(HostInfo, SysInfoObject)
{
    Json::Value v;
    ASSERT_TRUE(ParseJsonText(getSysInfo("2.3.2", 12.5, 0), v));
    EXPECT_EQ(v["version"]["version"], "2.3.2");
    EXPECT_FALSE(v["version"]["libc"]["version"].asString().empty());
    EXPECT_GT(v["sys"]["procs"].asInt(), 0);
    EXPECT_GT(v["sys"]["totalram"].asUInt64(), 0u);
    EXPECT_GT(v["disk"]["capacity"].asUInt64(), 0u);
    EXPECT_GT(v["process"]["resident"].asUInt64(), 0u);
    EXPECT_EQ(v["process"]["load"].asDouble(), 12.5);
    EXPECT_GE(v["process"]["num_threads"].asInt(), 1);
    EXPECT_FALSE(v.isMember("standby"));
    ASSERT_TRUE(ParseJsonText(getSysInfo("2.3.2", 0, 0x80000001u), v));
    EXPECT_EQ(v["standby"]["state"], "active");
}

TEST(HostInfo, VersionObjectNamesThisBuild)
{
    Json::Value v;
    ASSERT_TRUE(ParseJsonText(getCompileTimeVersionInfo("2.3.2"), v));
    EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"arch", "libc", "platform", "version"}));
    EXPECT_EQ(v["version"], "2.3.2");
    EXPECT_EQ(v["platform"], "linux");
    // The machine the tests run on is the one they were built for (a 32-bit ARM kernel says
    // "armv7l" where the build says "arm").
    utsname host {};
    ASSERT_EQ(uname(&host), 0);
    const std::string arch = v["arch"].asString();
    EXPECT_LE(arch.size(), 8u);
    EXPECT_EQ(std::string(host.machine).rfind(arch, 0), 0u) << arch << " on " << host.machine;
    // Built here against the C library that runs here: the build-time version is the running
    // one's major and minor number.
    EXPECT_EQ(v["libc"]["name"], "glibc");
    const std::string running = gnu_get_libc_version();
    const std::string majorMinor = running.substr(0, running.find('.', running.find('.') + 1));
    EXPECT_EQ(v["libc"]["version"], majorMinor);
}

TEST(HostInfo, ArchIsTheKernelsMachineName)
{
    // What `uname -m` prints on each machine, for the macros its compiler sets.
    const auto le = [](TargetMacros m) {
        m.littleEndian = true;
        return m;
    };
    struct Case {
        TargetMacros macros;
        const char* arch;
    } cases[] = {
        {le({.x86_64 = true, .lp64 = true}), "x86_64"},
        {le({.i386 = true}), "i686"},
        {le({.aarch64 = true, .lp64 = true}), "aarch64"},
        {le({.arm = true}), "arm"},  // "armv7l": the kernel adds the version
        {le({.riscv64 = true, .lp64 = true}), "riscv64"},
        {{.mips = true, .lp64 = true}, "mips64"},
        {le({.mips = true, .lp64 = true}), "mips64"},
        {le({.mips = true}), "mips"},
        {le({.lp64 = true, .powerpc64 = true}), "ppc64le"},
        {{.lp64 = true, .powerpc64 = true}, "ppc64"},
        {{.lp64 = true, .s390x = true}, "s390x"},
        // "loongarch64" has 11 characters: the answer keeps the first 8.
        {le({.lp64 = true, .loongarch64 = true}), "loongarc"},
        {le({.lp64 = true}), "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchName(c.macros), c.arch);
}

}  // namespace
}  // namespace webface
