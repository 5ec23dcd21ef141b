// The hot-standby pair's bench: two whole gateways and a client machine in network namespaces
// of their own (gwA, gwB, cli), each joined by a veth pair to a bridge in a fourth namespace,
// all names unique to the run and the machine's own network untouched. Each gateway has its
// own MariaDB (scripts/testdb.sh, started inside its namespace, with the demo rows) and runs
// hubd (GatewayProcess) with mockfeed, the pair plug-in and its guard daemon pairwatch.
// The pair's own tests are in pair_roles_bench_test.cpp; the talk frame's twin is in tests/peers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "net_namespace.h"
#include "testsupport.h"

namespace kel::test::pair {

// The bench's fixed plan, inside its private namespaces.
inline constexpr const char* kServiceIp = "10.88.0.100";
inline constexpr const char* kClientIp = "10.88.0.3";

// What a case adds to both gateways.
struct BenchExtras {
    std::string parm;                  // further keys of the pair plug-in's proc_parm ("key":value,...)
    bool probe = false;                // the recording driver librtprobe.so (RtProbe), in run/
    std::string sql;                   // statements after the demo rows (its equipment, say)
};

// One gateway of the pair: its namespace, its link to the bridge, its database and hubd.
class BenchGateway {
public:
    // ip: this gateway's address; parm: the pair plug-in's proc_parm.
    BenchGateway(const std::string& label, const std::string& mac, const NetNamespace& bridgeNs,
                 const std::string& bridge, const std::string& ip, const std::string& parm,
                 const BenchExtras& extras = {});
    ~BenchGateway();
    BenchGateway(const BenchGateway&) = delete;
    BenchGateway& operator=(const BenchGateway&) = delete;

    const NetNamespace& Ns() const { return m_ns; }
    // The interface that carries the gateway's address (its veth end).
    const std::string& If() const { return m_link.a; }
    const std::string& Ip() const { return m_ip; }
    GatewayProcess& Process() { return *m_process; }
    // Starts hubd and waits until it is through its start; false (with the console in why)
    // when it did not get there.
    bool StartHubd(std::string& why);
    // Whether the service address is on this gateway's interface (ip -n).
    bool HoldsService() const;
    // Everything hubd logged so far (every file of its log folder).
    std::string Log() const;
    // Lines of the log that contain text.
    size_t LogCount(const std::string& text) const { return CountLines(Log(), {text}); }
    // The running pairwatch daemons of this gateway.
    std::vector<pid_t> Watchers() const;
    // Statements run by the server's client as root; its output.
    std::string Sql(const std::string& statements) const;
    // How often the replication restart reached this gateway's server.
    int ReplicationRestarts() const;
    // Takes the gateway's link down or up (in its own namespace).
    void SetLink(bool up) const;
    // One request to its recording driver (RtProbe::Ask, from inside its namespace).
    std::string Probe(const std::string& request) const;

private:
    std::string m_label;
    NetNamespace m_ns;
    VethPair m_link;
    std::string m_ip;
    TempDir m_dbDir;
    std::unique_ptr<GatewayProcess> m_process;
    std::string m_lockItem;
};

// The whole bench. Throws std::runtime_error when a part cannot be made; the caller skips
// first when netnsUnavailable() says why namespaces cannot be made here.
class PairBench {
public:
    // extraParm: further keys of the pair plug-in's proc_parm ("key":value,...), may be empty.
    explicit PairBench(const std::string& extraParm = "");
    explicit PairBench(const BenchExtras& extras);
    ~PairBench();

    BenchGateway& A() { return *m_a; }
    BenchGateway& B() { return *m_b; }
    // The one gateway that holds the service address once exactly one does, else null.
    BenchGateway* Holder();
    BenchGateway& Other(const BenchGateway& g) { return &g == m_a.get() ? *m_b : *m_a; }
    const NetNamespace& Client() const { return m_cli; }
    const std::string& ClientIf() const { return m_cliLink.a; }
    uint16_t TalkPort() const { return m_talkPort; }

private:
    NetNamespace m_bridgeNs;
    std::string m_bridge;
    NetNamespace m_cli;
    VethPair m_cliLink;
    uint16_t m_talkPort = 0;
    std::unique_ptr<BenchGateway> m_a;
    std::unique_ptr<BenchGateway> m_b;
};

}  // namespace kel::test::pair
