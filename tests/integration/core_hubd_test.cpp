// hubd with the real core as a real process against the private MariaDB: it starts, brings
// the core up, prints the events the core hands it, and stops and releases on SIGTERM; with the
// database down at start the core raises its waiting events and goes on without it after
// the thirtieth, or takes the database when it comes back in time.
// Each test runs a private copy of the deliverables (hubd, the core and the libraries it
// opens by name), so the core's folder (and its snapshot file) is the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::ConfigFile;
using kel::test::TempDir;
using kel::test::waitFor;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of the daemon's output without their "[hh:mm:ss] " stamp.
std::vector<std::string> unstamped(const std::string& text)
{
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(std::regex_replace(line, stamp, ""));
    return out;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CoreHubd : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = tmp.path();
        for (const auto& entry : fs::directory_iterator(KEL_BIN_DIR)) {
            const fs::path& p = entry.path();
            if (entry.is_regular_file() && (p.extension() == ".so" || p.filename() == "hubd"))
                fs::copy_file(p, folder / p.filename());
        }
    }

    void TearDown() override
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the private hubd with KEL_CFG = cfg; its standard output goes to out.txt.
    void start(const std::string& cfg)
    {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC", "KEL_CFG=" + cfg,
                                        "KEL_HUBD_LOCK=" + (folder / "lock").string()};
        const std::vector<std::string> sanitizer = kel::test::sanitizerEnvironment(folder.string());
        env.insert(env.end(), sanitizer.begin(), sanitizer.end());
        std::vector<char*> envp;
        for (std::string& item : env)
            envp.push_back(item.data());
        envp.push_back(nullptr);
        std::string program = (folder / "hubd").string();
        std::string out = (folder / "out.txt").string();
        pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(out.c_str(), "w");
            if (f == nullptr || dup2(fileno(f), STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0)
                _exit(127);
            char* argv[] = {program.data(), nullptr};
            execve(program.c_str(), argv, envp.data());
            _exit(125);
        }
        ASSERT_GT(pid, 0);
    }

    std::vector<std::string> output() { return unstamped(readFile(folder / "out.txt")); }

    bool waitForLine(const std::string& line, std::chrono::milliseconds patience)
    {
        return waitFor([&] { return hasLine(output(), line); }, patience);
    }

    // SIGTERM once the daemon runs its loop; returns its exit status (-1 when it hung).
    int stop()
    {
        EXPECT_TRUE(waitForLine("start service finish", 60s)) << readFile(folder / "out.txt");
        EXPECT_TRUE(waitFor([&] { return kel::test::catchesSignal(pid, SIGTERM); }, 30s));
        kill(pid, SIGTERM);
        int status = 0;
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s))
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir tmp;
    fs::path folder;
    pid_t pid = -1;
};

// The ordered stop: "exit…" after the loop, then stop and release twice, the second finding
// nothing left to do.
void expectOrderedStop(const std::vector<std::string>& lines)
{
    auto exitLine = std::find(lines.begin(), lines.end(), "exit…");
    ASSERT_NE(exitLine, lines.end());
    EXPECT_EQ(std::count(exitLine, lines.end(), "stop service finish"), 2);
    EXPECT_EQ(std::count_if(exitLine, lines.end(),
                            [](const std::string& l) { return l.rfind("releaseAll finish", 0) == 0; }),
              2);
}

TEST_F(CoreHubd, BringsTheCoreUpAgainstTheDatabaseAndStopsOnSigterm)
{
    // One equipment of another station whose driver module does not exist: two events the
    // core raises while it comes up, printed by the daemon.
    kel::test::TestDb db;
    db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc"});
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv) "
            "VALUES (2, 9, '远端设备', 'libnosuchdrv.so')");
    start(kel::test::testDir() + "/kel.cfg");
    int status = stop();
    db.truncate({"equip", "sysevt"});
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines = output();
    EXPECT_TRUE(hasLine(lines, "数据库中的站点号（2）与配置文件的设置（1）不一致"));
    EXPECT_TRUE(hasLine(lines, "libnosuchdrv.so加载未成功"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "start...");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("The database driver name: ", 0) == 0; }),
              1);
    EXPECT_FALSE(hasLine(lines, "waiting connection 0"));
    EXPECT_TRUE(hasLine(lines, "InitCoreHub finish"));
    expectOrderedStop(lines);
}

TEST_F(CoreHubd, WithoutADatabaseItWaitsThirtyTimesAndGoesOn)
{
    // A port where nothing listens: every attempt is refused at once.
    TempDir cfgDir;
    ConfigFile cfg(cfgDir.path(), {{"TESTDB", {{"PORT", "1"}}}});
    start(cfg.path());
    ASSERT_TRUE(waitForLine("start service finish", 90s)) << readFile(folder / "out.txt");
    std::vector<std::string> lines = output();
    for (int n = 0; n < 30; ++n)
        EXPECT_TRUE(hasLine(lines, "waiting connection " + std::to_string(n))) << n;
    EXPECT_FALSE(hasLine(lines, "waiting connection 30"));
    const std::string giveUp =
        "数据库连接失败，请检查数据库驱动是否已安装，数据库服务是否已安装并启动，数据库(tivra)是否已安装";
    auto last = std::find(lines.begin(), lines.end(), "waiting connection 29");
    auto gaveUp = std::find(lines.begin(), lines.end(), giveUp);
    EXPECT_TRUE(last < gaveUp && gaveUp < std::find(lines.begin(), lines.end(), "InitCoreHub finish"));
    EXPECT_EQ(stop(), 0);
    expectOrderedStop(output());
}

TEST_F(CoreHubd, TakesTheDatabaseWhenItComesBackDuringTheWait)
{
    kel::test::stopServer();
    start(kel::test::testDir() + "/kel.cfg");
    bool waited = waitForLine("waiting connection 2", 30s);
    kel::test::resumeServer();
    ASSERT_TRUE(waited) << readFile(folder / "out.txt");
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& l : output())
            if (l.rfind("The database driver name: ", 0) == 0)
                return true;
        return false;
    }, 40s)) << readFile(folder / "out.txt");
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(hasLine(output(), "waiting connection 29"));
}

}  // namespace
