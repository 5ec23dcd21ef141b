// The floating service address, its gratuitous ARP, the interface tests, the guard commands
// and the talk channel's refusal from a closed twin port on real interfaces: a gateway namespace
// and a twin namespace joined by two veth pairs with fixed hardware addresses (lan: 10.77.0.1 -
// 10.77.0.2, side: 10.78.0.1 - 10.78.0.2). Last, a healed split on one segment with a client
// machine: the gateway that stays Running announces the address again. The plug-in's code runs
// on a thread inside the gateway namespace, as root; without namespaces every case is skipped
// with the reason.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>

#include "common/net_if.h"
#include "daemon/single_process.h"
#include "guard_bytes.h"
#include "arbiter_fixture.h"
#include "machine_monitor.h"
#include "net_communication.h"
#include "net_namespace.h"
#include "testsupport.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::ArpCapture;
using kel::test::Datagram;
using kel::test::NetNamespace;
using kel::test::TempDir;
using kel::test::UdpReceiver;
using kel::test::VethPair;
using kel::test::waitFor;

const char* const kMacLan = "02:00:00:00:0a:01";
const char* const kMacSide = "02:00:00:00:0a:02";
const char* const kSvr = "10.77.0.100";

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// The gratuitous ARP for the service address out of the lan interface, from the layout.
std::string ExpectedArp()
{
    const std::string mac = Bytes({0x02, 0x00, 0x00, 0x00, 0x0a, 0x01});
    const std::string ip = Bytes({10, 77, 0, 100});
    return std::string(6, '\xff') + mac + Bytes({0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01}) + mac + ip +
           std::string(6, '\0') + ip;
}

std::string GuardFromLan(int command)
{
    return kel::test::Guard("10.77.0.1", command);
}

class PairNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = kel::test::netnsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        gw = std::make_unique<NetNamespace>();
        twin = std::make_unique<NetNamespace>();
        lan = kel::test::addVeth(*gw, kMacLan, *twin, "02:00:00:00:0b:01");
        side = kel::test::addVeth(*gw, kMacSide, *twin, "02:00:00:00:0b:02");
        gw->ip({"addr", "add", "10.77.0.1/24", "dev", lan.a});
        twin->ip({"addr", "add", "10.77.0.2/24", "dev", lan.b});
        gw->ip({"addr", "add", "10.78.0.1/24", "dev", side.a});
        twin->ip({"addr", "add", "10.78.0.2/24", "dev", side.b});
        app = std::make_unique<CTwinSyncApp>();
        app->SetModuleName("libtwinsync.so");
    }
    void TearDown() override
    {
        if (app != nullptr)
            gw->run([&] { app.reset(); });
    }
    // proc_parm of the pair on lan, the service address on 10.77.0.100/24, plus extra keys.
    static std::string Parm(const std::string& extra)
    {
        return R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"255.255.255.0"})" +
               (extra.empty() ? "" : "," + extra) + "}";
    }
    // isSvrOnThis before StartSvrOnThis, and what the start answered, inside the gateway.
    std::pair<bool, bool> StartHere()
    {
        std::pair<bool, bool> out;
        gw->run([&] {
            out.first = app->isSvrOnThis();
            out.second = app->StartSvrOnThis();
        });
        return out;
    }
    bool Apply(const std::string& parm)
    {
        bool ok = false;
        gw->run([&] { ok = app->ApplyPairParmText(parm); });
        return ok;
    }
    // Whether the service address is on that interface of the gateway (ip -n).
    bool Holds(const std::string& ifName) const
    {
        kel::test::ProcessResult r = gw->ipResult({"-o", "-4", "addr", "show", "dev", ifName});
        return r.out.find(std::string(kSvr) + "/24") != std::string::npos;
    }

    std::unique_ptr<NetNamespace> gw;
    std::unique_ptr<NetNamespace> twin;
    VethPair lan;
    VethPair side;
    std::unique_ptr<CTwinSyncApp> app;
};

TEST_F(PairNetns, ServiceAddressBoundMovedAndRemovedWithOneArpEachTime)
{
    ASSERT_TRUE(Apply(Parm(R"("svrmacpair":["02:00:00:00:0a:01"])")));
    const PairSettings s = app->Settings();
    EXPECT_EQ(s.svrIf, lan.a);
    EXPECT_EQ(s.svrMac, "020000000A01");
    EXPECT_EQ(s.localMac, "020000000A01");

    // The first IPv4 interface with a hardware address (lo has none).
    std::string anyIp;
    std::string anyIf;
    std::string mask;
    gw->run([&] {
        EXPECT_TRUE(AnyIPIf(anyIp, anyIf));
        EXPECT_TRUE(GetIPMask("10.78.0.1", mask));
    });
    EXPECT_EQ(anyIp, "10.77.0.1");
    EXPECT_EQ(anyIf, lan.a);
    EXPECT_EQ(mask, "255.255.255.0");

    ArpCapture arp(*twin, lan.b);
    bool onThis = true;
    bool started = false;
    std::tie(onThis, started) = StartHere();
    EXPECT_FALSE(onThis);
    EXPECT_TRUE(started);
    EXPECT_TRUE(Holds(lan.a));
    std::vector<std::string> frames = arp.Announcements(kSvr, 1s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedArp());

    // Bound already: nothing to do, no second announcement.
    std::tie(onThis, started) = StartHere();
    EXPECT_TRUE(onThis);
    EXPECT_TRUE(started);
    EXPECT_TRUE(arp.Announcements(kSvr, 300ms).empty());

    // Bound to the other interface: taken from there (with the configured mask) to lan.
    gw->ip({"addr", "del", std::string(kSvr) + "/24", "dev", lan.a});
    gw->ip({"addr", "add", std::string(kSvr) + "/24", "dev", side.a});
    std::tie(onThis, started) = StartHere();
    EXPECT_FALSE(onThis);
    EXPECT_TRUE(started);
    EXPECT_TRUE(Holds(lan.a));
    EXPECT_FALSE(Holds(side.a));
    frames = arp.Announcements(kSvr, 1s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ExpectedArp());

    gw->run([&] {
        app->StopSvrOnThis();
        onThis = app->isSvrOnThis();
    });
    EXPECT_FALSE(onThis);
    EXPECT_FALSE(Holds(lan.a));
    gw->run([&] { app->StopSvrOnThis(); });  // not bound: nothing runs, nothing breaks

    // No interface configured: bound anywhere counts, and the start does nothing.
    ASSERT_TRUE(Apply(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"10.77.0.1","mask":"255.255.255.0"},"svrmacpair":0})"));
    EXPECT_EQ(app->Settings().svrIf, "");
    std::tie(onThis, started) = StartHere();
    EXPECT_TRUE(onThis);
    EXPECT_TRUE(started);
}

TEST_F(PairNetns, FailedBindingReportsFalseAndAnnouncesNothing)
{
    // The service interface is known when the settings are read and gone when the address is
    // taken: the "ip" command fails.
    const VethPair spare = kel::test::addVeth(*gw, "02:00:00:00:0c:01", *gw, "02:00:00:00:0c:02");
    ASSERT_TRUE(Apply(Parm(R"("svrmacpair":["02:00:00:00:0c:01"])")));
    EXPECT_EQ(app->Settings().svrIf, spare.a);
    gw->ip({"link", "del", spare.a});

    ArpCapture arp(*twin, lan.b);
    bool started = true;
    bool fault = false;
    gw->run([&] {
        started = app->StartSvrOnThis();
        fault = app->DetectSvrNetIfFault();
    });
    EXPECT_FALSE(started);
    EXPECT_TRUE(fault);
    EXPECT_TRUE(arp.Announcements(kSvr, 300ms).empty());
    EXPECT_FALSE(Holds(lan.a));
}

TEST_F(PairNetns, ServiceAndTalkInterfaceDownAndUp)
{
    ASSERT_TRUE(Apply(Parm(R"("svrmacpair":["02:00:00:00:0a:02"])")));
    ASSERT_EQ(app->Settings().svrIf, side.a);
    std::atomic<uint32_t> fault{7};
    std::unique_ptr<CMachineMonitor> monitor;
    gw->run([&] {
        // Its thread starts from inside the namespace and stays there.
        monitor = std::make_unique<CMachineMonitor>([this] { return app->DetectSvrNetIfFault(); }, fault, 40ms);
        monitor->Start();
    });
    EXPECT_TRUE(waitFor([&] { return fault.load() == 0; }, 2s));
    gw->ip({"link", "set", side.a, "down"});
    EXPECT_TRUE(waitFor([&] { return fault.load() == 1; }, 2s));
    gw->ip({"link", "set", side.a, "up"});
    EXPECT_TRUE(waitFor([&] { return fault.load() == 0; }, 2s));
    monitor.reset();

    bool talkFault = true;
    gw->run([&] { talkFault = app->DetectTalkNetIfFault(); });
    EXPECT_FALSE(talkFault);
    gw->ip({"link", "set", lan.a, "down"});
    gw->run([&] { talkFault = app->DetectTalkNetIfFault(); });
    EXPECT_TRUE(talkFault);
    EXPECT_EQ(app->Settings().localMac, "020000000A01");
    EXPECT_FALSE(CTwinSyncApp::DetectNetIfFault("020000000A0"));  // 11 digits: never a fault
}

TEST_F(PairNetns, GuardCommandsToBothDaemons)
{
    TempDir dir;
    const std::string lock = dir.file("lock");
    setenv("KEL_PAIRWATCH_LOCK", lock.c_str(), 1);
    const uint16_t port = kel::test::freeUdpPort();
    std::unique_ptr<UdpReceiver> local;
    std::unique_ptr<UdpReceiver> remote;
    gw->run([&] { local = std::make_unique<UdpReceiver>("10.77.0.1", port); });
    twin->run([&] { remote = std::make_unique<UdpReceiver>("10.77.0.2", port); });

    // Command 1 once at the reading.
    ASSERT_TRUE(Apply(Parm("\"svrredundport\":" + std::to_string(port))));
    std::optional<Datagram> d = local->receive(2s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bytes, GuardFromLan(1));
    EXPECT_EQ(d->source, "10.77.0.1");

    // The daemon holds its lock: one keep-alive per check.
    SingleProcess daemonLock(lock);
    ASSERT_EQ(daemonLock.detect(), 0);
    gw->run([&] { app->SvrRedunProcSureActive(); });
    d = local->receive(2s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bytes, Bytes({0x04, 0x0a, 0x4d, 0x00, 0x01, 0x02, 0x00, 0x22, 0xc4}));
    EXPECT_FALSE(local->receive(100ms).has_value());

    // Twin lost: three release requests to the twin's daemon.
    gw->run([&] { app->StopPairSvrByPairWatch(); });
    for (int i = 0; i < 3; ++i) {
        d = remote->receive(2s);
        ASSERT_TRUE(d.has_value()) << i;
        EXPECT_EQ(d->bytes, GuardFromLan(0));
        EXPECT_EQ(d->source, "10.77.0.1");
    }
    EXPECT_FALSE(remote->receive(100ms).has_value());
    unsetenv("KEL_PAIRWATCH_LOCK");
}

TEST_F(PairNetns, TalkChannelTakesAClosedTwinPortAsRefusalAndHearsTheTwinOnceBack)
{
    const uint16_t port = kel::test::freeUdpPort();
    std::unique_ptr<CNetCommunication> channel;
    UdpBind bound = UdpBind::Failed;
    gw->run([&] {
        channel = std::make_unique<CNetCommunication>();
        bound = channel->Initialize("10.78.0.2", port, 100);
    });
    ASSERT_EQ(bound, UdpBind::Bound);
    ASSERT_EQ(channel->Start(), 1);

    // Nothing listens at the twin's talk port: its machine says so.
    CParallCmd query;
    query.ComposeAck(RS_STANDBY, 112);
    ASSERT_EQ(channel->WriteFrame(&query), 1);
    EXPECT_TRUE(waitFor([&] { return channel->Refused(); }, 5s));

    // The twin's gateway back on its port: its answer is heard, and no refusal.
    int fd = -1;
    twin->run([&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, "10.78.0.2", &at.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(fd);
            fd = -1;
        }
    });
    ASSERT_GE(fd, 0);
    CParallCmd again;
    again.ComposeAck(RS_STANDBY, 112);
    ASSERT_EQ(channel->WriteFrame(&again), 1);
    EXPECT_FALSE(channel->Refused());
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    std::optional<test::TalkFields> heard = test::ReadTalkFrame(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    ASSERT_TRUE(heard.has_value());
    const std::string answer = test::TalkFrame(static_cast<uint16_t>(0x8000 | (RS_RUNNING << 8) | heard->code()), heard->seq, 112);
    ASSERT_EQ(sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen),
              static_cast<ssize_t>(answer.size()));
    EXPECT_TRUE(waitFor([&] { return channel->WaitAnswer(&again) == 1; }, 5s));
    EXPECT_EQ(again.GetRunningState(), static_cast<uint32_t>(RS_RUNNING));
    EXPECT_FALSE(channel->Refused());
    close(fd);
    channel->Stop();
}

// A split healed: the gateway (its real arbiter, channels and address code) and our own twin
// (tests/peers/twin_peer.py) both held the address, and a client machine last reached it at the
// twin. The twin yields with a StandBy claim; the gateway's announcement moves the client's
// neighbour entry to it. The three machines share one segment: a bridge in the client's
// namespace joins a veth from each gateway.
class PairHealNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = kel::test::netnsUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        gw = std::make_unique<NetNamespace>();
        twin = std::make_unique<NetNamespace>();
        cli = std::make_unique<NetNamespace>();
        cli->ip({"link", "add", "name", "br0", "type", "bridge"});
        cli->ip({"link", "set", "br0", "up"});
        gwLink = kel::test::addVeth(*gw, kMacLan, *cli, "02:00:00:00:fc:01");
        twinLink = kel::test::addVeth(*twin, kMacTwin, *cli, "02:00:00:00:fc:02");
        for (const std::string& port : {gwLink.b, twinLink.b})
            cli->ip({"link", "set", port, "master", "br0"});
        gw->ip({"addr", "add", "10.77.0.1/24", "dev", gwLink.a});
        twin->ip({"addr", "add", "10.77.0.2/24", "dev", twinLink.a});
        cli->ip({"addr", "add", "10.77.0.3/24", "dev", "br0"});
        // The guard daemon's check finds one running (the test holds its lock): no daemon starts.
        setenv("KEL_PAIRWATCH_LOCK", dir.file("lock").c_str(), 1);
        daemonLock = std::make_unique<SingleProcess>(dir.file("lock"));
        ASSERT_EQ(daemonLock->detect(), 0);
        app = std::make_unique<CTwinSyncApp>();
        app->SetModuleName("libtwinsync.so");
    }
    void TearDown() override
    {
        if (app != nullptr)
            gw->run([&] { app.reset(); });
        unsetenv("KEL_PAIRWATCH_LOCK");
    }
    // The hardware address the client's neighbour entry holds for the service address.
    std::string ClientNeighbour() const
    {
        const std::string out = cli->ipResult({"neigh", "show", kSvr, "dev", "br0"}).out;
        const size_t at = out.find("lladdr ");
        return at == std::string::npos ? "" : out.substr(at + 7, 17);
    }

    static constexpr const char* kMacTwin = "02:00:00:00:0b:01";
    TempDir dir;
    std::unique_ptr<SingleProcess> daemonLock;
    std::unique_ptr<NetNamespace> gw;
    std::unique_ptr<NetNamespace> twin;
    std::unique_ptr<NetNamespace> cli;
    VethPair gwLink;
    VethPair twinLink;
    std::unique_ptr<CTwinSyncApp> app;
};

TEST_F(PairHealNetns, TheGatewayThatStaysRunningMovesTheClientsNeighbourEntryToItself)
{
    const uint16_t port = kel::test::freeUdpPort();
    kel::test::LiveProcess peer(twin->exec({"python3", std::string(KEL_SOURCE_DIR) + "/tests/peers/twin_peer.py",
                                            "serve", "--bind", "10.77.0.2", "--gateway", "10.77.0.1", "--port",
                                            std::to_string(port), "--role", "2"}));
    ASSERT_EQ(peer.readLine(10s).value_or(""), R"({"event": "ready"})") << peer.err();

    // The gateway claims Running beside the standing-by twin and binds the address.
    ArpCapture arp(*cli, "br0");
    bool started = false;
    gw->run([&] {
        started = app->ApplyPairParmText(R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":")" +
                                         std::string(kSvr) + R"(","mask":"255.255.255.0"},"talkport":)" +
                                         std::to_string(port) + R"(,"talkcyc":100})");
        if (started) {
            app->ReplaceArbiter();
            started = app->Arbiter()->Start() == 1;
        }
    });
    ASSERT_TRUE(started);
    ASSERT_EQ(arp.Announcements(kSvr, 20s).size(), 1u) << peer.out();

    // The split: the twin holds the address too, and the client last reached it there.
    twin->ip({"addr", "add", std::string(kSvr) + "/24", "dev", twinLink.a});
    cli->ip({"neigh", "replace", kSvr, "lladdr", kMacTwin, "dev", "br0", "nud", "stale"});
    ASSERT_EQ(ClientNeighbour(), kMacTwin);

    // The heal: the twin, Running, yields; the gateway accepts and stays Running.
    ASSERT_TRUE(peer.write(R"({"cmd": "set", "role": 1})" "\n" R"({"cmd": "claim", "code": 3})" "\n"));
    ASSERT_TRUE(peer.waitOut(R"("code": 3, "role": 1, "answer": true, "refused": false)", 5s)) << peer.out();
    twin->ip({"addr", "del", std::string(kSvr) + "/24", "dev", twinLink.a});
    EXPECT_TRUE(waitFor([&] { return ClientNeighbour() == "02:00:00:00:0a:01"; }, 10s))
        << cli->ipResult({"neigh", "show"}).out;
    EXPECT_EQ(arp.Announcements(kSvr, 1s).size(), 1u);
    EXPECT_TRUE(gw->ipResult({"-o", "-4", "addr", "show", "dev", gwLink.a}).out.find(std::string(kSvr) + "/24") !=
                std::string::npos);
}

}  // namespace
}  // namespace twinsync
