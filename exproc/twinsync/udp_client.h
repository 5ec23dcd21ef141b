// UDPClient: one IPv4 UDP socket with a remote endpoint, a blocking send and a receive with a
// deadline that also reports who sent the datagram. The guard client (guard_client.h) sends
// its commands through it; the talk channel and the replication use it for both directions.
// The socket is close-on-exec and non-blocking underneath; the deadline is a poll.
// One object belongs to one thread at a time (no lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace twinsync {

// An IPv4 endpoint: address in network byte order, port in host order.
struct UdpPeer {
    uint32_t address = 0;
    uint16_t port = 0;
    // The address as dotted text.
    std::string addressText() const;
};

class UDPClient {
public:
    // receive(): the remote machine reported that nothing listens at the remote port.
    static constexpr int kRefused = -2;

    UDPClient() = default;
    // Shuts the socket down in both directions and closes it.
    virtual ~UDPClient();
    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    // Closes a socket opened earlier; resolves host and port as an IPv4 UDP endpoint (only
    // address families configured on this machine; the first result), or else reads host as a
    // numeric IPv4 address and port as a decimal number; opens the socket. With localPort 0 it
    // stays unbound and the result is true. Otherwise, after a 10 ms pause, SO_REUSEADDR is
    // set when reuse is true and the socket is bound to localPort on every local IPv4 address;
    // a bind failure closes the socket and gives false. False also for an endpoint that cannot
    // be read or a socket that cannot be opened.
    bool init(const std::string& host, const std::string& port, uint16_t localPort, bool reuse);
    bool isOpen() const { return m_fd >= 0; }
    // Asks the system for the ICMP errors of what this socket sends (IP_RECVERR); receive then
    // reports kRefused for a "port unreachable" sent by the remote machine about a datagram to
    // the remote endpoint. Other errors are read and dropped. False without a socket.
    bool watchRefusals();
    const UdpPeer& remote() const { return m_remote; }

    // One datagram to the remote endpoint, waiting while the socket cannot take it: the bytes
    // sent, or -1 (no socket, or an error).
    int send(const void* data, size_t n);
    // One datagram of at most size bytes from any sender, waiting at most timeoutMs: its length
    // (sender filled when not null), 0 when the deadline passed first, -1 without a socket or
    // on an error, kRefused as watchRefusals says. A datagram longer than size is cut.
    int receive(void* buffer, size_t size, unsigned timeoutMs, UdpPeer* sender = nullptr);

private:
    void closeSocket();
    // Reads the socket's error queue empty: true when it held the remote's refusal.
    bool takeRefusal();

    int m_fd = -1;
    bool m_watch = false;
    UdpPeer m_remote;
};

// How a socket of the pair came to its local port.
enum class UdpBind {
    Bound,   // bound at the first attempt
    Shared,  // the first attempt failed, the second with SO_REUSEADDR took the port
    Failed,  // neither; the client has no socket
};

// init(host, port, port, false), then once more with address reuse when that failed: the
// pair's talk and data sockets bind the same port number they send to.
UdpBind InitWithReuseRetry(UDPClient& client, const std::string& host, uint16_t port);

}  // namespace twinsync
