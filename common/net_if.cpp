// The network-interface module (net_if.h): interface-list queries, mask arithmetic, the checks
// of command arguments and the "ip" address commands.
#include "common/net_if.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/detached_command.h"

namespace {

// One fresh interface list, freed at scope end; null when getifaddrs failed.
class IfList {
public:
    IfList()
    {
        // The list is reset to null on failure, so the destructor frees nothing and every loop
        // over begin() runs zero times.
        if (getifaddrs(&m_list) != 0)
            m_list = nullptr;
    }
    ~IfList()
    {
        if (m_list != nullptr)
            freeifaddrs(m_list);
    }
    // Copying is refused so that the list is freed only once.
    IfList(const IfList&) = delete;
    IfList& operator=(const IfList&) = delete;
    ifaddrs* begin() const { return m_list; }

private:
    ifaddrs* m_list = nullptr;
};

bool ParseIPv4(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

int Family(const ifaddrs* e)
{
    // An entry may carry no address; AF_UNSPEC then matches none of the families the callers test.
    return e->ifa_addr != nullptr ? e->ifa_addr->sa_family : AF_UNSPEC;
}

// A link-level entry that carries statistics (the kernel's per-interface record).
const sockaddr_ll* LinkEntry(const ifaddrs* e)
{
    // Requiring ifa_data keeps only the link record that carries statistics, not other AF_PACKET
    // entries.
    if (Family(e) != AF_PACKET || e->ifa_data == nullptr)
        return nullptr;
    return reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
}

// The first IPv4 entry whose address equals ip. Every IPv4 and IPv6 entry is formatted on the
// way; a formatting failure ends the search (found stays null, result false).
bool FindIPv4Entry(const IfList& list, const std::string& ip, const ifaddrs*& found)
{
    found = nullptr;
    in_addr wanted{};
    if (list.begin() == nullptr || !ParseIPv4(ip, wanted))
        return false;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next) {
        const int family = Family(e);
        if (family != AF_INET && family != AF_INET6)
            continue;
        char host[NI_MAXHOST];
        // getnameinfo needs the size of the concrete address type for the family.
        const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        int rc = getnameinfo(e->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            printf("getnameinfo() failed: %s\n", gai_strerror(rc));
            return false;
        }
        in_addr have{};
        // IPv6 entries are formatted but never match; the match compares parsed binary addresses,
        // not texts.
        if (family == AF_INET && ParseIPv4(host, have) && have.s_addr == wanted.s_addr) {
            found = e;
            return true;
        }
    }
    return false;
}

bool FormatIPv4(const sockaddr* addr, std::string& out)
{
    if (addr == nullptr || addr->sa_family != AF_INET)
        return false;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text) == nullptr)
        return false;
    out = text;
    return true;
}

bool AllZero(const unsigned char* bytes, unsigned n)
{
    // With n of 0 the result is true, so AnyIPIf skips an interface whose hardware address has
    // length 0.
    for (unsigned i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

int RunIp(const char* verb, const std::string& ip, int prefix, const std::string& ifName)
{
    std::string why;
    int status = RunCommand({kIpProgram, "addr", verb, ip + "/" + std::to_string(prefix), "dev", ifName}, &why);
    if (status != 0)
        fprintf(stderr, "ip addr %s %s/%d dev %s: exit %d %s\n", verb, ip.c_str(), prefix, ifName.c_str(), status,
                why.c_str());
    return status;
}

bool ValidCommandArgs(const std::string& ip, const std::string& mask, const std::string& ifName)
{
    // Every command path passes these checks before anything runs.
    return IsIPv4Text(ip) && MaskPrefix(mask) > 0 && IsIfName(ifName);
}

}  // namespace

int toCIDR(const char* mask)
{
    // The octets start at 0, so fields that sscanf cannot read count as 0.
    int octet[4] = {0, 0, 0, 0};
    if (mask != nullptr)
        sscanf(mask, "%d.%d.%d.%d", &octet[0], &octet[1], &octet[2], &octet[3]);
    auto ones = [](int v) {
        switch (v) {
        case 128: return 1;
        case 192: return 2;
        case 224: return 3;
        case 240: return 4;
        case 248: return 5;
        case 252: return 6;
        case 254: return 7;
        case 255: return 8;
        default: return 0;
        }
    };
    int sum = ones(octet[0]);
    if (sum == 0)
        return 0;
    for (int i = 1; i < 3; ++i) {
        int n = ones(octet[i]);
        if (n == 0)
            return sum;
        sum += n;
    }
    return sum + ones(octet[3]);
}

bool IsIPv4Text(const std::string& text)
{
    in_addr a{};
    return ParseIPv4(text, a);
}

int MaskPrefix(const std::string& mask)
{
    in_addr a{};
    if (!ParseIPv4(mask, a))
        return -1;
    const uint32_t m = ntohl(a.s_addr);
    const uint32_t inverted = ~m;
    // Contiguous: the zero bits form one run at the low end, so inverted + 1 is a power of two.
    if (m == 0 || (inverted & (inverted + 1)) != 0)
        return -1;
    return __builtin_popcount(m);
}

bool IsIfName(const std::string& name)
{
    // IFNAMSIZ counts the terminating NUL, so at most 15 bytes are accepted.
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == ':' || std::isspace(c) || c == 0)
            return false;
    return true;
}

bool isNetIfActive(const unsigned char* mac, unsigned char len)
{
    IfList list;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next) {
        const sockaddr_ll* ll = LinkEntry(e);
        // The lengths must be equal before memcmp, so at most len bytes of mac are read.
        if (ll != nullptr && ll->sll_halen == len && memcmp(ll->sll_addr, mac, len) == 0)
            return (e->ifa_flags & IFF_UP) != 0;
    }
    return false;
}

bool GetMacIf(const unsigned char* mac, unsigned char len, std::string& ifName)
{
    IfList list;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next) {
        const sockaddr_ll* ll = LinkEntry(e);
        if (ll != nullptr && ll->sll_halen == len && memcmp(ll->sll_addr, mac, len) == 0) {
            ifName = e->ifa_name;
            return true;
        }
    }
    return false;
}

bool GetIPIf(const std::string& ip, std::string& ifName)
{
    IfList list;
    const ifaddrs* found = nullptr;
    if (!FindIPv4Entry(list, ip, found))
        return false;
    ifName = found->ifa_name;
    return true;
}

bool GetIPMac(const std::string& ip, unsigned char* mac, unsigned char& len)
{
    IfList list;
    const ifaddrs* found = nullptr;
    if (!FindIPv4Entry(list, ip, found))
        return false;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next) {
        const sockaddr_ll* ll = LinkEntry(e);
        // The link record is a separate entry of the same interface, found by name; one whose
        // address does not fit the caller's len bytes is skipped.
        if (ll == nullptr || strcmp(e->ifa_name, found->ifa_name) != 0 || ll->sll_halen > len)
            continue;
        memcpy(mac, ll->sll_addr, ll->sll_halen);
        len = ll->sll_halen;
        return true;
    }
    return false;
}

bool GetIPMask(const std::string& ip, std::string& mask)
{
    IfList list;
    const ifaddrs* found = nullptr;
    if (!FindIPv4Entry(list, ip, found))
        return false;
    // The mask of the matched entry; FormatIPv4 gives false when it is absent or not IPv4.
    return FormatIPv4(found->ifa_netmask, mask);
}

bool AnyIPIf(std::string& ip, std::string& ifName)
{
    IfList list;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next) {
        if (Family(e) != AF_INET)
            continue;
        // The inner loop looks for the link record with the IPv4 entry's name; when formatting
        // fails it gives up on this entry and the outer loop goes on.
        for (const ifaddrs* l = list.begin(); l != nullptr; l = l->ifa_next) {
            const sockaddr_ll* ll = LinkEntry(l);
            if (ll == nullptr || strcmp(l->ifa_name, e->ifa_name) != 0 || AllZero(ll->sll_addr, ll->sll_halen))
                continue;
            if (!FormatIPv4(e->ifa_addr, ip))
                break;
            ifName = e->ifa_name;
            return true;
        }
    }
    return false;
}

std::vector<uint32_t> LocalIPv4Addresses()
{
    std::vector<uint32_t> out;
    IfList list;
    for (const ifaddrs* e = list.begin(); e != nullptr; e = e->ifa_next)
        if (Family(e) == AF_INET)
            out.push_back(reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr);
    return out;
}

bool DeleteIP(const std::string& ip, const std::string& mask, const std::string& ifName)
{
    if (!ValidCommandArgs(ip, mask, ifName))
        return false;
    std::string bound;
    if (!GetIPIf(ip, bound))
        return true;  // not bound: nothing to remove
    // The prefix comes from the given mask and the command names the given interface.
    return RunIp("del", ip, MaskPrefix(mask), ifName) == 0;
}

bool AddIP(const std::string& ip, const std::string& mask, const std::string& ifName)
{
    if (!ValidCommandArgs(ip, mask, ifName))
        return false;
    std::string bound;
    // An address already on ifName needs no command; on another interface it is removed there
    // first with the same mask.
    if (GetIPIf(ip, bound)) {
        if (bound == ifName)
            return true;
        DeleteIP(ip, mask, bound);
    }
    // Only the add's exit status decides the result.
    return RunIp("add", ip, MaskPrefix(mask), ifName) == 0;
}
