// CRedundantClient (guard_client.h): the clients, the command sends, the presence check over
// the daemon's instance lock and the daemon's start.
#include "guard_client.h"

#include <arpa/inet.h>

#include <utility>
#include <vector>

#include "common/detached_command.h"
#include "common/module_frame.h"
#include "daemon/single_process.h"
#include "pair_text.h"

namespace twinsync {

namespace {

// Null for an empty address or a failed init; the port is handed over as a decimal string.
std::unique_ptr<UDPClient> MakeClient(const std::string& address, uint16_t port)
{
    if (address.empty())
        return nullptr;
    auto client = std::make_unique<UDPClient>();
    if (!client->init(address, std::to_string(port), 0, false))
        return nullptr;
    return client;
}

}  // namespace

CRedundantClient::CRedundantClient(GuardClientConfig config) : m_config(std::move(config))
{
    // inet_pton gives the address in network byte order. A localIp that is no IPv4 address leaves
    // 0, yet the local client is still made from the string.
    in_addr a{};
    if (inet_pton(AF_INET, m_config.localIp.c_str(), &a) == 1)
        m_localAddress = a.s_addr;
    m_local = MakeClient(m_config.localIp, m_config.guardPort);
    m_twin = MakeClient(m_config.twinIp, m_config.guardPort);
}

CRedundantClient::~CRedundantClient() = default;

bool CRedundantClient::sendCmd(UDPClient* client, TALK_CMD cmd, unsigned char repeat)
{
    if (client == nullptr || repeat == 0)
        return false;
    const GuardCommand datagram = BuildGuardCommand(m_localAddress, cmd);
    bool sent = false;
    // The loop ends early once the client has no socket. The 10 ms pause comes only between sends,
    // and sent becomes true after any full 9-byte send.
    for (unsigned i = 0; i < repeat && client->isOpen(); ++i) {
        if (i > 0)
            Sleep(10);
        sent = client->send(datagram.data(), datagram.size()) == static_cast<int>(datagram.size()) || sent;
    }
    return sent;
}

CRedundantClient::Presence CRedundantClient::localSureActive()
{
    int held;
    {
        // Closed at scope end; a path it bound is removed there, before any start, so the
        // daemon can bind it.
        SingleProcess probe(m_config.lockPath);
        held = probe.detect();
    }
    // detect gives 1 when a process holds the lock, 0 when nobody does, and anything else when the
    // check itself failed.
    if (held == 1) {
        m_absences = 0;
        // The keep-alive's result is not looked at; presence rests on the lock alone.
        sendCmd(m_local.get(), TALK_KEEPALIVE, 1);
        return Presence::Running;
    }
    if (held != 0)
        return Presence::CheckFailed;
    // Four checks in a row that find no holder give Absent, Absent, Absent, then Started or
    // StartFailed.
    if (++m_absences <= 3)
        return Presence::Absent;
    m_absences = 0;
    return startDaemon() ? Presence::Started : Presence::StartFailed;
}

bool CRedundantClient::startDaemon()
{
    // The argument order is program, guard port, service interface, service address, service mask,
    // twin address.
    const std::vector<std::string> argv = {m_config.program, std::to_string(m_config.guardPort), m_config.svrIf,
                                           m_config.svrIp, m_config.svrMask, m_config.twinIp};
    std::string why;
    if (RunDetached(argv, &why))
        return true;
    // The count was already reset, so after a failed start the next attempt comes after four more
    // absent checks.
    log_error("%s not started: %s", m_config.program.c_str(), why.c_str());
    return false;
}

}  // namespace twinsync
