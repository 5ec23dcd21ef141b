// PairBench and BenchGateway (pair_bench.h): the namespaces, the bridge, one database and one
// hubd per gateway, and what the tests read back (address, log, guard daemons). The bench's
// teardown ends only what it started: the hubds, their guard daemons and the two servers.
#include "pair_bench.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kel::test::pair {

namespace {

// Every server start, statement batch and stop in this file goes through this script in the source
// tree.
std::string TestDbScript()
{
    return std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh";
}

// Reads a whole file into a string; a file that cannot be opened gives an empty string, so a
// missing log only shortens an error message.
std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv with a 180 s limit and returns only on exit code 0. Otherwise it throws
// std::runtime_error naming the command, exit code, signal, stderr and stdout. Given dbDir, it
// also appends that folder's install.log and mysqld.log so a failed server start shows its cause.
void RunOk(const std::vector<std::string>& argv, const ProcessOptions& options = {}, const std::string& dbDir = "")
{
    ProcessResult r = runProcess(argv, 180s, options);
    if (r.exitCode == 0)
        return;
    std::string what;
    for (const std::string& a : argv)
        what += a + " ";
    what += "failed (exit " + std::to_string(r.exitCode) + ", signal " + std::to_string(r.signal) + "): " + r.err + r.out;
    if (!dbDir.empty())
        what += "\ninstall.log: " + FileText(dbDir + "/install.log") + "\nmysqld.log: " + FileText(dbDir + "/mysqld.log");
    throw std::runtime_error(what);
}

}  // namespace

// m_ns is declared before m_link, so the namespace exists when addVeth uses it. The bridge end's
// MAC reuses the last two digits of mac: for "02:00:00:00:0a:01", substr(15) is "01", giving
// "02:00:00:00:ff:01".
BenchGateway::BenchGateway(const std::string& label, const std::string& mac, const NetNamespace& bridgeNs,
                           const std::string& bridge, const std::string& ip, const std::string& parm,
                           const BenchExtras& extras)
    : m_label(label), m_link(addVeth(m_ns, mac, bridgeNs, "02:00:00:00:ff:" + mac.substr(15))), m_ip(ip)
{
    bridgeNs.ip({"link", "set", m_link.b, "master", bridge});
    m_ns.ip({"addr", "add", ip + "/24", "dev", m_link.a});

    // The server runs inside the namespace, so hubd reaches it at 127.0.0.1 there.
    ProcessOptions db;
    db.env = {"KEL_TESTDB_EXTRA=" + std::string(KEL_SOURCE_DIR) + "/sql/demo.sql"};
    // Started through m_ns.exec, so the server listens inside the gateway's namespace; passing the
    // folder adds its logs to a failure message.
    RunOk(m_ns.exec({TestDbScript(), "start", m_dbDir.path()}), db, m_dbDir.path());
    // A throwing constructor runs no destructor, so a server already started is stopped here
    // before the exception goes on.
    try {
        ProcessOptions row;
        row.input = "INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
                    "VALUES (31, '双机热备', 'libtwinsync.so', '" + parm + "', 0);\n" + extras.sql + "\n";
        RunOk({TestDbScript(), "sql", m_dbDir.path()}, row);
        // Query logging to a table is what ReplicationRestarts counts.
        Sql("SET GLOBAL log_output='TABLE'; SET GLOBAL general_log=ON;");
    } catch (...) {
        runProcess({TestDbScript(), "stop", m_dbDir.path()}, 60s);
        throw;
    }

    // The replication restart's client reaches this server, as the bench's database user.
    std::ifstream portFile(m_dbDir.file("port"));
    std::string dbPort;
    portFile >> dbPort;
    std::vector<std::string> modules{"libtwinsync.so", "libmockfeed.so", "pairwatch"};
    if (extras.probe)
        modules.push_back("testplugins/librtprobe.so");
    m_process = std::make_unique<GatewayProcess>(IniSections{{"LOG", {{"LEVEL", "1"}}},
                                                             {"TWINSYNC", {{"REPLUSER", "kel_test"}, {"REPLPASSWORD", "kel_test_pw"}}}},
                                                 modules, m_dbDir.file("kel.cfg"));
    if (extras.probe)
        m_process->AddEnv("RTPROBE_DIR=" + (m_process->Root() / "run").string());
    m_process->SetNetns(m_ns.name());
    // This environment entry also marks the gateway's pairwatch daemons for Watchers, so it has to
    // be set before hubd starts.
    m_lockItem = "KEL_PAIRWATCH_LOCK=" + (m_process->Root() / "pairwatch.lock").string();
    m_process->AddEnv(m_lockItem);
    m_process->AddEnv("MYSQL_HOST=127.0.0.1");
    m_process->AddEnv("MYSQL_TCP_PORT=" + dbPort);
}

// Throws with the gateway's label and stderr on a non-zero exit; otherwise returns the client's
// stdout.
std::string BenchGateway::Sql(const std::string& statements) const
{
    ProcessOptions options;
    options.input = statements + "\n";
    ProcessResult r = runProcess({TestDbScript(), "sql", m_dbDir.path()}, 60s, options);
    if (r.exitCode != 0)
        throw std::runtime_error(m_label + ": " + r.err);
    return r.out;
}

// An output of "COUNT(*)\n3\n" is cut after the first newline and atoi reads 3; output with no
// newline gives -1.
int BenchGateway::ReplicationRestarts() const
{
    const std::string out = Sql("SELECT COUNT(*) FROM mysql.general_log WHERE command_type='Query' AND "
                                "CONVERT(argument USING utf8mb4)='stop slave';");
    // The client prints a heading line, then the count.
    const size_t cut = out.find('\n');
    return cut == std::string::npos ? -1 : std::atoi(out.c_str() + cut + 1);
}

// hubd ends first, then any pairwatch still carrying the lock entry is killed, then the server
// stops; the TempDir member goes after this body.
BenchGateway::~BenchGateway()
{
    m_process.reset();
    for (pid_t pid : Watchers())
        kill(pid, SIGKILL);
    runProcess({TestDbScript(), "stop", m_dbDir.path()}, 60s);
}

// Tells a failed fork apart from a hubd that forked but did not finish starting within 60 s.
bool BenchGateway::StartHubd(std::string& why)
{
    if (!m_process->Start()) {
        why = m_label + ": hubd could not be forked";
        return false;
    }
    if (!m_process->WaitStarted(60s)) {
        why = m_label + ": hubd did not start\n" + m_process->Console();
        return false;
    }
    return true;
}

bool BenchGateway::HoldsService() const
{
    ProcessResult r = m_ns.ipResult({"-o", "-4", "addr", "show", "dev", m_link.a});
    return r.out.find(std::string(kServiceIp) + "/24") != std::string::npos;
}

// Concatenates every file in the logs folder in directory order; the error_code turns a missing
// folder into an empty string.
std::string BenchGateway::Log() const
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_process->Root() / "logs", ec))
        all += FileText(entry.path().string());
    return all;
}

// Other processes may inherit the lock entry, so only those whose argv[0] file name is "pairwatch"
// are kept.
std::vector<pid_t> BenchGateway::Watchers() const
{
    std::vector<pid_t> out;
    for (pid_t pid : processesWithEnv(m_lockItem)) {
        const std::vector<std::string> argv = processArgv(pid);
        if (!argv.empty() && fs::path(argv[0]).filename() == "pairwatch")
            out.push_back(pid);
    }
    return out;
}

void BenchGateway::SetLink(bool up) const
{
    m_ns.ip({"link", "set", m_link.a, up ? "up" : "down"});
}

// RtProbe is made and asked inside the gateway's namespace, where the driver's endpoint in run/ is
// reached.
std::string BenchGateway::Probe(const std::string& request) const
{
    std::string answer;
    m_ns.run([&] { answer = RtProbe(m_process->Root() / "run").Ask(request); });
    return answer;
}

// A plain parameter string means no recording driver and no extra SQL.
PairBench::PairBench(const std::string& extraParm) : PairBench(BenchExtras{extraParm, false, ""}) {}

// The pid modulo 100000 keeps the bridge name at most "kbr99999", well inside Linux's 15-character
// interface limit.
PairBench::PairBench(const BenchExtras& extras) : m_bridge("kbr" + std::to_string(getpid() % 100000))
{
    const std::string& extraParm = extras.parm;
    m_bridgeNs.ip({"link", "add", "name", m_bridge, "type", "bridge"});
    m_bridgeNs.ip({"link", "set", m_bridge, "up"});
    m_cliLink = addVeth(m_cli, "02:00:00:00:0c:03", m_bridgeNs, "02:00:00:00:fc:03");
    m_bridgeNs.ip({"link", "set", m_cliLink.b, "master", m_bridge});
    m_cli.ip({"addr", "add", std::string(kClientIp) + "/24", "dev", m_cliLink.a});

    // Three UDP ports, each drawn again until it differs from the earlier ones.
    m_talkPort = freeUdpPort();
    uint16_t dataPort = freeUdpPort();
    while (dataPort == m_talkPort)
        dataPort = freeUdpPort();
    uint16_t guardPort = freeUdpPort();
    while (guardPort == m_talkPort || guardPort == dataPort)
        guardPort = freeUdpPort();
    // extraParm is spliced in after a comma, so "switching":0 ends the object as
    // ..."debug":true,"switching":0}.
    const std::string parm =
        R"({"ippair":[{"ip":"10.88.0.1"},{"ip":"10.88.0.2"}],"svrip":{"ip":")" + std::string(kServiceIp) +
        R"(","mask":"255.255.255.0"},"talkport":)" + std::to_string(m_talkPort) +
        R"(,"dataport":)" + std::to_string(dataPort) + R"(,"svrredundport":)" + std::to_string(guardPort) +
        R"(,"debug":true)" + (extraParm.empty() ? "" : "," + extraParm) + "}";

    // The two servers take seconds each to make: side by side.
    std::exception_ptr failed;
    // gwB is built on its own thread while this thread builds gwA; its exception is kept in
    // failed.
    std::thread other([&] {
        try {
            m_b = std::make_unique<BenchGateway>("gwB", "02:00:00:00:0a:02", m_bridgeNs, m_bridge, "10.88.0.2", parm,
                                                 extras);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    // Joining before rethrowing is required: destroying a joinable std::thread calls
    // std::terminate.
    try {
        m_a = std::make_unique<BenchGateway>("gwA", "02:00:00:00:0a:01", m_bridgeNs, m_bridge, "10.88.0.1", parm,
                                             extras);
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    // gwB's failure surfaces only after gwA succeeded; the built m_a is then destroyed with the
    // partly made bench.
    if (failed)
        std::rethrow_exception(failed);
}

// Both or neither holding the address gives null, so callers poll until exactly one does.
BenchGateway* PairBench::Holder()
{
    const bool a = m_a->HoldsService();
    const bool b = m_b->HoldsService();
    if (a == b)
        return nullptr;
    return a ? m_a.get() : m_b.get();
}

// Fixes gwA's teardown before gwB's; the namespaces, declared earlier, are destroyed after both.
PairBench::~PairBench()
{
    m_a.reset();
    m_b.reset();
}

}  // namespace kel::test::pair
