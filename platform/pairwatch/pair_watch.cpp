// The guard daemon's arguments, command judgement and receive loop (pair_watch.h). Log lines
// go to syslog.
#include "pair_watch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/net_if.h"
#include "common/pair_guard_command.h"

namespace pairwatch {

namespace {

// Accepts only one to five plain digits, so the sign, space and leading-whitespace forms that
// strtoul would take are refused and the value cannot overflow; "70000" passes the length check
// but fails the range check, and "0" fails as well.
bool ParsePort(const std::string& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > 65535)
        return false;
    port = static_cast<uint16_t>(v);
    return true;
}

// Expects the address in network byte order, as it comes from sin_addr; the buffer starts empty,
// so the result is an empty string if nothing is written.
std::string AddressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Reads the machine's address list again on each call, so an address added after start-up is
// counted too.
bool IsOwnAddress(uint32_t address)
{
    const std::vector<uint32_t> own = LocalIPv4Addresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

}  // namespace

// Fills a local copy and assigns it to out only when all five checks pass, so out is untouched on
// failure; the first failing check, in argument order, names the error.
bool ParseWatchArgs(const std::vector<std::string>& args, WatchConfig& out, std::string& error)
{
    if (args.size() != 5) {
        error = "5 arguments expected, " + std::to_string(args.size()) + " given";
        return false;
    }
    WatchConfig c;
    if (!ParsePort(args[0], c.port)) {
        error = "port \"" + args[0] + "\" is not 1-65535";
        return false;
    }
    // An empty name is allowed: ReleaseServiceAddress then uses the interface found holding the
    // address.
    if (!args[1].empty() && !IsIfName(args[1])) {
        error = "interface name \"" + args[1] + "\" is not valid";
        return false;
    }
    if (!IsIPv4Text(args[2])) {
        error = "service address \"" + args[2] + "\" is no IPv4 address";
        return false;
    }
    if (MaskPrefix(args[3]) < 1) {
        error = "mask \"" + args[3] + "\" is not a contiguous mask";
        return false;
    }
    // The twin is converted once, in network byte order, so Run can compare it directly with the
    // sender's sin_addr; the service address stays as text for GetIPIf and DeleteIP.
    in_addr twin{};
    if (inet_pton(AF_INET, args[4].c_str(), &twin) != 1) {
        error = "twin address \"" + args[4] + "\" is no IPv4 address";
        return false;
    }
    c.ifName = args[1];
    c.svrIp = args[2];
    c.svrMask = args[3];
    c.twinIp = args[4];
    c.twin = twin.s_addr;
    out = c;
    return true;
}

// The address inside the bytes must equal the datagram's source, so a payload naming the twin but
// sent from another host is ignored; then release is taken only from the twin, and hello and
// keep-alive only from this machine. isOwn is passed in, so tests can decide which addresses count
// as this machine's.
WatchAction JudgeCommand(const uint8_t* data, size_t n, uint32_t source, uint32_t twin,
                         const std::function<bool(uint32_t)>& isOwn)
{
    uint32_t sender = 0;
    uint8_t command = 0;
    if (!ParseGuardCommand(data, n, sender, command) || sender != source)
        return WatchAction::Ignore;
    switch (command) {
    case TALK_RELEASE:
        return source == twin ? WatchAction::Release : WatchAction::Ignore;
    case TALK_HELLO:
        return isOwn(source) ? WatchAction::Release : WatchAction::Ignore;
    case TALK_KEEPALIVE:
        return isOwn(source) ? WatchAction::KeepAlive : WatchAction::Ignore;
    default:
        return WatchAction::Ignore;
    }
}

CPairWatch::~CPairWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

// Binding to INADDR_ANY receives both the twin's datagrams on the LAN and the gateway's own
// datagrams sent to one of its own addresses.
bool CPairWatch::Open(std::string& error)
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::string("socket: ") + strerror(errno);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_config.port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = "bind to port " + std::to_string(m_config.port) + ": " + strerror(errno);
        // Resetting to -1 keeps the destructor from closing a descriptor this object no longer
        // owns.
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

// When GetIPIf finds the address bound nowhere, there is nothing to remove and the result is true,
// as with a second release.
bool CPairWatch::ReleaseServiceAddress()
{
    std::string bound;
    if (!GetIPIf(m_config.svrIp, bound))
        return true;
    const std::string& ifName = m_config.ifName.empty() ? bound : m_config.ifName;
    const bool done = DeleteIP(m_config.svrIp, m_config.svrMask, ifName);
    syslog(done ? LOG_NOTICE : LOG_ERR, "service address %s %s %s", m_config.svrIp.c_str(),
           done ? "removed from" : "could not be removed from", ifName.c_str());
    return done;
}

int CPairWatch::Run(const std::atomic<bool>& stop)
{
    // Longer datagrams are cut to 64 bytes, which is still not the 9-byte command the header
    // describes, so they are ignored.
    uint8_t buffer[64];
    while (!stop.load()) {
        // A stop signal that comes just before the wait is seen within a second.
        pollfd p{m_fd, POLLIN, 0};
        // A timeout or an interrupted poll (result 0 or below) goes back to the stop check, which
        // bounds how long a stop can wait.
        if (poll(&p, 1, 1000) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            syslog(LOG_ERR, "receive failed: %s", strerror(errno));
            return 1;
        }
        const uint32_t source = from.sin_addr.s_addr;
        switch (JudgeCommand(buffer, static_cast<size_t>(n), source, m_config.twin, IsOwnAddress)) {
        case WatchAction::Release:
            syslog(LOG_NOTICE, "command %u from %s: release the service address", buffer[5],
                   AddressText(source).c_str());
            // The result is not needed here: success or failure has already been logged inside.
            ReleaseServiceAddress();
            break;
        case WatchAction::KeepAlive:
            syslog(LOG_DEBUG, "keep-alive from %s", AddressText(source).c_str());
            break;
        case WatchAction::Ignore:
            syslog(LOG_DEBUG, "ignored a datagram of %zd bytes from %s", n, AddressText(source).c_str());
            break;
        }
    }
    return 0;
}

}  // namespace pairwatch
