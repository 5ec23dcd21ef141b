// The TCP peer, the recording hook and the modem in pieces of the link layer's tests
// (link_test_kit.h).
#include "link_test_kit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace linkprobe_test {

// Binding port 0 lets the system choose a free port, which getsockname reads back. A socket, bind
// or getsockname failure throws runtime_error.
TcpPeer::TcpPeer(bool listening)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("TcpPeer: cannot bind 127.0.0.1");
    m_port = ntohs(addr.sin_port);
    if (listening)
        Listen();
}

// The accepted connection is closed before the listening socket.
TcpPeer::~TcpPeer()
{
    CloseConnection();
    StopListening();
}

std::string TcpPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void TcpPeer::Listen()
{
    // Backlog of 8. After StopListening the descriptor is -1, so listen fails and this throws.
    if (::listen(m_listen, 8) != 0)
        throw std::runtime_error("TcpPeer: cannot listen");
}

void TcpPeer::StopListening()
{
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

bool TcpPeer::Accept(std::chrono::milliseconds timeout)
{
    // A connection still open from an earlier Accept is dropped first.
    CloseConnection();
    pollfd p{m_listen, POLLIN, 0};
    // A timeout or a poll error both return false without calling accept4.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

void TcpPeer::Send(const std::string& bytes)
{
    // MSG_NOSIGNAL turns a send on a closed connection into an error instead of SIGPIPE. A short
    // write throws just like a failed one.
    if (::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("TcpPeer: send failed");
}

// Each read takes up to 4096 bytes, so the result can exceed count.
std::string TcpPeer::Receive(size_t count, std::chrono::milliseconds timeout)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        // Rounding up keeps the loop waiting when, say, 0.4 ms remain; truncation would give 0 and
        // stop it early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_conn, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        ssize_t r = ::recv(m_conn, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// Polls in 50 ms steps until the deadline and discards any data read. A read of 0 or a hard error
// counts as a close; EINTR and EAGAIN do not.
bool TcpPeer::SeesClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_conn, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        ssize_t r = ::recv(m_conn, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
    return false;
}

void TcpPeer::CloseConnection()
{
    if (m_conn >= 0)
        ::close(m_conn);
    // Resetting to -1 makes repeated calls, and the destructor after a call, do nothing.
    m_conn = -1;
}

// Returns a format text with one %s for each of the three link message ids, and an empty string
// for any other id.
std::string RecordingHook::LinkText(int id) const
{
    switch (id) {
    case linklayer::kMsgLinkFailed:
        return "%s建立通讯链路失败";
    case linklayer::kMsgLinkRestored:
        return "%s建立通讯链路成功";
    case linklayer::kMsgLinkFault:
        return "%s通讯链路异常";
    default:
        return std::string();
    }
}

// Counts lines, not occurrences: a line holding part twice adds 1.
size_t RecordingHook::DebugCount(const std::string& part) const
{
    size_t n = 0;
    for (const std::string& line : debugLines)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

std::string ReadReplyInPieces(linklayer::CCommunication& link,
                              const std::function<void(const std::string&)>& send,
                              const std::vector<std::string>& pieces)
{
    // The 100 ms delay lets ReadBytes start waiting before the first piece arrives. The thread
    // captures send and pieces by reference, so it must finish before they go out of scope.
    std::thread modem([&] {
        std::this_thread::sleep_for(100ms);
        for (const std::string& piece : pieces) {
            send(piece);
            std::this_thread::sleep_for(3ms);
        }
    });
    unsigned char buf[256] = {};
    // ReadBytes reports how many bytes it placed in the 256-byte buffer, and that count is the
    // length of the result.
    unsigned n = link.ReadBytes(buf, sizeof buf);
    // Joining before returning keeps the captured references valid for the whole thread.
    modem.join();
    return std::string(reinterpret_cast<char*>(buf), n);
}

}  // namespace linkprobe_test
