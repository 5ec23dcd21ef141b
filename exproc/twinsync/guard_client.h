// CRedundantClient: the pair plug-in's side of the two guard daemons (pairwatch), the one on
// this machine and the one on the twin. It sends the 9-byte guard commands
// (common/pair_guard_command.h), checks through the daemon's instance lock whether the local
// daemon runs, and starts it on the fourth check in a row that finds it missing.
// The daemon is started by fork/exec of the program file in the plug-in's own folder, in a
// session of its own, with no descriptor of the gateway (its instance lock, the pair's ports)
// and with the guard port, service interface, service address, service mask and the twin's
// address as its arguments (platform/pairwatch/).
// Threads: built on the thread that reads the settings; the checks and the release request
// run on the role arbiter's thread. No lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/pair_guard_command.h"
#include "udp_client.h"

namespace twinsync {

struct GuardClientConfig {
    std::string twinIp;        // the twin's pair address ("" : no twin's client)
    uint16_t guardPort = 1816;
    std::string svrIp;
    std::string svrMask;
    std::string svrIf;
    std::string localIp;       // this machine's pair address ("" : no local client)
    std::string program;       // path of the guard daemon's program file
    std::string lockPath;      // the daemon's instance lock (GuardLockPath(), pair_guard_command.h)
};

class CRedundantClient {
public:
    // Makes the local client (to localIp : guard port) and the twin's client (to twinIp :
    // guard port), both unbound; one whose address is empty or whose init fails stays null.
    explicit CRedundantClient(GuardClientConfig config);
    virtual ~CRedundantClient();
    CRedundantClient(const CRedundantClient&) = delete;
    CRedundantClient& operator=(const CRedundantClient&) = delete;

    UDPClient* localClient() const { return m_local.get(); }
    UDPClient* twinClient() const { return m_twin.get(); }
    const GuardClientConfig& config() const { return m_config; }

    // The guard command from this machine's address, sent repeat times 10 ms apart while the
    // client has a socket: true when at least one send put all 9 bytes out; false for a null
    // client or a repeat count of 0.
    bool sendCmd(UDPClient* client, TALK_CMD cmd, unsigned char repeat);

    // The presence check. The lock held by a process: absence count to 0 and one keep-alive
    // to the local daemon. Nobody holds it: one more absence; the fourth in a row resets the
    // count and starts the daemon (the lock path the check bound is removed first). The check
    // failing: nothing more. The outcome, for the caller's log and tests.
    enum class Presence { Running, Absent, Started, StartFailed, CheckFailed };
    Presence localSureActive();
    unsigned absences() const { return m_absences; }

    // Release request to the twin's daemon: command 0 three times.
    bool releaseTwin() { return sendCmd(m_twin.get(), TALK_RELEASE, 3); }

private:
    bool startDaemon();

    GuardClientConfig m_config;
    uint32_t m_localAddress = 0;  // network byte order; 0 when localIp is no IPv4 address
    unsigned m_absences = 0;
    std::unique_ptr<UDPClient> m_local;
    std::unique_ptr<UDPClient> m_twin;
};

}  // namespace twinsync
