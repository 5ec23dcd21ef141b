// The UDP client and the guard client on loopback: a datagram and its sender, the receive
// deadline, a port already taken; guard commands byte for byte, the release three times 10 ms
// apart; the presence check with the daemon's lock held, absent three times, the real pairwatch
// started once on the fourth absence with its arguments (read from /proc) and none of the
// caller's descriptors, a stale lock after kill -9 counted as an absence.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "daemon/single_process.h"
#include "guard_bytes.h"
#include "guard_client.h"
#include "testsupport.h"
#include "udp_client.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::Datagram;
using kel::test::TempDir;
using kel::test::UdpReceiver;
using kel::test::freeUdpPort;
using kel::test::waitFor;

// The guard command from 127.0.0.1.
std::string FromLoopback(int command)
{
    return kel::test::Guard("127.0.0.1", command);
}

TEST(UdpClient, SendReceiveDeadlineAndBind)
{
    UDPClient a;
    UDPClient b;
    // A port the system handed out a moment ago can be handed out again, here or to another
    // test running alongside: pick again until both ends bind.
    uint16_t portA = 0;
    uint16_t portB = 0;
    bool bound = false;
    for (int attempt = 0; attempt < 10 && !bound; ++attempt) {
        portA = freeUdpPort();
        portB = freeUdpPort();
        bound = portA != portB && a.init("127.0.0.1", std::to_string(portB), portA, false) &&
                b.init("localhost", std::to_string(portA), portB, true);
    }
    ASSERT_TRUE(bound);
    EXPECT_EQ(b.remote().addressText(), "127.0.0.1");
    EXPECT_EQ(b.remote().port, portA);

    EXPECT_EQ(a.send("hello", 5), 5);
    char buffer[16];
    UdpPeer from;
    ASSERT_EQ(b.receive(buffer, sizeof buffer, 1000, &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(from.addressText(), "127.0.0.1");
    EXPECT_EQ(from.port, portA);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.receive(buffer, sizeof buffer, 30, &from), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    UDPClient taken;
    EXPECT_FALSE(taken.init("127.0.0.1", "9", portA, false));
    EXPECT_FALSE(taken.isOpen());
    EXPECT_EQ(taken.send("x", 1), -1);
    EXPECT_EQ(taken.receive(buffer, sizeof buffer, 1, nullptr), -1);
    EXPECT_FALSE(taken.init("no such host.invalid", "9", 0, false));
    EXPECT_FALSE(taken.init("127.0.0.1", "port", 0, false));
}

GuardClientConfig LoopbackConfig(uint16_t port)
{
    GuardClientConfig c;
    c.twinIp = "127.0.0.1";
    c.guardPort = port;
    c.svrIp = "192.0.2.77";  // documentation range: never bound on a real machine
    c.svrMask = "255.255.255.0";
    c.svrIf = "lo";
    c.localIp = "127.0.0.1";
    c.program = std::string(KEL_BIN_DIR) + "/pairwatch";
    return c;
}

TEST(GuardClient, CommandsAndRelease)
{
    UdpReceiver daemon;
    CRedundantClient client(LoopbackConfig(daemon.port()));
    ASSERT_NE(client.localClient(), nullptr);
    ASSERT_NE(client.twinClient(), nullptr);

    EXPECT_FALSE(client.sendCmd(nullptr, TALK_KEEPALIVE, 1));
    EXPECT_FALSE(client.sendCmd(client.localClient(), TALK_KEEPALIVE, 0));
    EXPECT_FALSE(daemon.receive(50ms).has_value());

    EXPECT_TRUE(client.sendCmd(client.localClient(), TALK_HELLO, 1));
    std::optional<Datagram> d = daemon.receive(1s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bytes, FromLoopback(1));

    // Three sends with a 10 ms pause between two of them.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.releaseTwin());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    std::vector<Datagram> release;
    while (auto r = daemon.receive(300ms))
        release.push_back(*r);
    ASSERT_EQ(release.size(), 3u);
    for (const Datagram& r : release)
        EXPECT_EQ(r.bytes, FromLoopback(0));

    // Without addresses there are no clients, and nothing is sent.
    GuardClientConfig none = LoopbackConfig(daemon.port());
    none.twinIp.clear();
    none.localIp.clear();
    CRedundantClient empty(none);
    EXPECT_EQ(empty.localClient(), nullptr);
    EXPECT_EQ(empty.twinClient(), nullptr);
    EXPECT_FALSE(empty.releaseTwin());
}

TEST(GuardClient, KeepAliveWhileTheDaemonHoldsItsLock)
{
    TempDir dir;
    UdpReceiver daemon;
    GuardClientConfig config = LoopbackConfig(daemon.port());
    config.lockPath = dir.file("lock");
    SingleProcess holder(config.lockPath);
    ASSERT_EQ(holder.detect(), 0);
    CRedundantClient client(config);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Running);
        std::optional<Datagram> d = daemon.receive(1s);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->bytes, FromLoopback(2));
    }
    EXPECT_EQ(client.absences(), 0u);
}

// pairwatch processes started with this lock path in their environment.
std::vector<pid_t> Daemons(const std::string& lockPath)
{
    std::vector<pid_t> pids = kel::test::processesWithEnv("KEL_PAIRWATCH_LOCK=" + lockPath);
    pids.erase(std::remove(pids.begin(), pids.end(), getpid()), pids.end());
    return pids;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A killed process drops its memory (and with it the environment Daemons reads) before it
// closes its files: only once it is a zombie or gone has its lock been let go.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

TEST(GuardClient, StartsTheDaemonOnTheFourthAbsence)
{
    TempDir dir;
    GuardClientConfig config = LoopbackConfig(freeUdpPort());
    config.lockPath = dir.file("lock");
    // The daemon finds its lock through the environment it inherits.
    setenv("KEL_PAIRWATCH_LOCK", config.lockPath.c_str(), 1);
    // A descriptor of the caller that a child could inherit: none may reach the daemon.
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(held, 0);
    char link[64];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(held)).c_str(), link, sizeof link - 1);
    ASSERT_GT(n, 0);
    const std::string heldTarget(link, static_cast<size_t>(n));

    // Whatever way the test leaves, no daemon of it stays behind.
    struct Reaper {
        std::string lock;
        ~Reaper()
        {
            for (pid_t pid : Daemons(lock))
                kill(pid, SIGKILL);
        }
    } reaper{config.lockPath};

    CRedundantClient client(config);
    for (unsigned i = 1; i <= 3; ++i) {
        EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Absent);
        EXPECT_EQ(client.absences(), i);
        EXPECT_FALSE(Exists(config.lockPath)) << "the check left its lock behind";
    }
    EXPECT_TRUE(Daemons(config.lockPath).empty());
    EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Started);
    EXPECT_EQ(client.absences(), 0u);
    ASSERT_TRUE(waitFor([&] { return Daemons(config.lockPath).size() == 1; }, 30s));
    const pid_t pid = Daemons(config.lockPath)[0];
    EXPECT_EQ(kel::test::processArgv(pid),
              (std::vector<std::string>{config.program, std::to_string(config.guardPort), "lo", "192.0.2.77",
                                        "255.255.255.0", "127.0.0.1"}));
    for (const std::string& target : kel::test::processFdTargets(pid))
        EXPECT_NE(target, heldTarget) << "the daemon inherited the caller's socket";
    EXPECT_NE(getsid(pid), getsid(0));

    // Running: keep-alives, the count stays at 0, nothing else starts. The check is asked
    // only once the daemon holds its lock: asked in a loop meanwhile, a slow start (a
    // sanitizer build) would count four more absences and start a second daemon, where the
    // plug-in asks every 2 s.
    ASSERT_TRUE(waitFor([&] { return Exists(config.lockPath); }, 30s));
    EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Running);
    EXPECT_EQ(client.absences(), 0u);
    EXPECT_EQ(Daemons(config.lockPath).size(), 1u);

    // Killed: its lock stays behind as a stale path, which the next check takes over and
    // counts as an absence.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return Daemons(config.lockPath).empty() && Ended(pid); }, 30s));
    EXPECT_TRUE(Exists(config.lockPath));
    EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Absent);
    EXPECT_EQ(client.absences(), 1u);
    EXPECT_FALSE(Exists(config.lockPath));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Absent);
    EXPECT_EQ(client.localSureActive(), CRedundantClient::Presence::Started);
    ASSERT_TRUE(waitFor([&] { return Daemons(config.lockPath).size() == 1; }, 30s));
    const pid_t second = Daemons(config.lockPath)[0];
    ASSERT_EQ(kill(second, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return Daemons(config.lockPath).empty() && !Exists(config.lockPath); }, 30s));
    close(held);
    unsetenv("KEL_PAIRWATCH_LOCK");

    // A program that is not there: the start fails and the count starts again.
    config.program = dir.file("missing");
    CRedundantClient broken(config);
    for (int i = 0; i < 3; ++i)
        broken.localSureActive();
    EXPECT_EQ(broken.localSureActive(), CRedundantClient::Presence::StartFailed);
    EXPECT_EQ(broken.absences(), 0u);
}

}  // namespace
}  // namespace twinsync
