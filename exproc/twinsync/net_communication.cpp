// The UDP talk channel (net_communication.h).
#include "net_communication.h"

#include "common/module_frame.h"

namespace twinsync {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

CNetCommunication::~CNetCommunication()
{
    Stop();
}

UdpBind CNetCommunication::Initialize(const std::string& ip, int port, unsigned cycle)
{
    Lock lock(ChannelLock());
    m_ip = ip;
    // The port is cut to its low 16 bits, so 67364 (65536 + 1828) becomes 1828.
    m_port = static_cast<uint32_t>(port) & 0xFFFF;
    m_cycle = cycle;
    m_udp = std::make_unique<UDPClient>();
    const UdpBind outcome = InitWithReuseRetry(*m_udp, ip, static_cast<uint16_t>(m_port));
    // On Failed the client is dropped, so HasClient is false, writes give 0 and ReadData returns
    // 0. Otherwise refusals are watched so that ReadData can note them.
    if (outcome == UdpBind::Failed)
        m_udp.reset();
    else
        m_udp->watchRefusals();
    return outcome;
}

int CNetCommunication::Start()
{
    m_active = 1;
    // Stop comes after the flag is set and before StartThread, so a repeated Start restarts the
    // receive thread.
    Stop();
    StartThread();
    return 1;
}

bool CNetCommunication::HasClient() const
{
    Lock lock(ChannelLock());
    return m_udp != nullptr;
}

int CNetCommunication::WriteBytes(const unsigned char* frame, unsigned n)
{
    // A missing client, left by a failed Initialize, counts as a failed write.
    if (m_udp == nullptr)
        return 0;
    const int sent = m_udp->send(frame, n);
    // A short send counts as a failure, the same as an error. A negative count is logged as 0.
    if (sent != static_cast<int>(n)) {
        log_warn("send failed, only %d bytes of total %d bytes are sent", sent < 0 ? 0 : sent, static_cast<int>(n));
        return 0;
    }
    return 1;
}

int CNetCommunication::ReadData()
{
    unsigned char buf[kBufferSize];
    UdpPeer from;
    int n = 0;
    {
        Lock lock(ChannelLock());
        if (m_udp == nullptr)
            return 0;
        // The channel lock stays held for up to the 10 ms deadline of this receive.
        n = m_udp->receive(buf, sizeof buf, kReadDeadlineMs, &from);
        // A refusal is noted before the empty-read return, so a read that brings no data still
        // records it.
        if (n == UDPClient::kRefused)
            NoteRefused();
        if (n <= 0)
            return 0;
        // Only the twin's talk socket may speak here: a frame from anyone else would let any
        // host on the network claim or hand over the role.
        if (from.address != m_udp->remote().address || from.port != m_port)
            return n;
        Received(buf, static_cast<unsigned>(n));
    }
    return n;
}

}  // namespace twinsync
