// The hot-standby pair's replication figures on the namespace bench of the pair's tests
// (tests/integration/pair/pair_bench.h, settled by pair_bench_run.h), both gateways with the
// recording driver librtprobe.so:
//  - lag: the Running gateway's driver changes YC values at a set rate, round robin over
//    20 equipment of 100 YC each, every value the wall-clock millisecond of its change; the
//    standby's driver polls its own core's values every 2 ms (probe_value_stream.h). A change
//    is reached when the standby's core shows it or a later value of the same point; its lag
//    is that moment less the change's. Both drivers read the one clock of the machine.
//  - the first change: the first values of an equipment once the pair settled, and a later
//    change of them, to the standby's core (the standby feeds an equipment's values once they
//    arrived twice since its status was last unknown or faulty).
//  - loss across a failover: text events raised on the Running gateway and commands issued on
//    the standby (relayed to its twin) at 5 a second each, then SIGKILL of the Running hubd;
//    commands go on on the survivor until it took over. Counted: the events the survivor
//    raised against those raised, the commands run by either driver against those issued.
// Prints "pair first change: ...", "pair lag: ..." and "pair loss: ..." lines, or "pair
// replication: skipped: ..." where network namespaces cannot be made or the bench does not
// settle. Raw records go to the file named by PAIR_REPL_RAW (default: none).
//   PAIR_REPL_RATE      value changes a second (default 10000)
//   PAIR_REPL_DATACYC   the pair's "datacyc" in ms (default 1000, the plug-in's default)
//   PAIR_REPL_SECONDS   seconds of value changes (default 30)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "pair_bench_run.h"
#include "probe_answers.h"

using namespace std::chrono_literals;
using kel::bench::pair::Clock;
using kel::bench::pair::CommandSql;
using kel::bench::pair::IssueCommand;
using kel::bench::pair::LoadText;
using kel::bench::pair::Since;
using kel::bench::pair::StartSettled;
using kel::test::pair::BenchExtras;
using kel::test::pair::BenchGateway;
using kel::test::pair::PairBench;

namespace {

constexpr unsigned kFirstEquip = 101;
constexpr unsigned kEquipCount = 20;
constexpr unsigned kPoints = 100;
constexpr unsigned kWatchMs = 2;

unsigned EnvNumber(const char* name, unsigned fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : fallback;
}

// The equipment of both gateways (the one the commands go to, and the value stream's) and the
// account the commands are issued as.
std::string EquipmentSql()
{
    std::ostringstream sql;
    sql << CommandSql() << "\nINSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) VALUES ";
    for (unsigned e = 0; e < kEquipCount; ++e)
        sql << (e > 0 ? ", " : "") << "(1, " << kFirstEquip + e << ", '流设备" << e << "', 'librtprobe.so', 0)";
    sql << ";\nINSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, yc_max) VALUES ";
    for (unsigned e = 0; e < kEquipCount; ++e) {
        for (unsigned p = 1; p <= kPoints; ++p)
            sql << (e + p > 1 ? ", " : "") << "(1, " << kFirstEquip + e << ", " << p << ", '点" << p << "', 1e8)";
    }
    sql << ";";
    return sql.str();
}

// The same millisecond clock as the drivers' (probe_value_stream.h).
long long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) % 10000000;
}

// a - b on the drivers' clock, which wraps at 10,000,000 ms.
long long Diff(long long a, long long b)
{
    long long d = a - b;
    if (d < -5000000)
        d += 10000000;
    else if (d > 5000000)
        d -= 10000000;
    return d;
}

double Percentile(std::vector<long long> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    return static_cast<double>(v[at]);
}

struct Lag {
    size_t pushed = 0;
    size_t shown = 0;      // changes the standby's core showed themselves
    size_t reached = 0;    // changes it showed or passed over for a later value
    std::vector<long long> changeLag;  // per change reached
    std::vector<long long> shownLag;   // per change shown
    double seconds = 0;
};

// Reads the two dumps: "P point ms" from the Running side, "W point value ms" from the standby.
Lag Measure(const std::string& runningDump, const std::string& standbyDump)
{
    std::map<unsigned, std::vector<long long>> pushed;
    std::map<unsigned, std::vector<std::pair<long long, long long>>> seen;  // value, when
    std::ifstream in(runningDump);
    long long first = -1, last = -1;
    for (std::string kind; in >> kind;) {
        unsigned point = 0;
        long long ms = 0;
        in >> point >> ms;
        if (kind == "P") {
            pushed[point].push_back(ms);
            if (first < 0)
                first = ms;
            last = ms;
        }
    }
    std::ifstream watch(standbyDump);
    for (std::string kind; watch >> kind;) {
        unsigned point = 0;
        long long value = 0, ms = 0;
        watch >> point >> value >> ms;
        if (kind == "W")
            seen[point].emplace_back(value, ms);
    }
    Lag lag;
    lag.seconds = first < 0 ? 0 : static_cast<double>(Diff(last, first)) / 1000.0;
    for (auto& [point, changes] : pushed) {
        const auto& views = seen[point];
        size_t v = 0;
        for (long long t : changes) {
            ++lag.pushed;
            // The first view of this change or of a later one (values are change times).
            while (v < views.size() && Diff(views[v].first, t) < 0)
                ++v;
            if (v == views.size())
                continue;
            ++lag.reached;
            lag.changeLag.push_back(Diff(views[v].second, t));
            if (views[v].first == t) {
                ++lag.shown;
                lag.shownLag.push_back(Diff(views[v].second, t));
            }
        }
    }
    return lag;
}

void KeepRaw(const std::string& from, const char* label)
{
    const char* raw = std::getenv("PAIR_REPL_RAW");
    if (raw == nullptr || *raw == 0)
        return;
    std::ifstream in(from);
    std::ofstream out(raw, std::ios::app);
    out << "# " << label << "\n" << in.rdbuf();
}

// The first values of an equipment after the pair settled (its status unknown until then),
// then a later change of the same points: when the standby's core showed the equipment's status
// and when all its values.
void MeasureFirstChange(BenchGateway& running, BenchGateway& standby, unsigned cycle)
{
    const std::string equip = std::to_string(kFirstEquip);
    const std::string get = "GETYC " + equip + " " + std::to_string(kPoints);
    auto push = [&](int base) {
        std::string values;
        for (unsigned p = 1; p <= kPoints; ++p)
            values += (p > 1 ? "," : "") + std::to_string(base + static_cast<int>(p));
        return running.Probe("YC " + equip + " " + values) == "ok 0";
    };
    auto shows = [&](int base) {
        const auto p = kel::test::Points(standby.Probe(get));
        return p.size() == kPoints && (p.front().first & 0x300) == 0 && p.front().second == base + 1 &&
               p.back().second == base + static_cast<int>(kPoints);
    };
    // Seconds from a push until the standby's core shows it (and the equipment's status
    // without 0x08 and 0x20); -1 for never within 20 s.
    auto measure = [&](int base, double& statusAt) {
        statusAt = -1;
        const Clock::time_point t0 = Clock::now();
        if (!push(base))
            return -1.0;
        while (Since(t0) < 20.0) {
            if (statusAt < 0) {
                const std::string status = standby.Probe("EQSTAT " + equip);
                if (!status.empty() && (std::atoi(status.c_str()) & 0x28) == 0)
                    statusAt = Since(t0);
            }
            if (shows(base))
                return Since(t0);
            std::this_thread::sleep_for(5ms);
        }
        return -1.0;
    };
    const std::string before = standby.Probe("EQSTAT " + equip);
    double firstStatus = -1, laterStatus = -1;
    const double first = measure(1000, firstStatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * cycle));
    const double later = measure(2000, laterStatus);
    std::printf("pair first change: the first values of an equipment after the pair settled (%u YC; the standby's "
                "status byte for it before: %s) reached the standby's core after %.2f s (its status after %.2f s); "
                "a later change of the same points after %.2f s; data cycle %u ms  (%s)\n",
                kPoints, before.c_str(), first, firstStatus, later, cycle, LoadText().c_str());
}

bool MeasureLag(BenchGateway& running, BenchGateway& standby, unsigned rate, unsigned cycle)
{
    const std::string watchDump = (standby.Process().Root() / "run" / "watch.txt").string();
    const std::string pushDump = (running.Process().Root() / "run" / "push.txt").string();
    const unsigned seconds = EnvNumber("PAIR_REPL_SECONDS", 30);
    const std::string range = std::to_string(kFirstEquip) + " " + std::to_string(kEquipCount) + " " +
                              std::to_string(kPoints) + " ";
    if (standby.Probe("WATCH " + range + std::to_string(kWatchMs)) != "ok" ||
        running.Probe("STREAM " + range + std::to_string(rate)) != "ok") {
        std::printf("pair lag: skipped: the probe drivers refused the streams\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::string pushed = running.Probe("STREAMDUMP " + pushDump);
    // Time for the last changes to arrive: three image rounds and the standby's feed.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * cycle + 1000));
    const std::string watched = standby.Probe("STREAMDUMP " + watchDump);
    if (pushed.rfind("ok ", 0) != 0 || watched.rfind("ok ", 0) != 0 || pushed == "ok -1" || watched == "ok -1") {
        std::printf("pair lag: skipped: the streams were not written (%s / %s)\n", pushed.c_str(), watched.c_str());
        return false;
    }
    KeepRaw(pushDump, "pushed on the Running gateway: P point ms");
    KeepRaw(watchDump, "seen on the standby: W point value ms");
    const Lag lag = Measure(pushDump, watchDump);
    std::printf("pair lag: a YC change on the Running gateway to the standby's core, %.0f changes/s over %u points "
                "(%u equipment x %u YC, each point every %.0f ms), data cycle %u ms: median %.0f ms, 99th "
                "percentile %.0f ms, max %.0f ms (goal < %u ms); %zu changes, %zu reached, %zu shown as themselves "
                "(median %.0f ms, 99th %.0f ms), the rest passed over for a later value; watcher every %u ms  (%s)\n",
                lag.seconds > 0 ? static_cast<double>(lag.pushed) / lag.seconds : 0.0, kEquipCount * kPoints,
                kEquipCount, kPoints, 1000.0 * kEquipCount * kPoints / rate, cycle, Percentile(lag.changeLag, 0.5),
                Percentile(lag.changeLag, 0.99), Percentile(lag.changeLag, 1.0), cycle, lag.pushed, lag.reached,
                lag.shown, Percentile(lag.shownLag, 0.5), Percentile(lag.shownLag, 0.99), kWatchMs, LoadText().c_str());
    return true;
}

// The sequence numbers after "<tag>-" in text.
std::set<unsigned> Tagged(const std::string& text, const std::string& tag)
{
    std::set<unsigned> out;
    for (size_t at = text.find(tag + "-"); at != std::string::npos; at = text.find(tag + "-", at + 1))
        out.insert(static_cast<unsigned>(std::atoi(text.c_str() + at + tag.size() + 1)));
    return out;
}

// The values of the relayed commands a driver ran ("LAGCMD  <equip> <value>" in its log file).
std::multiset<unsigned> CommandsRun(BenchGateway& g)
{
    std::multiset<unsigned> out;
    std::ifstream in(g.Process().Root() / "run" / "librtprobe.so.log");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LAGCMD ", 0) == 0)
            out.insert(static_cast<unsigned>(std::atoi(line.c_str() + line.rfind(' ') + 1)));
    }
    return out;
}

void MeasureLoss(PairBench& bench, BenchGateway& running, BenchGateway& standby, unsigned cycle)
{
    const std::string tag = "lagev" + std::to_string(getpid());
    struct Sent {
        long long ms;
        bool ok;
    };
    std::vector<Sent> events;
    std::vector<Sent> commands;
    auto command = [&](BenchGateway& to) {
        const unsigned n = static_cast<unsigned>(commands.size());
        const long long ms = NowMs();
        commands.push_back({ms, IssueCommand(to, n)});
    };
    // Ten seconds of both streams, then the kill.
    const Clock::time_point start = Clock::now();
    for (int tick = 0; Since(start) < 10.0; ++tick) {
        const long long ms = NowMs();
        const std::string answer = running.Probe("EVENT 3 3 " + tag + "-" + std::to_string(events.size()));
        events.push_back({ms, answer == "ok 0"});
        command(standby);
        std::this_thread::sleep_until(start + (tick + 1) * 200ms);
    }
    const long long killMs = NowMs();
    running.Process().Kill(30s);
    // Commands go on on the survivor until it holds the address, and ten seconds after.
    const Clock::time_point killed = Clock::now();
    double takeover = -1;
    for (int tick = 0; Since(killed) < 150.0; ++tick) {
        command(standby);
        if (takeover < 0 && bench.Holder() == &standby)
            takeover = Since(killed);
        if (takeover >= 0 && Since(killed) > takeover + 10.0)
            break;
        std::this_thread::sleep_until(killed + (tick + 1) * 200ms);
    }
    // The last relayed commands' acknowledgements and events have had time to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * cycle + 1000));

    const std::set<unsigned> raised = Tagged(standby.Process().Console(), tag);
    size_t sentEvents = 0, lostEvents = 0, lostOld = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i].ok)
            continue;
        ++sentEvents;
        if (raised.count(static_cast<unsigned>(i)) == 0) {
            ++lostEvents;
            lostOld += Diff(killMs, events[i].ms) > cycle ? 1 : 0;
        }
    }
    std::printf("pair loss: text events raised on the Running gateway at 5/s, SIGKILL after 10 s: %zu raised, %zu "
                "raised again by the survivor, %zu lost (%zu of them raised more than one data cycle, %u ms, before "
                "the kill)  (goal: none beyond the last data cycle)  (%s)\n",
                sentEvents, sentEvents - lostEvents, lostEvents, lostOld, cycle, LoadText().c_str());

    const std::multiset<unsigned> ranDead = CommandsRun(running);
    const std::multiset<unsigned> ranSurvivor = CommandsRun(standby);
    size_t issued[3] = {}, lost[3] = {}, twice = 0;  // before the kill, until the take-over, after it
    const long long takeoverMs = takeover < 0 ? -1 : (killMs + static_cast<long long>(takeover * 1000)) % 10000000;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (!commands[i].ok)
            continue;
        const int phase = Diff(commands[i].ms, killMs) < 0 ? 0 : (takeoverMs < 0 || Diff(commands[i].ms, takeoverMs) < 0 ? 1 : 2);
        ++issued[phase];
        const size_t runs = ranDead.count(static_cast<unsigned>(i)) + ranSurvivor.count(static_cast<unsigned>(i));
        lost[phase] += runs == 0 ? 1 : 0;
        twice += runs > 1 ? 1 : 0;
    }
    std::printf("pair loss: equipment commands issued on the standby at 5/s (relayed to the Running twin), SIGKILL "
                "of the Running gateway, take-over after %.1f s: before the kill %zu issued, %zu not run; between "
                "the kill and the take-over %zu issued, %zu not run; after it %zu issued, %zu not run; %zu run twice "
                "(%zu run by the killed gateway, %zu by the survivor)  (goal: none lost beyond the unreplicated)  "
                "(%s)\n",
                takeover, issued[0], lost[0], issued[1], lost[1], issued[2], lost[2], twice, ranDead.size(),
                ranSurvivor.size(), LoadText().c_str());
}

}  // namespace

int main()
{
    if (std::string why = kel::test::netnsUnavailable(); !why.empty()) {
        std::printf("pair replication: skipped: %s\n", why.c_str());
        return 0;
    }
    const unsigned rate = EnvNumber("PAIR_REPL_RATE", 10000);
    const unsigned cycle = std::max(200u, EnvNumber("PAIR_REPL_DATACYC", 1000));
    try {
        PairBench bench(BenchExtras{R"("switching":0,"datacyc":)" + std::to_string(cycle), true, EquipmentSql()});
        std::string why;
        BenchGateway* running = StartSettled(bench, why);
        if (running == nullptr) {
            std::printf("pair replication: skipped: %s\n", why.c_str());
            return 0;
        }
        BenchGateway& standby = bench.Other(*running);
        MeasureFirstChange(*running, standby, cycle);
        // A first stream makes every point valid on both cores; the measured one starts after it.
        const std::string range = std::to_string(kFirstEquip) + " " + std::to_string(kEquipCount) + " " +
                                  std::to_string(kPoints) + " ";
        running->Probe("STREAM " + range + "1000");
        const std::string ends[2] = {std::to_string(kFirstEquip), std::to_string(kFirstEquip + kEquipCount - 1)};
        const Clock::time_point t0 = Clock::now();
        auto ready = [&] {
            for (const std::string& e : ends) {
                const auto p = kel::test::Points(standby.Probe("GETYC " + e + " " + std::to_string(kPoints)));
                if (p.size() != kPoints || (p.front().first & 0x300) != 0 || p.front().second <= 0 ||
                    (p.back().first & 0x300) != 0 || p.back().second <= 0)
                    return false;
            }
            return true;
        };
        while (Since(t0) < 90.0 && !ready())
            std::this_thread::sleep_for(200ms);
        running->Probe("STREAMDUMP /dev/null");
        if (!ready()) {
            std::printf("pair replication: skipped: the standby's core did not get the stream's points within 90 s\n");
            return 0;
        }
        MeasureLag(*running, standby, rate, cycle);
        MeasureLoss(bench, *running, standby, cycle);
    } catch (const std::exception& e) {
        std::printf("pair replication: skipped: the bench could not be made: %s\n", e.what());
    }
    return 0;
}
