// A processor that commands its own host, end to end: the real hubd and core against the
// private MariaDB with a copy of the host-probe processor (tests/plugins/hostprobe) whose
// thread sends its own processor "RELOAD" every 100 ms. The core carries each one out on its
// delayed-command thread, where the processor's reload joins the very thread that asked; for
// ten seconds, then SIGTERM ends the daemon in order, with no thread of the processor left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::TempDir;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

// The lines of the probe's trace file that are exactly line.
size_t CountTraced(const std::string& path, const std::string& line)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line ? 1 : 0;
    return n;
}

}  // namespace

TEST(ProcessorReloadGateway, AProcessorReloadingItselfEvery100MsForTenSecondsStopsCleanly)
{
    TestDb db;
    db.truncate({"equip", "exproc", "alarmproc"});
    db.exec("INSERT INTO exproc (proc_code, proc_module, proc_name, required) "
            "VALUES (7, 'libtestproc_selfreload.so', 'self reload', 0)");
    GatewayProcess gateway({}, {});
    // The file name steers the probe: "selfreload" runs the thread that sends the reloads.
    fs::copy_file(fs::path(KEL_BIN_DIR) / "testplugins" / "libtestproc.so",
                  gateway.Root() / "bin" / "libtestproc_selfreload.so");
    TempDir traces;
    const std::string trace = traces.file("trace.txt");
    gateway.AddEnv("KEL_TEST_PLUGIN_TRACE=" + trace);
    const auto count = [&](const char* call) { return CountTraced(trace, std::string("7 ") + call); };

    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return count("reloaded") > 0; }, kPatience)) << gateway.Console();
    std::this_thread::sleep_for(10s);  // the length of the case, not a pace
    const size_t reloads = count("reloaded");
    EXPECT_GE(reloads, 10u) << "it went on reloading itself";

    const int status = gateway.Signal(SIGTERM, kPatience);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << gateway.Console();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(CountLines(gateway.Console(), {"exit…"}), 1u) << gateway.Console();
    EXPECT_EQ(count("init"), 1u) << "every reload was the same instance's own";
    EXPECT_EQ(count("release"), 1u);
    EXPECT_EQ(count("thread begin"), count("thread end")) << "no thread of the processor left";
    db.truncate({"exproc", "sysevt"});
}
