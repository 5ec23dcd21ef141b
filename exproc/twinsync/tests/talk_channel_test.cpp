// The talk frame and the talk channels: the frame's bytes against hand-made vectors, the
// distiller over a table of deliveries (noise, split frames, two frames at once, bad CRCs,
// overflow), the answer queue's limit, the serial line parameters, and the UDP channel on
// loopback: its port shared (108) or taken (110), only the twin's talk socket heard, and a
// closed remote port reported as a refusal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "arbiter_fixture.h"
#include "communication.h"
#include "net_communication.h"
#include "parall_cmd.h"
#include "serial_communication.h"
#include "testsupport.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using test::ReadTalkFrame;
using test::TalkFrame;

std::string Hex(const std::string& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Packed(const CParallCmd& cmd)
{
    unsigned char buf[16];
    EXPECT_EQ(ComposePackage(&cmd, buf, sizeof buf), 14u);
    return std::string(reinterpret_cast<char*>(buf), 14);
}

CParallCmd WithSequence(uint16_t seq)
{
    const unsigned char six[6] = {0, 0, static_cast<unsigned char>(seq & 0xFF), static_cast<unsigned char>(seq >> 8), 0, 0};
    return CParallCmd(six);
}

TEST(TalkFrame, BytesOfAQueryItsAnswerAndARefusal)
{
    CParallCmd query = WithSequence(5);
    query.ComposeAck(RS_STANDBY, 112);
    EXPECT_EQ(Hex(Packed(query)), "eb 90 eb 90 eb 90 01 02 05 00 70 00 a5 7f");

    CParallCmd answer = query;
    answer.ComposeAnswer(0, RS_RUNNING, 112);
    EXPECT_EQ(Hex(Packed(answer)), "eb 90 eb 90 eb 90 01 81 05 00 70 00 e0 a1");
    EXPECT_TRUE(answer.BeAnswer(&query));

    CParallCmd claim = WithSequence(7);
    claim.ComposeRunning(RS_STANDBY, 112);
    claim.ComposeAnswer(1, RS_RUNNING, 108);
    EXPECT_EQ(Hex(Packed(claim)), "eb 90 eb 90 eb 90 02 c1 07 00 6c 00 e8 25");
    EXPECT_TRUE(claim.BeNegative());

    // The tests' own frame writer agrees, so the scripted twins speak the same bytes.
    EXPECT_EQ(TalkFrame(0xC102, 7, 108), Packed(claim));
    // Commands made here take consecutive numbers; a buffer of exactly 14 bytes is refused.
    CParallCmd a, b;
    EXPECT_EQ(static_cast<uint16_t>(b.Sequence() - a.Sequence()), 1);
    unsigned char fourteen[14];
    EXPECT_EQ(ComposePackage(&a, fourteen, sizeof fourteen), 0u);
    EXPECT_EQ(ComposePackage(nullptr, fourteen, 16), 0u);
}

// A channel with no device: frames go nowhere, received bytes are handed in by the test.
class BareChannel : public CCommunication {
public:
    int Start() override { return 1; }
    int ReadData() override { return 0; }
    void Deliver(const std::string& bytes)
    {
        Received(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    }

protected:
    int WriteBytes(const unsigned char*, unsigned) override { return 1; }
};

TEST(TalkFrame, DistillerTable)
{
    const std::string query = TalkFrame(0x0201, 11, 112);
    const std::string other = TalkFrame(0x0203, 12, 112);
    std::string badCrc = query;
    badCrc[13] = static_cast<char>(badCrc[13] ^ 0x01);
    const struct {
        const char* name;
        std::vector<std::string> deliveries;
        size_t requests;
        unsigned buffered;
    } cases[] = {
        {"one frame", {query}, 1, 0},
        {"noise first", {std::string("\x01\xEB\x90\xEB\x22", 5) + query}, 1, 0},
        {"10 then 4 bytes", {query.substr(0, 10), query.substr(10)}, 1, 0},
        {"two frames at once: the second is lost", {query + other}, 1, 13},
        {"bad CRC", {badCrc}, 0, 0},
        {"a frame whose tail has not come", {std::string(10, '\x55') + query.substr(0, 8)}, 0, 0},
        {"two sync pairs then something else", {std::string("\xEB\x90\xEB\x90\x00", 5) + std::string(9, '\x01')}, 0, 0},
        // 10 bytes held; 246 more would reach 256 and are dropped; the tail completes the frame.
        {"overflow", {query.substr(0, 10), std::string(246, '\x07'), query.substr(10)}, 1, 0},
        {"fewer than 14 bytes wait", {std::string(13, '\x07')}, 0, 13},
    };
    for (const auto& c : cases) {
        BareChannel channel;
        for (const std::string& d : c.deliveries)
            channel.Deliver(d);
        EXPECT_EQ(channel.Requests(), c.requests) << c.name;
        EXPECT_EQ(channel.Answers(), 0u) << c.name;
        EXPECT_EQ(channel.Buffered(), c.buffered) << c.name;
    }
    // What was queued is the frame's command.
    BareChannel channel;
    channel.Deliver(std::string(3, '\x00') + other);
    std::unique_ptr<CParallCmd> got = channel.RemoveRequireCmd();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Word(), 0x0203);
    EXPECT_EQ(got->Sequence(), 12);
    EXPECT_TRUE(got->BeStandBy());
}

TEST(TalkFrame, AnswerQueueKeepsTheLatestSixteenAndMatchesBySequence)
{
    BareChannel channel;
    for (uint16_t seq = 100; seq < 117; ++seq)
        channel.Deliver(TalkFrame(0x8101, seq, 112));
    EXPECT_EQ(channel.Answers(), 16u);
    CParallCmd first = WithSequence(100);
    first.ComposeAck(RS_STANDBY, 112);
    EXPECT_EQ(channel.WaitAnswer(&first), 0);  // pushed out by the 17th
    CParallCmd second = WithSequence(101);
    second.ComposeAck(RS_STANDBY, 112);
    EXPECT_EQ(channel.WaitAnswer(&second), 1);
    EXPECT_EQ(second.Word(), 0x8101);
    EXPECT_EQ(second.GetRunningState(), RS_RUNNING);
    EXPECT_EQ(channel.Answers(), 15u);
    // Another code under the same sequence is not the answer.
    CParallCmd claim = WithSequence(102);
    claim.ComposeRunning(RS_STANDBY, 112);
    EXPECT_EQ(channel.WaitAnswer(&claim), 0);

    // Requests: claims are taken out by kind, oldest first.
    channel.Deliver(TalkFrame(0x0201, 1, 112));
    channel.Deliver(TalkFrame(0x0203, 2, 112));
    channel.Deliver(TalkFrame(0x0202, 3, 112));
    channel.Deliver(TalkFrame(0x0202, 4, 112));
    EXPECT_EQ(channel.RemoveRunningClaim()->Sequence(), 3);
    EXPECT_EQ(channel.RemoveStandByClaim()->Sequence(), 2);
    EXPECT_EQ(channel.RemoveStandByClaim(), nullptr);
    EXPECT_EQ(channel.RemoveRequireCmd()->Sequence(), 1);
    EXPECT_EQ(channel.RemoveRequireCmd()->Sequence(), 4);
    EXPECT_EQ(channel.RemoveRequireCmd(), nullptr);
}

TEST(SerialTalk, LineParameters)
{
    const struct {
        const char* param;
        int result;
        uint32_t baud, data, stop, parity;
    } cases[] = {
        {"9600/8/1/even", 1, 9600, 8, 1, 2},
        {"9600/8/1", 0, 4800, 7, 2, 1},  // refused: the earlier values stay
        {"115200/9/3/x", 1, 115200, 8, 2, 1},  // stop bits and parity stay
        {"19200/5/1.5/E", 1, 19200, 5, 3, 2},
        {"2400/6/2/", 0, 4800, 7, 2, 1},  // an empty last piece does not count: three pieces
        {"1200/7/1/SPA", 1, 1200, 7, 1, 4},
        {"1200/7/1/oddity", 1, 1200, 7, 1, 1},  // longer than any name: kept
        {"9600/8/1/even/", 1, 9600, 8, 1, 2},  // an empty last piece does not count
        {"9600//1/mark", 1, 9600, 8, 1, 3},
    };
    for (const auto& c : cases) {
        CSerialCommunication serial;
        ASSERT_EQ(serial.Initialize("/dev/null", "4800/7/2/odd", 250), 1);
        EXPECT_EQ(serial.Initialize("/dev/ttyX", c.param, 300), c.result) << c.param;
        EXPECT_EQ(serial.PortName(), "/dev/ttyX") << c.param;
        EXPECT_EQ(serial.Baud(), c.baud) << c.param;
        EXPECT_EQ(serial.DataBits(), c.data) << c.param;
        EXPECT_EQ(serial.StopBits(), c.stop) << c.param;
        EXPECT_EQ(serial.Parity(), c.parity) << c.param;
    }
    // A port that does not open: Start fails and no thread runs.
    CSerialCommunication missing;
    ASSERT_EQ(missing.Initialize("/nonexistent/tty", "9600/8/1/no", 100), 1);
    EXPECT_EQ(missing.Start(), 0);
    EXPECT_EQ(missing.Active(), 0u);
    CParallCmd cmd;
    EXPECT_EQ(missing.WriteFrame(&cmd), 0);
}

// A UDP socket of the test bound to address:port, with address reuse when asked.
class TestSocket {
public:
    TestSocket(const std::string& address, uint16_t port, bool reuse)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (reuse)
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        timeval tv{2, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~TestSocket() { close(m_fd); }
    bool bound() const { return m_bound; }
    int fd() const { return m_fd; }
    void sendTo(const std::string& address, uint16_t port, const std::string& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::string receive()
    {
        char buf[512];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

// The "port unreachable" of the remote machine, read from the socket's error queue: reported
// for a closed remote port when watched, never for an open one, and not at all unwatched (the
// data and guard sockets).
TEST(NetTalk, AClosedRemotePortIsReportedAsRefusedWhenWatched)
{
    TestSocket open("127.0.0.1", 0, false);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(open.fd(), reinterpret_cast<sockaddr*>(&at), &len), 0);
    const uint16_t openPort = ntohs(at.sin_port);
    const uint16_t closedPort = kel::test::freeUdpPort();
    const struct {
        uint16_t port;
        bool watch;
        int result;
    } cases[] = {
        {closedPort, true, UDPClient::kRefused},
        {openPort, true, 0},
        {closedPort, false, 0},
    };
    for (const auto& c : cases) {
        UDPClient client;
        ASSERT_TRUE(client.init("127.0.0.1", std::to_string(c.port), 0, false));
        if (c.watch) {
            ASSERT_TRUE(client.watchRefusals());
        }
        ASSERT_EQ(client.send("x", 1), 1);
        char buf[16];
        // Refused: as soon as the error arrives; otherwise the deadline passes.
        EXPECT_EQ(client.receive(buf, sizeof buf, 500), c.result) << c.port << " watched " << c.watch;
        // A second send is not failed by the error of the first.
        EXPECT_EQ(client.send("y", 1), 1);
    }
    EXPECT_EQ(open.receive(), "x");
}

TEST(NetTalk, SharedPortGives108AndOnlyTheTwinsTalkSocketIsHeard)
{
    const uint16_t port = kel::test::freeUdpPort();
    // The twin's socket on 127.0.0.2 shares the port with the channel's (both with reuse, as
    // Linux wants for a second bind).
    TestSocket twin("127.0.0.2", port, true);
    ASSERT_TRUE(twin.bound());
    test::RecordingHost host;
    auto time = std::make_shared<test::FakeTime>();
    CRunningStandBy arbiter(host, 1, 1, 1, time);
    EXPECT_EQ(arbiter.Initialize("127.0.0.2", port, "", "", 100, 4, PARALL_NONE), 1);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], "绑定侦听端口" + std::to_string(port) + "失败，尝试共享端口成功，请确认端口未重复分配");
    EXPECT_TRUE(host.errors.empty());

    auto* channel = static_cast<CNetCommunication*>(arbiter.NetChannel());
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->Start(), 1);
    CParallCmd query;
    query.ComposeAck(RS_STANDBY, 112);
    ASSERT_EQ(channel->WriteFrame(&query), 1);
    std::optional<test::TalkFields> sent = ReadTalkFrame(twin.receive());
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->seq, query.Sequence());

    // From other senders: another address, the twin's address from another port, nothing but
    // noise and a bad CRC from the twin itself. None changes anything.
    TestSocket stranger("127.0.0.3", 0, false);
    TestSocket twinOtherPort("127.0.0.2", 0, false);
    const std::string claim = TalkFrame(0x0102, 9, 112);
    stranger.sendTo("127.0.0.1", port, claim);
    twinOtherPort.sendTo("127.0.0.1", port, claim);
    std::string bad = claim;
    bad[12] = static_cast<char>(bad[12] ^ 0x40);
    twin.sendTo("127.0.0.1", port, bad);
    twin.sendTo("127.0.0.1", port, std::string(40, '\xEB'));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(channel->Requests(), 0u);
    EXPECT_EQ(channel->Answers(), 0u);
    // The twin's own claim is heard.
    twin.sendTo("127.0.0.1", port, claim);
    EXPECT_TRUE(kel::test::waitFor([&] { return channel->Requests() == 1; }, 2s));
    EXPECT_EQ(channel->Stop(), 1);
}

TEST(NetTalk, TakenPortGives110AndTheChannelStaysMute)
{
    const uint16_t port = kel::test::freeUdpPort();
    TestSocket holder("0.0.0.0", port, false);
    ASSERT_TRUE(holder.bound());
    test::RecordingHost host;
    CRunningStandBy arbiter(host, 1, 1, 1, std::make_shared<test::FakeTime>());
    EXPECT_EQ(arbiter.Initialize("127.0.0.2", port, "", "", 100, 4, PARALL_NONE), 0);
    EXPECT_EQ(host.errors, std::vector<std::string>{"绑定侦听端口" + std::to_string(port) + "失败，请分配不重复的端口"});
    auto* channel = static_cast<CNetCommunication*>(arbiter.NetChannel());
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(channel->HasClient());
    CParallCmd query;
    EXPECT_EQ(channel->WriteFrame(&query), 0);
    EXPECT_EQ(channel->ReadData(), 0);
}

}  // namespace
}  // namespace twinsync
