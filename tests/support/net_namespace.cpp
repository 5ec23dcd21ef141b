// Network namespaces and veth pairs for tests (net_namespace.h), made and removed with "ip";
// a thread enters one with setns.
#include "net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

// Atomic, so names made concurrently on several threads still differ.
std::atomic<unsigned> g_counter{0};

// A name of at most 15 bytes, unique to this process and call.
std::string UniqueName(const char* prefix)
{
    // For example, "kva" with pid 123456 and counter 7 gives "kva123456x7": 11 bytes, within the
    // 15 an interface name may have. The pid is cut to six digits to keep names short.
    return std::string(prefix) + std::to_string(getpid() % 1000000) + "x" + std::to_string(g_counter++);
}

// The result is returned whatever ip's exit code is; ip gets 10 s.
ProcessResult RunIp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, 10s);
}

// The message repeats the arguments and ip's error output.
void RunIpOk(const std::vector<std::string>& args)
{
    ProcessResult r = RunIp(args);
    if (r.exitCode != 0) {
        std::string text;
        for (const std::string& a : args)
            text += " " + a;
        throw std::runtime_error("ip" + text + ": " + r.err);
    }
}

}  // namespace

std::string netnsUnavailable()
{
    // Computed once per process. The probe really adds a namespace and deletes it again, since
    // being root alone does not prove that ip netns works here. An empty string means usable.
    static const std::string why = [] {
        if (geteuid() != 0)
            return std::string("network namespaces need root");
        const std::string probe = UniqueName("kelp");
        ProcessResult r;
        try {
            r = RunIp({"netns", "add", probe});
        } catch (const std::exception& e) {
            return std::string("ip cannot run: ") + e.what();
        }
        if (r.exitCode != 0)
            return "ip netns add fails here: " + r.err + (r.exitCode == 127 ? " (iproute2 missing?)" : "");
        RunIp({"netns", "del", probe});
        return std::string();
    }();
    return why;
}

NetNamespace::NetNamespace() : m_name(UniqueName("keltest"))
{
    RunIpOk({"netns", "add", m_name});
    RunIpOk({"-n", m_name, "link", "set", "lo", "up"});
}

NetNamespace::~NetNamespace()
{
    // Failure is ignored here, so the destructor never throws.
    RunIp({"netns", "del", m_name});
}

void NetNamespace::ip(const std::vector<std::string>& args) const
{
    std::vector<std::string> all = {"-n", m_name};
    all.insert(all.end(), args.begin(), args.end());
    RunIpOk(all);
}

ProcessResult NetNamespace::ipResult(const std::vector<std::string>& args) const
{
    std::vector<std::string> all = {"-n", m_name};
    all.insert(all.end(), args.begin(), args.end());
    return RunIp(all);
}

void NetNamespace::run(const std::function<void()>& fn) const
{
    std::string error;
    // setns changes only the calling thread's network namespace, so a new thread enters it and the
    // caller's thread stays where it was. error is written on the worker and read only after join.
    // fn must not let an exception escape, because an exception leaving a std::thread's function
    // ends the program.
    std::thread worker([&] {
        const std::string path = "/run/netns/" + m_name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            error = "cannot enter " + path + ": " + strerror(errno);
            if (fd >= 0)
                close(fd);
            return;
        }
        close(fd);
        fn();
    });
    worker.join();
    if (!error.empty())
        throw std::runtime_error(error);
}

std::vector<std::string> NetNamespace::exec(const std::vector<std::string>& argv) const
{
    // Only builds the argument list; nothing is run here.
    std::vector<std::string> all = {"ip", "netns", "exec", m_name};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

VethPair addVeth(const NetNamespace& a, const std::string& macA, const NetNamespace& b, const std::string& macB)
{
    VethPair pair{UniqueName("kva"), UniqueName("kvb")};
    // A single ip call creates both ends directly inside their namespaces with their hardware
    // addresses. Each end is then set up from inside its own namespace, where its name is visible.
    RunIpOk({"link", "add", pair.a, "netns", a.name(), "address", macA, "type", "veth", "peer", "name", pair.b,
             "netns", b.name(), "address", macB});
    a.ip({"link", "set", pair.a, "up"});
    b.ip({"link", "set", pair.b, "up"});
    return pair;
}

ArpCapture::ArpCapture(const NetNamespace& ns, const std::string& ifName)
{
    std::string error;
    // The socket is created inside ns and stays tied to that namespace after the worker thread
    // ends. if_nametoindex is called there too, so ifName is looked up among ns's interfaces.
    ns.run([&] {
        m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ARP);
        at.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            error = "no packet socket on " + ifName + ": " + strerror(errno);
    });
    if (!error.empty())
        throw std::runtime_error(error);
}

ArpCapture::~ArpCapture()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::vector<std::string> ArpCapture::Announcements(const std::string& ip, std::chrono::milliseconds timeout)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    // The address is kept in network byte order, matching how ARP carries it.
    const std::string address(reinterpret_cast<const char*>(&a.s_addr), 4);
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The time left is recomputed each round, so repeated waits never exceed the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return out;
        char frame[256];
        const ssize_t n = recv(m_fd, frame, sizeof frame, 0);
        // 42 bytes is a 14-byte Ethernet header plus a 28-byte IPv4 ARP body. Shorter frames are
        // skipped.
        if (n < 42)
            continue;
        const std::string f(frame, static_cast<size_t>(n));
        // The sender protocol address sits at offset 28 (14 + 14) and the target protocol address
        // at 38 (14 + 24). An announcement carries the same address in both.
        if (f.substr(28, 4) == address && f.substr(38, 4) == address) {
            out.push_back(f);
            // Each matching frame moves the deadline to 200 ms from now, so the capture ends once
            // 200 ms pass without another announcement.
            end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
    }
}

}  // namespace kel::test
