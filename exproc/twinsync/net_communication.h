// CNetCommunication: the UDP talk channel to the twin. One socket bound to the talk port on
// every local IPv4 address sends each frame as one datagram to the twin's address and the same
// port; the receive thread reads with a 10 ms deadline and passes on only datagrams from the
// twin's address and talk port (anything else on the port is dropped unread). A "port
// unreachable" from the twin's machine about a frame sent to its talk port is noted as a
// refusal (Refused): the twin's process is gone while its machine is up.
// The shared channel part (thread, buffer, distiller, queues) is communication.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "communication.h"
#include "udp_client.h"

namespace twinsync {

class CNetCommunication : public CCommunication {
public:
    static constexpr unsigned kReadDeadlineMs = 10;

    CNetCommunication() = default;
    ~CNetCommunication() override;

    // Stores ip, port and cycle and makes a new UDP client bound to port (a second attempt with
    // address reuse when the first fails). Failed: no client; its writes give 0 and the thread
    // reads nothing. The caller reports Shared (108) and Failed (110).
    UdpBind Initialize(const std::string& ip, int port, unsigned cycle);
    // Sets the active flag and (re)starts the receive thread; 1.
    int Start() override;
    // One receive (10 ms deadline) handed to Received when it came from the twin's talk port.
    int ReadData() override;

    const std::string& TwinIp() const { return m_ip; }
    uint32_t Port() const { return m_port; }
    bool HasClient() const;

protected:
    int WriteBytes(const unsigned char* frame, unsigned n) override;

private:
    std::unique_ptr<UDPClient> m_udp;
    std::string m_ip;
    uint32_t m_port = 0;
};

}  // namespace twinsync
