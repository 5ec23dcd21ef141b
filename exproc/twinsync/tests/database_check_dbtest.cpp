// What the role arbiter asks of the database, against the private server: the probe's answer
// kept for 120 s on an injected clock and following the server down and back; the replication
// restart with the INI login, its password only in the child's MYSQL_PWD (never on any command
// line of the machine), and its two statements reaching the server once.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "database_check.h"
#include "testsupport.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::ConfigFile;
using kel::test::TempDir;
using kel::test::TestDb;
using kel::test::testDbEnv;
using kel::test::waitFor;

TEST(DatabaseProbe, AnswerKeptForTwoMinutesAndFollowingTheServer)
{
    CTwinSyncApp app;
    app.Init();
    auto now = std::chrono::steady_clock::now();
    CDatabaseProbe probe([&] { return now; });
    EXPECT_TRUE(probe.Connectable(app.getDbHold()));

    kel::test::stopServer();
    now += 119s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe.Connectable(app.getDbHold()));  // kept: the server is not asked
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    now += 1s;
    EXPECT_FALSE(probe.Connectable(app.getDbHold()));
    kel::test::resumeServer();
    now += 119s;
    EXPECT_FALSE(probe.Connectable(app.getDbHold()));
    now += 1s;
    EXPECT_TRUE(probe.Connectable(app.getDbHold()));

    CDatabaseProbe noPool([&] { return now; });
    EXPECT_FALSE(noPool.Connectable(nullptr));
}

// A TCP port that accepts connections and never answers: a client waits in its handshake.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listening socket";
        m_port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(); }
    // Pending connections are reset: the waiting client ends.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }

private:
    const char* m_name;
};

std::string Unique(const std::string& prefix)
{
    std::random_device random;
    return prefix + std::to_string(getpid()) + "_" + std::to_string(random());
}

// The mysql client started by the restart, found by a mark in the environment it inherited.
pid_t FindClient(const std::string& mark)
{
    pid_t found = 0;
    waitFor(
        [&] {
            for (pid_t pid : kel::test::processesWithEnv(mark))
                if (pid != getpid())
                    found = pid;
            return found != 0;
        },
        5s);
    return found;
}

TEST(ReplicationRestart, LoginFromTheIniAndThePasswordOnlyInTheChildsEnvironment)
{
    SilentServer server;
    ScopedEnv host("MYSQL_HOST", "127.0.0.1");
    ScopedEnv port("MYSQL_TCP_PORT", std::to_string(server.port()));
    TempDir dir;

    // No [TWINSYNC] keys: the built-in login.
    {
        const std::string mark = Unique("mark");
        ScopedEnv marked("KEL_TEST_MARK", mark);
        ConfigFile cfg(dir.path());
        CTwinSyncApp app;
        app.Init();
        ASSERT_TRUE(app.RestartReplication());
        const pid_t pid = FindClient("KEL_TEST_MARK=" + mark);
        ASSERT_NE(pid, 0) << "the mysql client did not start or ended at once";
        EXPECT_EQ(kel::test::processArgv(pid),
                  (std::vector<std::string>{"/usr/bin/mysql", "-uvelmora", "-Bse", "stop slave;start slave;"}));
        const std::vector<pid_t> withPassword = kel::test::processesWithEnv("MYSQL_PWD=KWOSN3952");
        EXPECT_NE(std::find(withPassword.begin(), withPassword.end(), pid), withPassword.end());
    }

    // The INI login; a password of this run, so that any command line holding it is ours.
    const std::string password = Unique("pw");
    const std::string mark = Unique("mark");
    ScopedEnv marked("KEL_TEST_MARK", mark);
    ConfigFile cfg(dir.path(), {{"TWINSYNC", {{"REPLUSER", "pairuser"}, {"REPLPASSWORD", password}}}});
    CTwinSyncApp app;
    app.Init();
    ASSERT_TRUE(app.RestartReplication());
    const pid_t pid = FindClient("KEL_TEST_MARK=" + mark);
    ASSERT_NE(pid, 0);
    EXPECT_EQ(kel::test::processArgv(pid),
              (std::vector<std::string>{"/usr/bin/mysql", "-upairuser", "-Bse", "stop slave;start slave;"}));
    EXPECT_EQ(kel::test::processesWithEnv("MYSQL_PWD=" + password), std::vector<pid_t>{pid});
    EXPECT_EQ(getenv("MYSQL_PWD"), nullptr);
    // No command line of the machine holds the password.
    std::vector<pid_t> holders;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const std::string& arg : kel::test::processArgv(std::stoi(name)))
            if (arg.find(password) != std::string::npos)
                holders.push_back(std::stoi(name));
    }
    EXPECT_TRUE(holders.empty()) << "a command line holds the password";

    server.close();
    EXPECT_TRUE(waitFor([&] {
        for (pid_t p : kel::test::processesWithEnv("KEL_TEST_MARK=" + mark))
            if (p != getpid())
                return false;
        return true;
    }, 10s));
}

TEST(ReplicationRestart, StatementsReachTheServerOnce)
{
    TestDb db;
    db.exec("SET GLOBAL log_output='TABLE'");
    db.exec("TRUNCATE TABLE mysql.general_log");
    db.exec("SET GLOBAL general_log=ON");
    const kel::test::TestDbEnv& env = testDbEnv();
    ScopedEnv host("MYSQL_HOST", "127.0.0.1");
    ScopedEnv port("MYSQL_TCP_PORT", std::to_string(env.port));
    TempDir dir;
    ConfigFile cfg(dir.path(), {{"TWINSYNC", {{"REPLUSER", env.user}, {"REPLPASSWORD", env.password}}}});
    CTwinSyncApp app;
    app.Init();
    ASSERT_TRUE(app.RestartReplication());

    auto count = [&](const char* statement) {
        return std::stoi(*db.scalar("SELECT COUNT(*) FROM mysql.general_log WHERE command_type='Query' AND "
                                    "CONVERT(argument USING utf8mb4)=?",
                                    {statement}));
    };
    EXPECT_TRUE(waitFor([&] { return count("stop slave") == 1 && count("start slave") == 1; }, 10s));
    std::this_thread::sleep_for(300ms);  // a second run would show by now
    EXPECT_EQ(count("stop slave"), 1);
    EXPECT_EQ(count("start slave"), 1);
    db.exec("SET GLOBAL general_log=OFF");
    db.exec("TRUNCATE TABLE mysql.general_log");
}

}  // namespace
}  // namespace twinsync
