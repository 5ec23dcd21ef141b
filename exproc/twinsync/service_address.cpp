// The floating service address on this machine: whether it is bound here, binding it (with one
// gratuitous ARP once the binding took), announcing it again with the same ARP (a Running
// gateway whose twin yielded after both ran) and unbinding it, asking the twin's guard daemon to
// drop it, checking the local guard daemon, and whether the talk and service interfaces are up.
// The interface queries and the "ip" commands are common/net_if.h; the guard client is
// guard_client.h. Called on the role arbiter's thread (the service-interface test also on the
// machine monitor's); each call reads its own interface list.
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/net_if.h"
#include "guard_client.h"
#include "pair_text.h"
#include "twinsync_app.h"

namespace twinsync {

namespace {

constexpr size_t kArpFrameSize = 42;

// One gratuitous ARP request for ip out of ifName: broadcast, sender and target address ip,
// the hardware address of the interface that carries ip.
bool arping(const std::string& ip, const std::string& ifName)
{
    unsigned char mac[6];
    unsigned char len = sizeof mac;
    in_addr address{};
    if (!GetIPMac(ip, mac, len) || len != 6 || inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return false;
    const unsigned index = if_nametoindex(ifName.c_str());
    if (index == 0) {
        perror("if_nametoindex() failed to obtain interface index");
        return false;
    }
    unsigned char frame[kArpFrameSize] = {};
    memset(frame, 0xFF, 6);
    memcpy(frame + 6, mac, 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    frame[14] = 0x00;
    frame[15] = 0x01;
    frame[16] = 0x08;
    frame[17] = 0x00;
    frame[18] = 6;
    frame[19] = 4;
    frame[20] = 0x00;
    frame[21] = 0x01;
    memcpy(frame + 22, mac, 6);
    memcpy(frame + 28, &address.s_addr, 4);
    memcpy(frame + 38, &address.s_addr, 4);

    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        perror("socket() failed");
        return false;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = static_cast<int>(index);
    to.sll_halen = 6;
    memcpy(to.sll_addr, mac, 6);
    bool sent = sendto(fd, frame, sizeof frame, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(sizeof frame);
    if (!sent)
        perror("sendto() failed");
    close(fd);
    return sent;
}

}  // namespace

bool CTwinSyncApp::isSvrOnThis() const
{
    const PairSettings s = Settings();
    std::string bound;
    return GetIPIf(s.svrIp, bound) && (s.svrIf.empty() || bound == s.svrIf);
}

bool CTwinSyncApp::StartSvrOnThis()
{
    const PairSettings s = Settings();
    if (s.svrIp.empty())
        return true;
    std::string bound;
    const bool isBound = GetIPIf(s.svrIp, bound);
    if (isBound && (s.svrIf.empty() || bound == s.svrIf))
        return true;
    OutputDebugMsg(Format(kMsgSvrBound, s.svrIf.c_str(), s.svrIp.c_str()));
    if (isBound)
        DeleteIP(s.svrIp, s.svrMask, bound);
    // AddIP answers by the command's exit status: no ARP announces an address not bound.
    const bool added = AddIP(s.svrIp, s.svrMask, s.svrIf);
    if (added)
        arping(s.svrIp, s.svrIf);
    return added;
}

bool CTwinSyncApp::AnnounceSvrOnThis() const
{
    const PairSettings s = Settings();
    std::string bound;
    if (s.svrIp.empty() || !GetIPIf(s.svrIp, bound) || (!s.svrIf.empty() && bound != s.svrIf))
        return false;
    return arping(s.svrIp, bound);
}

void CTwinSyncApp::StopSvrOnThis()
{
    const PairSettings s = Settings();
    if (s.svrIp.empty())
        return;
    DeleteIP(s.svrIp, s.svrMask, s.svrIf);
    OutputDebugMsg(Format(kMsgSvrReleased, s.svrIf.c_str(), s.svrIp.c_str()));
}

void CTwinSyncApp::StopPairSvrByPairWatch()
{
    OutputDebugMsg(LoadString(kMsgTwinRelease));
    std::lock_guard<std::mutex> lock(m_guardLock);
    if (m_guard != nullptr && m_guard->twinClient() != nullptr)
        m_guard->releaseTwin();
}

void CTwinSyncApp::SvrRedunProcSureActive()
{
    if (Settings().svrIp.empty())
        return;
    std::lock_guard<std::mutex> lock(m_guardLock);
    if (m_guard != nullptr)
        m_guard->localSureActive();
}

bool CTwinSyncApp::DetectNetIfFault(const std::string& macText)
{
    uint8_t mac[6];
    if (!ParseMacHex12(macText, mac))
        return false;
    return !isNetIfActive(mac, 6);
}

bool CTwinSyncApp::DetectTalkNetIfFault()
{
    std::string macText;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        if (m_settings.localIp.empty())
            return false;
        if (m_settings.localMac.empty()) {
            unsigned char mac[16];
            unsigned char len = sizeof mac;
            if (GetIPMac(m_settings.localIp, mac, len))
                m_settings.localMac = GetMac(mac, len);
        }
        macText = m_settings.localMac;
    }
    return DetectNetIfFault(macText);
}

bool CTwinSyncApp::DetectSvrNetIfFault() const
{
    return DetectNetIfFault(Settings().svrMac);
}

}  // namespace twinsync
