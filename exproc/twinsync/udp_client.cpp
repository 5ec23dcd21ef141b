// UDPClient (udp_client.h): name resolution with the numeric fallback, the bind with its pause,
// the send and deadline receive over poll, and the remote's refusals from the error queue.
#include "udp_client.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace twinsync {

namespace {

// host and port as an IPv4 endpoint: the resolver first, then a numeric reading.
bool Resolve(const std::string& host, const std::string& port, UdpPeer& out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) == 0 && result != nullptr) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
        out.address = sin->sin_addr.s_addr;
        out.port = ntohs(sin->sin_port);
        freeaddrinfo(result);
        return true;
    }
    if (result != nullptr)
        freeaddrinfo(result);
    // A machine with only a loopback address resolves nothing with AI_ADDRCONFIG.
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long p = strtoul(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || errno != 0 || p > 65535)
        return false;
    out.address = a.s_addr;
    out.port = static_cast<uint16_t>(p);
    return true;
}

}  // namespace

std::string UdpPeer::addressText() const
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

UDPClient::~UDPClient()
{
    closeSocket();
}

void UDPClient::closeSocket()
{
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    m_watch = false;
}

bool UDPClient::init(const std::string& host, const std::string& port, uint16_t localPort, bool reuse)
{
    closeSocket();
    UdpPeer remote;
    if (!Resolve(host, port, remote))
        return false;
    m_remote = remote;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (localPort != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (reuse) {
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(localPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    return true;
}

bool UDPClient::watchRefusals()
{
    int one = 1;
    if (m_fd < 0 || setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &one, sizeof one) != 0)
        return false;
    m_watch = true;
    return true;
}

bool UDPClient::takeRefusal()
{
    bool refused = false;
    for (;;) {
        char data[64];
        char control[512];
        sockaddr_in target{};
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_name = &target;
        msg.msg_namelen = sizeof target;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(m_fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR)
                continue;
            return refused;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            const auto* e = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            const auto* from = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(e));
            // Only the remote machine itself speaks for its port, and only about a datagram
            // that went to the remote endpoint.
            if (e->ee_origin == SO_EE_ORIGIN_ICMP && e->ee_errno == ECONNREFUSED &&
                from->sin_family == AF_INET && from->sin_addr.s_addr == m_remote.address &&
                msg.msg_namelen >= sizeof target && target.sin_addr.s_addr == m_remote.address &&
                ntohs(target.sin_port) == m_remote.port)
                refused = true;
        }
    }
}

int UDPClient::send(const void* data, size_t n)
{
    if (m_fd < 0)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_remote.port);
    to.sin_addr.s_addr = m_remote.address;
    // With the errors watched, a send can fail once with the error of an earlier datagram;
    // receive reads that one from the error queue.
    bool retried = !m_watch;
    for (;;) {
        ssize_t sent = ::sendto(m_fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (retried)
                return -1;
            retried = true;
            continue;
        }
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return -1;
    }
}

int UDPClient::receive(void* buffer, size_t size, unsigned timeoutMs, UdpPeer* sender)
{
    if (m_fd < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n >= 0) {
            if (sender != nullptr) {
                sender->address = from.sin_addr.s_addr;
                sender->port = ntohs(from.sin_port);
            }
            return static_cast<int>(n);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // A watched socket reports an ICMP error of an earlier send here once; the error
            // queue says what it was.
            if (!m_watch)
                return -1;
            if (takeRefusal())
                return kRefused;
        } else if (m_watch && takeRefusal()) {
            return kRefused;
        }
        // Rounded up, so the wait never ends before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return -1;
    }
}

UdpBind InitWithReuseRetry(UDPClient& client, const std::string& host, uint16_t port)
{
    const std::string portText = std::to_string(port);
    if (client.init(host, portText, port, false))
        return UdpBind::Bound;
    if (client.init(host, portText, port, true))
        return UdpBind::Shared;
    return UdpBind::Failed;
}

}  // namespace twinsync
