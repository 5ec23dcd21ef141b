// The receive processor's socket carries a burst far beyond the usual default receive buffer
// while its receive thread is off the core: every datagram of it arrives, once, in order.
// Skips with the reason where net.core.rmem_max does not allow the larger buffer, or where the
// default buffer already holds the burst (the case then shows nothing).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "link_bench.h"
#include "rcv_processor.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CRcvProcessor;

constexpr int kBurst = 1500;           // station datagrams of 274 bytes
constexpr long kNeededRmemMax = 2 << 20;

long RmemMax()
{
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long v = 0;
    in >> v;
    return v;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void SendBurst(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in to = Loopback(port);
    std::vector<uint8_t> bytes(274);
    for (int seq = 0; seq < kBurst; ++seq) {
        std::memcpy(bytes.data(), &seq, sizeof seq);
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

// What a socket with the system's default buffer keeps of the burst.
int KeptByDefaultSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    socklen_t len = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
    SendBurst(ntohs(self.sin_port));
    int kept = 0;
    char buf[512];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
        ++kept;
    ::close(fd);
    return kept;
}

TEST(RcvProcessorBurst, ABurstQueuedWhileTheThreadIsOffItsCoreArrivesWhole)
{
    if (RmemMax() < kNeededRmemMax)
        GTEST_SKIP() << "net.core.rmem_max is " << RmemMax() << ", below the " << kNeededRmemMax
                     << " bytes a socket needs to hold " << kBurst << " datagrams";
    const int keptByDefault = KeptByDefaultSocket();
    if (keptByDefault == kBurst)
        GTEST_SKIP() << "the default receive buffer holds the whole burst already";

    std::mutex mutex;
    std::vector<int> got;
    CRcvProcessor rcv([&](const CRcvProcessor::Endpoint&, uint16_t, const uint8_t* data, size_t n) {
        int seq = -1;
        if (n == 274)
            std::memcpy(&seq, data, sizeof seq);
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(seq);
    });
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        const uint16_t candidate = freeUdpPort();
        if (rcv.init(candidate))
            port = candidate;
    }
    ASSERT_NE(port, 0);
    rcv.Start();
    rcv.Stop();  // armed, and the thread is gone: the socket alone holds what comes
    SendBurst(port);
    rcv.Start();
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    };
    ASSERT_TRUE(kel::test::waitFor([&] { return count() >= static_cast<size_t>(kBurst); }, 10s))
        << count() << " of " << kBurst << " (a default socket kept " << keptByDefault << ")";
    std::this_thread::sleep_for(50ms);  // nothing more may come
    rcv.Stop();
    ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
    for (int seq = 0; seq < kBurst; ++seq)
        ASSERT_EQ(got[seq], seq);
}

}  // namespace
}  // namespace farstation_test
