// WireLink against real TCP peers on the loopback: plain POSIX sockets written here, so the
// peer side shares no code with the library. Time-outs are short (100-300 ms); elapsed time
// is only checked from below, to show that a call waited rather than failed at once.
#include "wire_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using boost::posix_time::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// A listening socket on the loopback with the port chosen by the kernel.
class Peer {
public:
    explicit Peer(int backlog = 8, bool v6 = false) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ok_ = ok_ && ::listen(fd_, backlog) == 0;
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~Peer() {
        for (int c : conns_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }
    std::string host() const { return v6_ ? "::1" : "127.0.0.1"; }
    void stopListening() {
        ::close(fd_);
        fd_ = -1;
    }
    // Accepts one connection; rcvbuf > 0 shrinks its receive buffer before any data flows.
    int accept(int rcvbuf = 0) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0 && rcvbuf > 0) ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        conns_.push_back(c);
        return c;
    }
    static void send(int c, const std::string& s) { ASSERT_EQ(::send(c, s.data(), s.size(), 0), (ssize_t)s.size()); }
    static std::string recv(int c, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(c, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += r;
        }
        out.resize(got);
        return out;
    }
    void closeConn(int c) {
        ::close(c);
        std::erase(conns_, c);
    }

private:
    int fd_ = -1;
    bool v6_;
    bool ok_ = false;
    unsigned short port_ = 0;
    std::vector<int> conns_;
};

size_t writeText(WireLink& link, const std::string& s) {
    return link.write(reinterpret_cast<const unsigned char*>(s.data()), s.size(), milliseconds(500));
}

std::string readText(WireLink& link, size_t max, int ms) {
    std::vector<unsigned char> buf(max);
    size_t n = link.read(buf.data(), buf.size(), milliseconds(ms));
    return std::string(buf.begin(), buf.begin() + n);
}

long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

TEST(WireLink, RefusesAnythingButANumericAddress) {
    Peer peer;
    ASSERT_TRUE(peer.ok());
    for (const char* host : {"localhost", "", "127.0.0", "300.1.1.1", "127.0.0.1 ", "::1::2",
                             "[::1]", "127.0.0.1:80"}) {
        WireLink link;
        EXPECT_FALSE(link.connect(host, peer.port(), milliseconds(300))) << '"' << host << '"';
        EXPECT_FALSE(link.isOpen());
    }
}

TEST(WireLink, CallsOnALinkThatNeverConnectedDoNothing) {
    WireLink link;
    unsigned char buf[8] = {};
    EXPECT_EQ(link.read(buf, sizeof buf, milliseconds(50)), 0u);
    EXPECT_EQ(link.write(buf, sizeof buf, milliseconds(50)), 0u);
    EXPECT_FALSE(link.purgeReadBuf());
    EXPECT_FALSE(link.isOpen());
}

TEST(WireLink, ExchangesBytesOverIPv4AndIPv6) {
    for (bool v6 : {false, true}) {
        Peer peer(8, v6);
        if (!peer.ok()) {
            ADD_FAILURE() << "no loopback listener, v6=" << v6;
            continue;
        }
        WireLink link;
        ASSERT_TRUE(link.connect(peer.host(), peer.port(), milliseconds(1000)));
        EXPECT_TRUE(link.isOpen());
        int c = peer.accept();
        EXPECT_EQ(writeText(link, "ping"), 4u);
        EXPECT_EQ(Peer::recv(c, 4), "ping");
        Peer::send(c, "pong!");
        EXPECT_EQ(readText(link, 64, 1000), "pong!");
        // A read takes at most the buffer's length and leaves the rest for the next one.
        Peer::send(c, "abcdef");
        EXPECT_EQ(readText(link, 4, 1000), "abcd");
        EXPECT_EQ(readText(link, 4, 1000), "ef");
    }
}

TEST(WireLink, ConnectOnAnOpenLinkIsRefusedAndKeepsTheConnection) {
    Peer peer;
    WireLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    int c = peer.accept();
    EXPECT_FALSE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(writeText(link, "x"), 1u);
    EXPECT_EQ(Peer::recv(c, 1), "x");
}

TEST(WireLink, RefusedConnectLeavesTheLinkClosedAndReusable) {
    Peer gone;
    unsigned short deadPort = gone.port();
    gone.stopListening();
    Peer alive;
    WireLink link;
    EXPECT_FALSE(link.connect("127.0.0.1", deadPort, milliseconds(1000)));
    EXPECT_FALSE(link.isOpen());
    // The same object connects at once to another endpoint.
    EXPECT_TRUE(link.connect("127.0.0.1", alive.port(), milliseconds(1000)));
    EXPECT_TRUE(link.isOpen());
}

TEST(WireLink, ConnectTimesOutWhenThePeerNeverAnswers) {
    // With a backlog of 0 the kernel queues one connection and then drops further SYNs, so
    // the next connect gets no answer at all.
    Peer peer(0);
    WireLink first;
    ASSERT_TRUE(first.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    WireLink link;
    auto start = Clock::now();
    EXPECT_FALSE(link.connect("127.0.0.1", peer.port(), milliseconds(200)));
    EXPECT_GE(elapsedMs(start), 190);
    EXPECT_FALSE(link.isOpen());
    // Once the queue has room, a second attempt on the same object succeeds.
    peer.accept();
    EXPECT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(2000)));
}

TEST(WireLink, ReadTimeOutKeepsTheLinkOpen) {
    Peer peer;
    WireLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    int c = peer.accept();
    auto start = Clock::now();
    EXPECT_EQ(readText(link, 16, 100), "");
    EXPECT_GE(elapsedMs(start), 95);
    EXPECT_TRUE(link.isOpen());
    // Several polls in a row, then data: nothing of the earlier time-outs is left over.
    EXPECT_EQ(readText(link, 16, 20), "");
    EXPECT_EQ(readText(link, 16, 20), "");
    Peer::send(c, "late");
    EXPECT_EQ(readText(link, 16, 1000), "late");
}

TEST(WireLink, PeerClosingEndsTheLinkAndConnectWorksAgain) {
    Peer peer;
    WireLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    int c = peer.accept();
    Peer::send(c, "bye");
    peer.closeConn(c);
    EXPECT_EQ(readText(link, 16, 1000), "bye");  // data before the end is still delivered
    EXPECT_EQ(readText(link, 16, 1000), "");
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
}

TEST(WireLink, WriteToAPeerThatNeverReadsTimesOutAndCloses) {
    Peer peer;
    WireLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    peer.accept(4096);
    std::vector<unsigned char> chunk(1 << 20, 'z');
    size_t total = 0;
    size_t last = 1;
    int calls = 0;
    // Early writes return at once with what fitted; once both socket buffers are full the
    // next write waits out its time-out, gives 0 and closes the link.
    while (last != 0 && calls++ < 200) {
        last = link.write(chunk.data(), chunk.size(), milliseconds(200));
        total += last;
    }
    EXPECT_EQ(last, 0u);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 200u * chunk.size());
    EXPECT_FALSE(link.isOpen());
}

TEST(WireLink, PurgeDropsWaitingInputAndSeesTheEndOfStream) {
    Peer peer;
    WireLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", peer.port(), milliseconds(1000)));
    int c = peer.accept();
    EXPECT_TRUE(link.purgeReadBuf());  // nothing waiting
    Peer::send(c, std::string(3000, 'q'));
    // Let all 3000 bytes arrive before purging, then check that none is left.
    EXPECT_EQ(readText(link, 1, 1000), "q");
    usleep(50 * 1000);
    EXPECT_TRUE(link.purgeReadBuf());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(readText(link, 16, 100), "");
    EXPECT_TRUE(link.isOpen());
    // Reads after a purge still block and time out normally.
    Peer::send(c, "next");
    EXPECT_EQ(readText(link, 16, 1000), "next");

    peer.closeConn(c);
    usleep(50 * 1000);
    EXPECT_FALSE(link.purgeReadBuf());
    EXPECT_FALSE(link.isOpen());
}
