// The receive processor on real UDP: restarts never arm a second receive (a burst from
// many senders after five stop/start rounds reaches the receiver once per datagram, each
// with its own sender), datagrams queued before the start (read in batches) arrive in order
// with their senders and lengths, a busy port, an unbound socket, an empty datagram.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "link_args.h"
#include "link_bench.h"
#include "rcv_processor.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CRcvProcessor;

struct Received {
    uint16_t senderPort;
    std::vector<uint8_t> bytes;
};

class Recording {
public:
    CRcvProcessor::Receiver Fn()
    {
        return [this](const CRcvProcessor::Endpoint& from, uint16_t, const uint8_t* data, size_t n) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_got.push_back({from.port(), std::vector<uint8_t>(data, data + n)});
        };
    }
    std::vector<Received> Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }

private:
    std::mutex m_mutex;
    std::vector<Received> m_got;
};

uint16_t Bind(CRcvProcessor& rcv)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t port = freeUdpPort();
        if (rcv.init(port))
            return port;
    }
    throw std::runtime_error("no port");
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(RcvProcessor, RestartsKeepOneReceiveSoEachDatagramArrivesOnceWithItsSender)
{
    Recording rec;
    CRcvProcessor rcv(rec.Fn());
    const uint16_t port = Bind(rcv);
    StationSimPeer sim(7);
    for (int i = 0; i < 5; ++i) {
        rcv.Start();
        rcv.Stop();
    }
    rcv.Start();
    // Few enough to fit the socket's default receive buffer even when this thread is slow.
    constexpr int kCount = 120;
    Json::Value burst = sim.Call(J({{"cmd", "burst"}, {"to", port}, {"sockets", 4}, {"count", kCount}}));
    ASSERT_TRUE(kel::test::waitFor([&] { return rec.Get().size() >= kCount; }, 10s))
        << rec.Get().size();
    std::this_thread::sleep_for(50ms);  // nothing more may come
    rcv.Stop();
    std::vector<Received> got = rec.Get();
    ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
    std::map<uint32_t, int> seen;
    for (const Received& r : got) {
        ASSERT_EQ(r.bytes.size(), 22u);
        const uint32_t socket = Word(r.bytes, 8);
        const uint32_t seq = Word(r.bytes, 12);
        ++seen[seq];
        // burst numbers its sockets after the first one it opened (index 1).
        EXPECT_EQ(r.senderPort, burst["ports"][socket - 1].asUInt()) << "datagram " << seq;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (const auto& [seq, n] : seen)
        EXPECT_EQ(n, 1) << "datagram " << seq;
}

// Several batches' worth queued on the socket before the thread runs: after the first receive
// the rest is read in batches, still one delivery per datagram, in the order sent, each with
// its own sender; an empty datagram in between is skipped, a long one arrives cut to 2048.
TEST(RcvProcessor, QueuedDatagramsArriveInOrderWithTheirSendersAndLengths)
{
    Recording rec;
    CRcvProcessor rcv(rec.Fn());
    const uint16_t port = Bind(rcv);
    rcv.Start();
    rcv.Stop();  // a receive is armed and the socket queues what comes

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fds[2];
    uint16_t senderPorts[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fds[i], reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
        socklen_t len = sizeof self;
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&self), &len);
        senderPorts[i] = ntohs(self.sin_port);
    }
    constexpr int kCount = 100;  // some three batches after the first receive
    for (int seq = 0; seq < kCount; ++seq) {
        std::vector<uint8_t> bytes(seq == 50 ? 3000 : 8 + seq % 5, static_cast<uint8_t>(seq));
        ASSERT_EQ(::sendto(fds[seq % 2], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
        if (seq == 60) {
            ASSERT_EQ(::sendto(fds[0], "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        }
    }
    rcv.Start();
    ASSERT_TRUE(kel::test::waitFor([&] { return rec.Get().size() >= kCount; }, 10s)) << rec.Get().size();
    std::this_thread::sleep_for(50ms);  // nothing more may come
    rcv.Stop();
    for (int fd : fds)
        ::close(fd);
    const std::vector<Received> got = rec.Get();
    ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
    for (int seq = 0; seq < kCount; ++seq) {
        const Received& r = got[seq];
        EXPECT_EQ(r.bytes.size(), seq == 50 ? 2048u : static_cast<size_t>(8 + seq % 5)) << "datagram " << seq;
        EXPECT_EQ(r.bytes.front(), static_cast<uint8_t>(seq)) << "datagram " << seq;
        EXPECT_EQ(r.senderPort, senderPorts[seq % 2]) << "datagram " << seq;
    }
}

TEST(RcvProcessor, BusyPortUnboundSocketAndEmptyDatagram)
{
    Recording rec;
    CRcvProcessor first(rec.Fn());
    const uint16_t port = Bind(first);
    LogWatch log;
    CRcvProcessor second(rec.Fn());
    EXPECT_FALSE(second.init(port));
    EXPECT_FALSE(second.HasSocket());
    EXPECT_EQ(log.Count("fail binding udp port " + std::to_string(port) + ":"), 1u);
    EXPECT_TRUE(second.Start());  // idles without a socket; sends are dropped
    second.send(reinterpret_cast<const uint8_t*>("x"), 1, farstation::UdpEndpoint());
    EXPECT_TRUE(second.Stop());

    CRcvProcessor unbound(rec.Fn());
    EXPECT_TRUE(unbound.init(0));
    EXPECT_TRUE(unbound.HasSocket());

    first.Start();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::sendto(fd, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    ::close(fd);
    ASSERT_TRUE(kel::test::waitFor([&] { return !rec.Get().empty(); }, 5s));
    first.Stop();
    std::vector<Received> got = rec.Get();
    ASSERT_EQ(got.size(), 1u);  // the empty one was skipped, the receive armed again
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace farstation_test
