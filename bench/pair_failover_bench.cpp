// Failover of the hot-standby pair: two whole gateways on the namespace bench of the pair's
// tests (tests/integration/pair/pair_bench.h), settled (pair_bench_run.h) with one Running
// gateway holding the service address; the Running hubd is killed (SIGKILL), or stopped as
// planned (SIGTERM), and the clock runs until a client machine's connection attempt to the
// service address is answered by the survivor (the client's neighbour entry for the address
// carries the survivor's hardware address). Also reported: when the survivor had bound the
// address, and how long after its take-over line in its pair log it began to bind it (the
// Running gateway of the start, and a reload's holder, after taking the role), and for a planned
// stop when the stopped gateway had released it and when its hubd had ended. Prints "pair: ..."
// lines, or "pair: skipped: ..." where network namespaces cannot be made or the bench does not
// settle.
//   PAIR_FAILOVER_PATIENCE  seconds to wait for the failover (default 120)
//   PAIR_FAILOVER_KILL_AFTER  seconds after the gateways started before the kill, stop or cut
//                           (default 0: once settled); past 120 the survivor counts the smaller
//                           retry limit
//   PAIR_FAILOVER_SIGNAL    KILL (default) or TERM
//   PAIR_FAILOVER_HEAL      1: instead of a kill or stop, the talk cut (an nft rule in the Running
//                           gateway's namespace) until both run and hold the address, then
//                           restored: the time until the client is served by the one holder
//                           left ("pair: heal ..."); the client last reached the address at the
//                           gateway that took over
//   PAIR_FAILOVER_PARM      the pair's settings besides the bench's own (default "switching":0)
//   PAIR_FAILOVER_COMMANDS  n > 0: from the kill or stop until the survivor is answered, n
//                           equipment commands a second given on the survivor (through the
//                           recording driver, which both gateways then run), which it relays to
//                           its gone twin while it stands by
//   PAIR_FAILOVER_ICMP_RATELIMIT  ms written to net.ipv4.icmp_ratelimit in both gateways'
//                           namespaces before the start (unset: the kernel's default, 1000)
//   PAIR_FAILOVER_RELOAD    n > 0: instead of a kill or stop, n rounds of the pair plug-in's
//                           "RELOAD" given on the Running gateway (through the recording
//                           driver): per round the time the clients were without the address
//                           (from its release to the client's first answer from the one holder
//                           after it), and whether the copy for the twin left before the
//                           reloaded plug-in's start line in the pair log ("pair: reload ...")
//   The heal also reports when each gateway raised "双机热备网络通讯失败" after the cut.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "pair_bench_run.h"
#include "probe_answers.h"

using namespace std::chrono_literals;
using kel::test::NetNamespace;
using kel::test::pair::BenchExtras;
using kel::test::pair::BenchGateway;
using kel::test::pair::kServiceIp;
using kel::test::pair::PairBench;
using kel::bench::pair::Clock;
using kel::bench::pair::CommandSql;
using kel::bench::pair::IssueCommand;
using kel::bench::pair::Since;
using kel::bench::pair::StartSettled;

namespace {

// A TCP connection attempt from the client's namespace to the service address: true when
// anything answered (accepted or refused) within 200 ms.
bool Answered(const NetNamespace& client)
{
    bool answered = false;
    client.run([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        inet_pton(AF_INET, kServiceIp, &to.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 200) == 1) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                answered = error == 0 || error == ECONNREFUSED;
            }
        } else {
            answered = errno == ECONNREFUSED;
        }
        close(fd);
    });
    return answered;
}

// "1.23 s", or "never" for a moment that did not come.
std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return s < 0 ? std::string("never") : std::string(text);
}

// The hardware address the client's neighbour table holds for the service address.
std::string ClientNeighbour(const NetNamespace& client)
{
    const std::string out = client.ipResult({"neigh", "show", kServiceIp}).out;
    const size_t at = out.find("lladdr ");
    return at == std::string::npos ? "" : out.substr(at + 7, 17);
}

const char* Mac(PairBench& bench, const BenchGateway& g)
{
    return &g == &bench.A() ? "02:00:00:00:0a:01" : "02:00:00:00:0a:02";
}

// net.ipv4.icmp_ratelimit (ms) in the namespace: false when it could not be written.
bool SetIcmpRateLimit(const NetNamespace& ns, const std::string& ms)
{
    bool written = false;
    ns.run([&] {
        std::ofstream out("/proc/sys/net/ipv4/icmp_ratelimit");
        out << ms << "\n";
        out.flush();
        written = out.good();
    });
    return written;
}

// The time of day of a log line ("[2026-12-14 16:23:33.736] [libtwinsync.so] ..."), in seconds;
// -1 for a line without one.
double LineSeconds(const std::string& line)
{
    int hour = 0, minute = 0;
    double second = 0;
    if (std::sscanf(line.c_str(), "[%*d-%*d-%*d %d:%d:%lf]", &hour, &minute, &second) != 3)
        return -1;
    return hour * 3600 + minute * 60 + second;
}

// In the pair log of g, from the byte offset at on: the seconds from the first line that holds
// one of from to the first line after it that holds to; -1 when either is missing.
double LogGap(BenchGateway& g, size_t at, std::initializer_list<std::string> from, const std::string& to)
{
    const std::string text = kel::test::ReadFile(g.Process().Root() / "logs" / "libtwinsync.so.log");
    double begin = -1;
    for (size_t line = at; line < text.size();) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        const std::string one = text.substr(line, end - line);
        line = end + 1;
        const double when = LineSeconds(one);
        if (when < 0)
            continue;
        if (begin < 0 && std::any_of(from.begin(), from.end(),
                                     [&one](const std::string& f) { return one.find(f) != std::string::npos; })) {
            begin = when;
        } else if (begin >= 0 && one.find(to) != std::string::npos) {
            const double gap = when - begin;
            return gap < 0 ? gap + 86400 : gap;  // across midnight
        }
    }
    return -1;
}

size_t LogSize(BenchGateway& g)
{
    return kel::test::ReadFile(g.Process().Root() / "logs" / "libtwinsync.so.log").size();
}

// The plug-in's lines of a take-over, of taking the Running role by its own claim or at the
// twin's (debug on, as on the bench) and of binding the service address.
constexpr const char* kTookOver = "对端失联，本机转为“主机”";
constexpr const char* kClaimedRunning = "Claim and to be 'Running' state";
constexpr const char* kToRunning = "应对方请求转为“主机”状态";
constexpr const char* kBinding = "上绑定服务IP";

// The core's event of lost talk, on hubd's output.
constexpr const char* kTalkLost = "双机热备网络通讯失败";

size_t Shown(BenchGateway& g, const std::string& text)
{
    return kel::test::CountLines(g.Process().Console(), {text});
}

// The talk cut by a firewall rule in the Running gateway's namespace (the data port stays
// open) until both gateways are Running and hold the address, the client served by the one
// that took over; then the rule removed, and the clock runs until the client is served again
// by the single holder.
void MeasureHeal(PairBench& bench, BenchGateway& running, std::chrono::seconds patience)
{
    const std::string port = std::to_string(bench.TalkPort());
    for (const std::string& rule : {std::string("add table inet kelcut"),
                                    std::string("add chain inet kelcut input { type filter hook input priority 0 ; }"),
                                    "add rule inet kelcut input udp dport " + port + " drop"}) {
        kel::test::ProcessResult r = kel::test::runProcess(running.Ns().exec({"nft", rule}), 30s);
        if (r.exitCode != 0) {
            std::printf("pair: skipped: nft cannot cut the talk here: %s%s\n", r.err.c_str(), r.out.c_str());
            return;
        }
    }
    BenchGateway& other = bench.Other(running);
    const Clock::time_point cut = Clock::now();
    // When each gateway's core raised the event of lost talk.
    const size_t lostBefore[2] = {Shown(running, kTalkLost), Shown(other, kTalkLost)};
    double lost[2] = {-1, -1};
    auto noteLost = [&] {
        BenchGateway* g[2] = {&running, &other};
        for (int i = 0; i < 2; ++i)
            if (lost[i] < 0 && Shown(*g[i], kTalkLost) > lostBefore[i])
                lost[i] = Since(cut);
    };
    while (Since(cut) < std::chrono::duration<double>(patience).count() &&
           !(running.HoldsService() && other.HoldsService())) {
        noteLost();
        std::this_thread::sleep_for(200ms);
    }
    noteLost();
    std::printf("pair: talk cut: \"%s\" raised %s after the cut on the Running gateway, %s on the other  (%s)\n",
                kTalkLost, Seconds(lost[0]).c_str(), Seconds(lost[1]).c_str(), kel::bench::pair::LoadText().c_str());
    if (!running.HoldsService() || !other.HoldsService()) {
        std::printf("pair: heal: both gateways did not hold the address within %lld s of the cut\n",
                    static_cast<long long>(patience.count()));
        return;
    }
    for (int i = 0; i < 20 && !Answered(bench.Client()); ++i)
        std::this_thread::sleep_for(100ms);
    const std::string before = ClientNeighbour(bench.Client());

    const Clock::time_point t0 = Clock::now();
    kel::test::runProcess(running.Ns().exec({"nft", "delete table inet kelcut"}), 30s);
    double settled = -1;
    double answered = -1;
    BenchGateway* holder = nullptr;
    while (Since(t0) < std::chrono::duration<double>(patience).count()) {
        holder = bench.Holder();
        if (holder != nullptr && settled < 0)
            settled = Since(t0);
        if (holder == nullptr)
            settled = -1;
        if (holder != nullptr && Answered(bench.Client()) && ClientNeighbour(bench.Client()) == Mac(bench, *holder)) {
            answered = Since(t0);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (answered < 0) {
        std::printf("pair: heal: the client was not served again within %lld s of the heal (one holder: %s; the "
                    "client's entry: %s)\n",
                    static_cast<long long>(patience.count()), holder != nullptr ? "yes" : "no",
                    ClientNeighbour(bench.Client()).c_str());
        return;
    }
    const BenchGateway& yielder = bench.Other(*holder);
    std::printf("pair: heal of a talk cut (both Running, %.0f s after the cut): the client served again by the "
                "single holder %.2f s after the talk returned (one holder after %.2f s; the client's entry before "
                "the heal: %s, %s)  (%s)\n",
                std::chrono::duration<double>(t0 - cut).count(), answered, settled, before.c_str(),
                before == Mac(bench, yielder) ? "the yielder's" : "the keeper's", kel::bench::pair::LoadText().c_str());
}

// The pair plug-in's "RELOAD" (its row's proc_code 31) given on the Running gateway, rounds
// times, each once a single holder serves the client: how long the clients were without the
// address, and whether the copy for the twin ("EXPROC[31]-PAIR", the relay's debug line of
// sending it) left before the reloaded plug-in's start line (its serial-talk warning) in the
// reloaded gateway's pair log.
void MeasureReloads(PairBench& bench, int rounds, std::chrono::seconds patience)
{
    const double limit = std::chrono::duration<double>(patience).count();
    int copyFirst = 0;
    int measured = 0;
    double shortest = -1, longest = -1;
    for (int round = 1; round <= rounds; ++round) {
        BenchGateway* running = nullptr;
        const Clock::time_point settle = Clock::now();
        while (Since(settle) < limit) {
            running = bench.Holder();
            if (running != nullptr && Answered(bench.Client()) && ClientNeighbour(bench.Client()) == Mac(bench, *running))
                break;
            running = nullptr;
            std::this_thread::sleep_for(200ms);
        }
        if (running == nullptr) {
            std::printf("pair: reload round %d: no single holder serving the client within %.0f s\n", round, limit);
            return;
        }
        const std::filesystem::path log = running->Process().Root() / "logs" / "libtwinsync.so.log";
        const size_t mark = kel::test::ReadFile(log).size();
        const size_t twinMark = LogSize(bench.Other(*running));
        const Clock::time_point t0 = Clock::now();
        const std::string given = running->Probe("CMD 0\tEXPROC[31]\tRELOAD\t");
        if (given.rfind("ok ", 0) != 0) {
            std::printf("pair: reload round %d: the command was not given: %s\n", round, given.c_str());
            return;
        }
        double released = -1;
        double answered = -1;
        BenchGateway* holder = nullptr;
        while (Since(t0) < limit) {
            if (released < 0 && !running->HoldsService())
                released = Since(t0);
            holder = released >= 0 ? bench.Holder() : nullptr;
            if (holder != nullptr && Answered(bench.Client()) && ClientNeighbour(bench.Client()) == Mac(bench, *holder)) {
                answered = Since(t0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (answered < 0) {
            std::printf("pair: reload round %d: the client was not served again within %.0f s (released: %s)\n", round,
                        limit, Seconds(released).c_str());
            return;
        }
        std::this_thread::sleep_for(1500ms);  // the plug-in's debug lines reach its log within a second
        const std::string text = kel::test::ReadFile(log).substr(mark);
        const size_t copy = text.find("EXPROC[31]-PAIR");
        const size_t start = text.find("串口对话配置错误");
        const bool first = copy != std::string::npos && (start == std::string::npos || copy < start);
        copyFirst += first ? 1 : 0;
        const double gap = answered - released;
        const double bindGap =
            LogGap(*holder, holder == running ? mark : twinMark, {kClaimedRunning, kToRunning}, kBinding);
        shortest = measured == 0 ? gap : std::min(shortest, gap);
        longest = measured == 0 ? gap : std::max(longest, gap);
        ++measured;
        std::printf("pair: reload round %d on the Running gateway: address released at %.2f s, the client served "
                    "again %s at %.2f s: without the address %.2f s (bound %s after it took the role); the copy for "
                    "the twin %s the reloaded plug-in's start line  (%s)\n",
                    round, released, holder == running ? "by the same gateway" : "by the twin", answered, gap,
                    Seconds(bindGap).c_str(),
                    copy == std::string::npos ? "not logged before" : first ? "left before" : "left after",
                    kel::bench::pair::LoadText().c_str());
    }
    std::printf("pair: reload: %d rounds, clients without the address %.2f to %.2f s, the copy before the start line "
                "in %d\n",
                measured, shortest, longest, copyFirst);
}

}  // namespace

int main()
{
    if (std::string why = kel::test::netnsUnavailable(); !why.empty()) {
        std::printf("pair: skipped: %s\n", why.c_str());
        return 0;
    }
    const char* patienceText = std::getenv("PAIR_FAILOVER_PATIENCE");
    const auto patience = std::chrono::seconds(patienceText != nullptr ? std::atoi(patienceText) : 120);
    const char* killAfterText = std::getenv("PAIR_FAILOVER_KILL_AFTER");
    const auto killAfter = std::chrono::seconds(killAfterText != nullptr ? std::atoi(killAfterText) : 0);
    const char* signalText = std::getenv("PAIR_FAILOVER_SIGNAL");
    const bool term = signalText != nullptr && std::string(signalText) == "TERM";
    const char* healText = std::getenv("PAIR_FAILOVER_HEAL");
    const bool heal = healText != nullptr && std::string(healText) == "1";
    const char* commandsText = std::getenv("PAIR_FAILOVER_COMMANDS");
    const int commandRate = commandsText != nullptr ? std::atoi(commandsText) : 0;
    const char* icmpText = std::getenv("PAIR_FAILOVER_ICMP_RATELIMIT");
    const char* reloadText = std::getenv("PAIR_FAILOVER_RELOAD");
    const int reloads = reloadText != nullptr ? std::atoi(reloadText) : 0;
    try {
        const char* parm = std::getenv("PAIR_FAILOVER_PARM");
        // The recording driver and its command equipment only where commands are given.
        const bool probe = commandRate > 0 || reloads > 0;
        PairBench bench(BenchExtras{parm != nullptr ? parm : R"("switching":0)", probe, probe ? CommandSql() : ""});
        if (icmpText != nullptr &&
            !(SetIcmpRateLimit(bench.A().Ns(), icmpText) && SetIcmpRateLimit(bench.B().Ns(), icmpText))) {
            std::printf("pair: skipped: net.ipv4.icmp_ratelimit cannot be set in the namespaces\n");
            return 0;
        }
        std::string why;
        const Clock::time_point started = Clock::now();
        BenchGateway* running = StartSettled(bench, why);
        if (running == nullptr) {
            std::printf("pair: skipped: %s\n", why.c_str());
            return 0;
        }
        if (heal || reloads > 0) {
            while (Clock::now() - started < killAfter && bench.Holder() == running)
                std::this_thread::sleep_for(200ms);
            if (heal)
                MeasureHeal(bench, *running, patience);
            else
                MeasureReloads(bench, reloads, patience);
            return 0;
        }
        BenchGateway& survivor = bench.Other(*running);
        const std::string survivorMac = Mac(bench, survivor);
        // The client knows the address at the Running gateway before the crash.
        for (int i = 0; i < 20 && !Answered(bench.Client()); ++i)
            std::this_thread::sleep_for(100ms);
        const std::string before = ClientNeighbour(bench.Client());
        while (Clock::now() - started < killAfter && bench.Holder() == running)
            std::this_thread::sleep_for(200ms);

        // The plug-in's debug lines reach its log within a second; a killed hubd's last ones never.
        std::this_thread::sleep_for(1500ms);
        const double claimGap = LogGap(*running, 0, {kClaimedRunning, kToRunning}, kBinding);
        const size_t survivorMark = LogSize(survivor);
        const Clock::time_point t0 = Clock::now();
        // A planned stop takes its time; the clock runs meanwhile.
        std::atomic<double> ended{-1};
        std::thread stopper;
        if (term) {
            stopper = std::thread([&] {
                running->Process().Signal(SIGTERM, 60s);
                ended = Since(t0);
            });
        } else {
            running->Process().Kill(30s);
        }
        // Commands given on the survivor meanwhile, at their rate, until it is answered.
        std::atomic<bool> served{false};
        std::atomic<unsigned> given{0};
        std::thread commander;
        if (commandRate > 0) {
            commander = std::thread([&] {
                for (unsigned n = 0; !served.load(); ++n) {
                    given += IssueCommand(survivor, n) ? 1 : 0;
                    std::this_thread::sleep_until(t0 + (n + 1) * std::chrono::milliseconds(1000) / commandRate);
                }
            });
        }
        double released = -1;
        double bound = -1;
        double answered = -1;
        while (Since(t0) < std::chrono::duration<double>(patience).count()) {
            if (released < 0 && !running->HoldsService())
                released = Since(t0);
            if (bound < 0 && survivor.HoldsService())
                bound = Since(t0);
            if (bound >= 0 && Answered(bench.Client()) && ClientNeighbour(bench.Client()) == survivorMac) {
                answered = Since(t0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        served = true;
        if (commander.joinable())
            commander.join();
        if (stopper.joinable())
            stopper.join();
        if (answered < 0) {
            std::printf("pair: failover: the survivor did not answer at the service address within %lld s "
                        "(bound: %s)\n",
                        static_cast<long long>(patience.count()), bound < 0 ? "no" : "yes");
            return 0;
        }
        const std::string stopped =
            term ? "; released by the stopped gateway at " + Seconds(released) + ", its hubd ended at " +
                       Seconds(ended.load())
                 : "";
        std::this_thread::sleep_for(1500ms);
        const double takeOverGap = LogGap(survivor, survivorMark, {kTookOver}, kBinding);
        std::string extra = "; the survivor bound it " + Seconds(takeOverGap) + " after its line \"" + kTookOver +
                            "\", the Running gateway at start " + Seconds(claimGap) + " after it took the role";
        if (commandRate > 0)
            extra += "; " + std::to_string(given.load()) + " commands given on the survivor meanwhile, " +
                     std::to_string(commandRate) + " a second";
        if (icmpText != nullptr)
            extra += std::string("; net.ipv4.icmp_ratelimit ") + icmpText;
        std::printf("pair: failover from %s of the Running hubd to the service address answering on the "
                    "survivor: %.2f s (bound on the survivor at %.2f s%s; %s %.0f s after start; client's "
                    "entry before: %s%s)  (goal < 3 s)  (%s)\n",
                    term ? "SIGTERM (a planned stop)" : "SIGKILL", answered, bound, stopped.c_str(),
                    term ? "stopped" : "killed", std::chrono::duration<double>(t0 - started).count(),
                    before.empty() ? "none" : before.c_str(), extra.c_str(), kel::bench::pair::LoadText().c_str());
    } catch (const std::exception& e) {
        std::printf("pair: skipped: the bench could not be made: %s\n", e.what());
    }
    return 0;
}
