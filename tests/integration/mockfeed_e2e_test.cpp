// The gateway end to end: the real hubd, core, simulation driver and pool against the private
// MariaDB. A copy of the deliverables runs from a private folder (so the core's snapshot and
// fault files land there), with a configuration that paces the driver at 20 ms and makes every
// simulation step an alarm tick, so an important YC point goes into alarm and back within
// milliseconds. The test reads the console and the event tables, then stops the daemon with
// SIGINT as Ctrl-C would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countLines(const std::string& text, std::initializer_list<std::string> parts)
{
    size_t n = 0;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

class MockfeedGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp.path();
        fs::create_directories(root / "bin");
        fs::create_directories(root / "run");
        for (const char* file : {"hubd", "libcorehub.so", "libmockfeed.so", "libdbhold.so", "liblog.so"})
            fs::copy_file(fs::path(KEL_BIN_DIR) / file, root / "bin" / file);
        cfg = std::make_unique<kel::test::ConfigFile>(
            tmp.path(), kel::test::IniSections{
                            {"MOCKFEED", {{"SCAN_PACE_MS", "20"}, {"YC_ALARM_ODDS", "1"}}},
                            {"LOG", {{"DIR", (root / "logs").string()}, {"CONSOLE", "0"}}}});

        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc",
                     "ycyxevt", "sysevt", "setevt", "yx_rec"});
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, "
                "alarm_scheme) VALUES (1, 1, '机房温湿度', 'libmockfeed.so', 'COM1', 7), "
                "(1, 2, '烟感探测器', 'libmockfeed.so', 'COM1', 7)");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, "
                "restore_min, restore_max, lvl_level, alarm_scheme, outmin_evt, outmax_evt) "
                "VALUES (1, 1, 1, '温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f'),"
                " (1, 1, 2, '湿度', '%RH', 20, 80, 32, 68, 2, 3, '过低：%.1f', '过高：%.1f')");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, "
                "evt_01, evt_10) VALUES (1, 2, 1, '主机房烟感', 0, 5, 3, '报警', '正常')");
    }

    void TearDown() override
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start()
    {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KEL_CFG=" + cfg->path(),
                                        "KEL_HUBD_LOCK=" + (root / "lock").string()};
        std::vector<char*> envp;
        for (std::string& item : env)
            envp.push_back(item.data());
        envp.push_back(nullptr);
        std::string program = (root / "bin" / "hubd").string();
        std::string out = (root / "out.txt").string();
        std::string run = (root / "run").string();
        pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(out.c_str(), "w");
            if (f == nullptr || dup2(fileno(f), STDOUT_FILENO) < 0 || chdir(run.c_str()) != 0)
                _exit(127);
            char* argv[] = {program.data(), nullptr};
            execve(program.c_str(), argv, envp.data());
            _exit(126);
        }
        ASSERT_GT(pid, 0);
    }

    std::string console() { return readFile(root / "out.txt"); }

    long rows(const std::string& sql)
    {
        return std::stol(db.scalar(sql).value_or("0"));
    }

    kel::test::TempDir tmp;
    fs::path root;
    std::unique_ptr<kel::test::ConfigFile> cfg;
    TestDb db;
    pid_t pid = -1;
};

TEST_F(MockfeedGateway, SimulatedAlarmAndRestoreReachConsoleAndTables)
{
    start();
    ASSERT_TRUE(waitFor([&] { return console().find("start...") != std::string::npos; }, kPatience));

    // The simulator's alarm value and the normal value after it: printed and stored.
    // hubd prints "[hh:mm:ss] " and the event's text.
    EXPECT_TRUE(waitFor([&] {
        return countLines(console(), {"] 温度过高：", "℃"}) >= 1 &&
               countLines(console(), {"] 温度恢复正常，当前值：", "℃"}) >= 1;
    }, kPatience)) << console();
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND ycyx_no=1 "
                    "AND ycyx_type='C' AND lvl_level=3 AND `event` LIKE '温度过高：%℃'") >= 1 &&
               rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND ycyx_no=1 "
                    "AND ycyx_type='C' AND `event` LIKE '温度恢复正常，当前值：%℃'") >= 1;
    }, kPatience));
    // An unimportant point never leaves its limits; the start row is in.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=2"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='启动监控'"), 1);

    // Ctrl-C: an orderly stop, the exit row, nothing left behind by a crash.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kPatience));
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(console().find("exit…"), std::string::npos);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='退出监控'"), 1);
    EXPECT_FALSE(fs::exists(root / "run" / "log_fault.txt"));
}

}  // namespace
