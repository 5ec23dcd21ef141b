// pairwatch on real interfaces: a gateway namespace (10.77.0.1, the service address
// 10.77.0.100/24 on the same interface) and a twin namespace (10.77.0.2, and 10.77.0.3 as a
// foreign host) joined by a veth pair. Spoofed, foreign, short, bad-checksum and misdirected
// commands leave the address; a release from the twin and a hello from the gateway itself
// remove it; without an interface name the daemon finds the one holding the address.
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>

#include "guard_bytes.h"
#include "net_namespace.h"
#include "testsupport.h"

namespace pairwatch {
namespace {

using namespace std::chrono_literals;
using kel::test::LiveProcess;
using kel::test::NetNamespace;
using kel::test::ProcessOptions;
using kel::test::TempDir;
using kel::test::VethPair;
using kel::test::waitFor;
using kel::test::Guard;

const std::string kProgram = std::string(KEL_BIN_DIR) + "/pairwatch";

class PairWatchNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = kel::test::netnsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        gw = std::make_unique<NetNamespace>();
        twin = std::make_unique<NetNamespace>();
        lan = kel::test::addVeth(*gw, "02:00:00:00:0a:01", *twin, "02:00:00:00:0b:01");
        gw->ip({"addr", "add", "10.77.0.1/24", "dev", lan.a});
        twin->ip({"addr", "add", "10.77.0.2/24", "dev", lan.b});
        twin->ip({"addr", "add", "10.77.0.3/24", "dev", lan.b});
        port = kel::test::freeUdpPort();
        Bind();
    }
    void Bind() { gw->ip({"addr", "add", "10.77.0.100/24", "dev", lan.a}); }
    bool Bound() const
    {
        return gw->ipResult({"-o", "-4", "addr", "show", "dev", lan.a}).out.find("10.77.0.100/24") != std::string::npos;
    }
    std::unique_ptr<LiveProcess> Start(const std::string& ifName)
    {
        ProcessOptions options;
        options.env = {"KEL_PAIRWATCH_LOCK=" + dir.file("lock")};
        auto p = std::make_unique<LiveProcess>(
            gw->exec({kProgram, std::to_string(port), ifName, "10.77.0.100", "255.255.255.0", "10.77.0.2"}), options);
        EXPECT_TRUE(p->waitErr("watching port", 5s)) << p->err();
        return p;
    }
    void FromTwin(const std::string& from, const std::string& bytes)
    {
        twin->run([&] { EXPECT_TRUE(kel::test::sendUdp(from, "10.77.0.1", port, bytes)); });
    }
    void FromGateway(const std::string& bytes)
    {
        gw->run([&] { EXPECT_TRUE(kel::test::sendUdp("10.77.0.1", "10.77.0.1", port, bytes)); });
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    TempDir dir;
    std::unique_ptr<NetNamespace> gw;
    std::unique_ptr<NetNamespace> twin;
    VethPair lan;
    uint16_t port = 0;
};

TEST_F(PairWatchNetns, OnlyTheTwinAndTheGatewayItselfRemoveTheAddress)
{
    std::unique_ptr<LiveProcess> watch = Start(lan.a);
    std::string badCrc = Guard("10.77.0.2", 0);
    badCrc[7] = static_cast<char>(badCrc[7] ^ 0x01);
    FromTwin("10.77.0.3", Guard("10.77.0.3", 0));                 // a foreign host
    FromTwin("10.77.0.3", Guard("10.77.0.2", 0));                 // spoofed as the twin
    FromTwin("10.77.0.2", Guard("10.77.0.2", 0).substr(0, 8));    // short
    FromTwin("10.77.0.2", badCrc);
    FromTwin("10.77.0.2", Guard("10.77.0.2", 1));                 // hello, not from this machine
    FromTwin("10.77.0.2", Guard("10.77.0.2", 2));                 // keep-alive, likewise
    ASSERT_TRUE(waitFor([&] { return Count(watch->err(), "ignored a datagram") == 6; }, 5s)) << watch->err();
    EXPECT_TRUE(Bound());

    FromTwin("10.77.0.2", Guard("10.77.0.2", 0));
    EXPECT_TRUE(waitFor([&] { return !Bound(); }, 5s)) << watch->err();
    EXPECT_TRUE(watch->waitErr("service address 10.77.0.100 removed from " + lan.a, 2s)) << watch->err();

    Bind();
    FromGateway(Guard("10.77.0.1", 2));
    ASSERT_TRUE(watch->waitErr("keep-alive from 10.77.0.1", 5s)) << watch->err();
    EXPECT_TRUE(Bound());
    FromGateway(Guard("10.77.0.1", 1));
    EXPECT_TRUE(waitFor([&] { return !Bound(); }, 5s)) << watch->err();

    ASSERT_TRUE(watch->signal(SIGTERM));
    EXPECT_EQ(watch->wait(5s).exitCode, 0);
}

TEST_F(PairWatchNetns, WithoutAnInterfaceNameTheOneHoldingTheAddress)
{
    std::unique_ptr<LiveProcess> watch = Start("");
    FromTwin("10.77.0.2", Guard("10.77.0.2", 0));
    EXPECT_TRUE(waitFor([&] { return !Bound(); }, 5s)) << watch->err();
    EXPECT_TRUE(watch->waitErr("removed from " + lan.a, 2s)) << watch->err();
    // Not bound any more: a second release finds nothing to do.
    FromTwin("10.77.0.2", Guard("10.77.0.2", 0));
    EXPECT_TRUE(waitFor([&] { return Count(watch->err(), "release the service address") == 2; }, 5s));
    EXPECT_FALSE(Bound());
    ASSERT_TRUE(watch->signal(SIGTERM));
    EXPECT_EQ(watch->wait(5s).exitCode, 0);
}

}  // namespace
}  // namespace pairwatch
