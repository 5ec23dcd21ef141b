// Private network namespaces for tests that bind and remove addresses, send raw frames or run
// daemons on interfaces of their own, never touching the machine's interfaces: each namespace
// and each veth pair gets a name unique to the run and is deleted with its object.
//
//   if (std::string why = netnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
//   NetNamespace gw, twin;                                  // lo up in each
//   VethPair link = addVeth(gw, "02:00:00:00:0a:01", twin, "02:00:00:00:0a:02");
//   gw.ip({"addr", "add", "10.77.0.1/24", "dev", link.a}); gw.ip({"link", "set", link.a, "up"});
//   gw.run([&] { ... code that sees gw's interfaces ... });   // on a thread inside gw
//   LiveProcess p(gw.exec({KEL_BIN_DIR "/pairwatch", ...})); // a program inside gw
//
// Needs root and iproute2 ("ip"). Link target: kel_testsupport (net_namespace.h).
// Threads: run() blocks the caller until fn returned on its own thread; a thread or child
// process started inside fn stays in the namespace.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kel::test {

// Empty when network namespaces can be made here; otherwise why not, for a test's skip.
std::string netnsUnavailable();

class NetNamespace {
public:
    // Creates the namespace and sets its lo up; throws std::runtime_error when it cannot.
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return m_name; }
    // "ip -n NAME args..."; throws with ip's message when it fails.
    void ip(const std::vector<std::string>& args) const;
    // The same, returning ip's output whatever its outcome.
    ProcessResult ipResult(const std::vector<std::string>& args) const;
    // Runs fn on a new thread that has entered the namespace and waits for it.
    void run(const std::function<void()>& fn) const;
    // argv to be run inside the namespace: "ip netns exec NAME" + argv.
    std::vector<std::string> exec(const std::vector<std::string>& argv) const;

private:
    std::string m_name;
};

struct VethPair {
    std::string a;  // the end in the first namespace
    std::string b;  // the end in the second
};

// A veth pair from a to b with the given hardware addresses, both ends up.
VethPair addVeth(const NetNamespace& a, const std::string& macA, const NetNamespace& b, const std::string& macB);

// ARP frames arriving on one interface of a namespace, read by a packet socket opened there.
class ArpCapture {
public:
    ArpCapture(const NetNamespace& ns, const std::string& ifName);
    ~ArpCapture();
    ArpCapture(const ArpCapture&) = delete;
    ArpCapture& operator=(const ArpCapture&) = delete;
    // The frames announcing ip (sender and target protocol address both ip), whole: the first
    // awaited up to the time-out, then more until 200 ms pass without one.
    std::vector<std::string> Announcements(const std::string& ip, std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

}  // namespace kel::test
