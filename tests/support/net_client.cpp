// TCP and UDP ports and an HTTP client for tests (testsupport.h): free ports, a listening
// check, a UDP receiver and sender, and curl with its answer parsed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testsupport.h"

namespace kel::test {

namespace {

// tolower takes an unsigned char value, so the cast keeps bytes above 127 from becoming negative
// arguments. Parse uses this to make header names case-insensitive keys.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

sockaddr_in Address(uint32_t host, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

// The answer blocks of curl -i output: status line and headers, then the body.
HttpAnswer Parse(const std::string& out)
{
    HttpAnswer a;
    size_t pos = 0;
    // Each answer block runs up to a blank line (CRLF CRLF). An interim "HTTP/1.1 100 Continue"
    // block comes before the final one, so the loop goes on past status 100. A block with no blank
    // line ends the loop, and everything from pos becomes the body.
    while (out.compare(pos, 5, "HTTP/") == 0) {
        const size_t end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos)
            break;
        const std::string block = out.substr(pos, end - pos);
        pos = end + 4;
        // Takes the three characters after the first space, e.g. "HTTP/1.1 404 Not Found" gives
        // 404.
        a.status = std::stoi(block.substr(block.find(' ') + 1, 3));
        // Headers are reset for each block, so only the final block's headers remain.
        a.headers.clear();
        size_t line = block.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = block.find("\r\n", line + 2);
            const std::string h = block.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const size_t colon = h.find(':');
            if (colon != std::string::npos) {
                // Spaces after the colon are skipped, e.g. "Content-Type:  text/plain" is stored
                // as "content-type" -> "text/plain". Lines without a colon are ignored, and a
                // repeated header keeps its last value.
                const size_t value = h.find_first_not_of(' ', colon + 1);
                a.headers[Lower(h.substr(0, colon))] = value == std::string::npos ? "" : h.substr(value);
            }
            line = next;
        }
        if (a.status != 100)
            break;
    }
    // When curl wrote no "HTTP/" block (for instance, connection refused), the status keeps its
    // default and the whole output becomes the body.
    a.body = out.substr(pos);
    return a;
}

// The system's pick for port 0 of a socket of that type, closed again.
uint16_t FreePort(int type, const char* caller)
{
    // Binding to port 0 makes the kernel choose a port, which getsockname reads back before the
    // socket is closed.
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = Address(INADDR_ANY, 0);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error(std::string(caller) + ": no port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

uint16_t freeTcpPort()
{
    return FreePort(SOCK_STREAM, "freeTcpPort");
}

uint16_t freeUdpPort()
{
    return FreePort(SOCK_DGRAM, "freeUdpPort");
}

UdpReceiver::UdpReceiver(const std::string& address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Port 0 lets the system choose; getsockname below writes the chosen port into port_.
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The error text is taken before close, which could change errno.
        const std::string why = strerror(errno);
        if (fd_ >= 0)
            close(fd_);
        throw std::runtime_error("UdpReceiver: cannot bind " + address + ":" + std::to_string(port) + ": " + why);
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

UdpReceiver::~UdpReceiver()
{
    close(fd_);
}

std::optional<Datagram> UdpReceiver::receive(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    // A time-out or a poll error both give nullopt. Each call reads exactly one datagram; bytes
    // beyond the 2048-byte buffer are dropped by recvfrom.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
        return std::nullopt;
    Datagram d;
    d.at = std::chrono::steady_clock::now();
    d.bytes.assign(buffer, static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.source = text;
    d.sourcePort = ntohs(from.sin_port);
    return d;
}

bool sendUdp(const std::string& from, const std::string& to, uint16_t port, const std::string& bytes)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The sender is bound to from with port 0, so the datagram leaves with from as its source
    // address. from must therefore be an address of this machine or namespace. Each step runs only
    // if the previous one succeeded, and a short send counts as failure.
    sockaddr_in remote = Address(0, port);
    bool ok = inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
              inet_pton(AF_INET, to.c_str(), &remote.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote) ==
                  static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

bool tcpListening(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(INADDR_LOOPBACK, port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

HttpAnswer curl(const std::vector<std::string>& args, std::chrono::milliseconds timeout)
{
    // --max-time takes whole seconds and is at least 1, e.g. 2500 ms gives 2 and 300 ms gives 1.
    // -i puts the headers in the output for Parse.
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time",
                                     std::to_string(std::max<long long>(1, timeout.count() / 1000))};
    argv.insert(argv.end(), args.begin(), args.end());
    // runProcess gets 5 s more than curl's own limit, so curl normally stops first and reports its
    // own exit code.
    ProcessResult r = runProcess(argv, timeout + 5s);
    HttpAnswer a = Parse(r.out);
    a.exitCode = r.exitCode;
    return a;
}

}  // namespace kel::test
