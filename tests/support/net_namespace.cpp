// Network namespaces and veth pairs for tests (net_namespace.h), made and removed with "ip";
// a thread enters one with setns.
#include "net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

std::atomic<unsigned> g_counter{0};

// A name of at most 15 bytes, unique to this process and call.
std::string UniqueName(const char* prefix)
{
    return std::string(prefix) + std::to_string(getpid() % 1000000) + "x" + std::to_string(g_counter++);
}

ProcessResult RunIp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, 10s);
}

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
    std::vector<std::string> all = {"ip", "netns", "exec", m_name};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

VethPair addVeth(const NetNamespace& a, const std::string& macA, const NetNamespace& b, const std::string& macB)
{
    VethPair pair{UniqueName("kva"), UniqueName("kvb")};
    RunIpOk({"link", "add", pair.a, "netns", a.name(), "address", macA, "type", "veth", "peer", "name", pair.b,
             "netns", b.name(), "address", macB});
    a.ip({"link", "set", pair.a, "up"});
    b.ip({"link", "set", pair.b, "up"});
    return pair;
}

}  // namespace kel::test
