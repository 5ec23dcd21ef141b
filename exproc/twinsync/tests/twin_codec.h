// What the replication tests share of the twin: its codec (tests/peers/twin_peer.py in "rt"
// mode, one process for the whole run: a JSON description in, the datagram's hex out; a hex
// datagram in, its fields out) and its data socket on the loopback.
#pragma once

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace twinsync::test {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const std::vector<float>& v)
{
    return ToHex(reinterpret_cast<const uint8_t*>(v.data()), 4 * v.size());
}

// One line to the codec, its answer.
inline std::string Ask(const std::string& line)
{
    static kel::test::LiveProcess peer({"python3", std::string(KEL_SOURCE_DIR) + "/tests/peers/twin_peer.py", "rt"});
    EXPECT_TRUE(peer.write(line + "\n"));
    std::optional<std::string> answer = peer.readLine(std::chrono::seconds(30));
    EXPECT_TRUE(answer.has_value()) << peer.err();
    return answer.value_or("");
}

// The twin's datagrams for the JSON lines, one each.
inline std::vector<Bytes> Encode(const std::vector<std::string>& lines)
{
    std::vector<Bytes> out;
    for (const auto& l : lines)
        out.push_back(FromHex(Ask(l)));
    return out;
}
inline Bytes Encode(const std::string& line)
{
    return FromHex(Ask(line));
}

// The twin's reading of the datagrams.
inline std::vector<Json::Value> Decode(const std::vector<Bytes>& datagrams)
{
    std::vector<Json::Value> out;
    for (const auto& d : datagrams) {
        Json::Value v;
        std::istringstream(Ask(ToHex(d.data(), d.size()))) >> v;
        EXPECT_FALSE(v.isMember("bad")) << v["bad"].asString();
        out.push_back(v);
    }
    return out;
}

// The twin's data socket: on 127.0.0.1 with a port of its own, or at a given address and
// port; with reuse, a gateway in this process may bind the same port on every address after it.
class TwinSocket {
public:
    explicit TwinSocket(const char* ip = "127.0.0.1", uint16_t port = 0, bool reuse = false)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (reuse) {
            const int on = 1;
            setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(port);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~TwinSocket() { close(m_fd); }
    TwinSocket(const TwinSocket&) = delete;
    TwinSocket& operator=(const TwinSocket&) = delete;
    bool bound() const { return m_bound; }
    uint16_t port() const { return m_port; }
    void sendTo(uint16_t port, const Bytes& d, const char* ip = "127.0.0.1") const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &a.sin_addr);
        a.sin_port = htons(port);
        sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::optional<Bytes> receive(int ms) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return std::nullopt;
        Bytes b(4096);
        const ssize_t n = recv(m_fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    uint16_t m_port = 0;
};

}  // namespace twinsync::test
