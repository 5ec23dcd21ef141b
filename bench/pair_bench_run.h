// What the pair's benchmark programs share (pair_failover_bench.cpp, pair_replication_bench.cpp):
// starting both gateways of the namespace bench (tests/integration/pair/pair_bench.h) and
// waiting until one of them alone is Running and holds the service address, the equipment and
// account of the commands they issue through the recording driver, the seconds since a moment,
// and the machine's load average for the summary lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "pair_bench.h"

namespace kel::bench::pair {

using Clock = std::chrono::steady_clock;

// The equipment the benches' commands go to (the recording driver's on both gateways).
inline constexpr unsigned kCommandEquip = 20;

// Its row and the account the commands are issued as: "admin" (password "pw") with every right.
inline std::string CommandSql()
{
    return "INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) VALUES (1, " +
           std::to_string(kCommandEquip) +
           ", '命令设备', 'librtprobe.so', 0);\n"
           "INSERT INTO admin_auth_group VALUES (1, '管理员', 3);\n"
           "INSERT INTO administrator (admin_id, dept_id, administrator, pwd, auth_group_id, valid_bgn, valid_end) "
           "VALUES ('1', 1, 'admin', 'yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A', 1, '2000-01-01 00:00:00', "
           "'2099-12-31 00:00:00');";
}

// Command number n ("LAGCMD" with value n) to the command equipment, given on g through its
// recording driver as "admin" (a standby relays it to its twin): true when the driver passed it
// to the core.
inline bool IssueCommand(const test::pair::BenchGateway& g, unsigned n)
{
    return g.Probe("CMD " + std::to_string(kCommandEquip) + "\tLAGCMD\t\t" + std::to_string(n)).rfind("ok ", 0) == 0;
}

inline double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The 1-minute load average, as "load 3.91".
inline std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return "load " + (first.empty() ? std::string("?") : first);
}

// Starts both hubd and waits up to settle for a single holder of the service address: the
// Running gateway, or null with the reason in why.
inline test::pair::BenchGateway* StartSettled(test::pair::PairBench& bench, std::string& why,
                                             std::chrono::seconds settle = std::chrono::seconds(90))
{
    if (!bench.A().StartHubd(why) || !bench.B().StartHubd(why))
        return nullptr;
    test::pair::BenchGateway* running = nullptr;
    const Clock::time_point t0 = Clock::now();
    while (running == nullptr && Clock::now() - t0 < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running = bench.Holder();
    }
    if (running == nullptr)
        why = "no single holder of the service address within " + std::to_string(settle.count()) + " s";
    return running;
}

}  // namespace kel::bench::pair
