// hubd as a real process: a copy of the daemon in a private folder beside a stand-in core
// (tests/plugins/fakecore), so that RUNPATH $ORIGIN finds it, with a private lock path. The
// stand-in records every call into core.log and, on instruction, hands events to the daemon,
// asks it to exit, fails its initialisation or sleeps in it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 20s;  // guards against a hang; no test should come near it

// Reads the whole file as bytes. A missing or unreadable file yields an empty string rather than
// an error, so a polling caller just sees no content yet.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on '\n'. A trailing newline adds no final empty element, but an empty line in the middle
// does: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Polls pred every 10 ms until it holds or kPatience runs out. The last call after the deadline
// gives a condition that became true during the final sleep one more chance, instead of reporting
// a timeout.
template <class Pred>
bool waitFor(Pred pred)
{
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
        if (pred()) {
            return true;
        }
    }
    return pred();
}

// The stop signals' handlers are in place once the kernel lists them as caught.
bool catchesStopSignals(pid_t pid)
{
    // All three must be caught, because a test may stop the daemon with any one of them.
    return kel::test::catchesSignal(pid, SIGINT) && kel::test::catchesSignal(pid, SIGTERM) &&
           kel::test::catchesSignal(pid, SIGHUP);
}

// An event JSON text as the core hands it over.
std::string eventJson(const std::string& time, const std::string& text)
{
    // The same time fills both confirmtime and time. The text is inserted without escaping, so
    // callers pass text without quotes or backslashes.
    return "{\"alarmscheme\":1,\"confirm\":0,\"confirmtime\":\"" + time +
           "\",\"event\":\"" + text + "\",\"flag\":0,\"handling\":\"\",\"handlingdesc\":\"\"," +
           "\"identify\":\"S1_7_TEST\",\"level\":2,\"proc\":\"\",\"scene\":\"\",\"time\":\"" +
           time + "\"}";
}

// Each test gets its own temporary folder and lock path, so tests never contend for one daemon
// lock, and removing the folder also clears a lock left by a killed daemon.
class Hubd : public ::testing::Test {
protected:
    enum class Core { Fake, WithoutDispatch, None };

    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so pattern then names the created folder.
        char pattern[] = "/tmp/hubdXXXXXX";  // short: a socket path has at most 108 bytes
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::permissions(dir, fs::perms::all);  // also usable by a daemon run as nobody
        lockPath = dir / "lock";
    }

    void TearDown() override
    {
        // Signal 0 only probes whether the pid still exists, and an unreaped child counts. Any
        // child a test did not wait for is therefore killed and reaped here before the folder
        // goes.
        for (pid_t pid : children) {
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        fs::remove_all(dir);
    }

    // A folder holding a copy of hubd and, as libcorehub.so, the chosen stand-in.
    fs::path install(const std::string& name, Core core)
    {
        // copy_file fails when the target already exists, so every install in one test needs a
        // distinct name, as the loops below build from the signal or the core kind.
        fs::path folder = dir / name;
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        fs::copy_file(fs::path(KEL_BIN_DIR) / "hubd", folder / "hubd");
        if (core != Core::None) {
            const char* sub = core == Core::Fake ? "fakecore" : "nodispatch";
            fs::copy_file(fs::path(KEL_BIN_DIR) / sub / "libcorehub.so", folder / "libcorehub.so");
        }
        return folder;
    }

    // Starts folder/hubd with a clean environment plus extra; stdout goes to folder/out.txt.
    pid_t start(const fs::path& folder, const std::vector<std::string>& extra = {},
                uid_t user = 0)
    {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC",
                                        "KEL_HUBD_LOCK=" + lockPath.string(),
                                        "FAKECORE_LOG=" + (folder / "core.log").string()};
        if (const char* cfg = std::getenv("KEL_CFG")) {
            env.push_back(std::string("KEL_CFG=") + cfg);
        }
        const std::vector<std::string> sanitizer = kel::test::sanitizerEnvironment(folder.string());
        env.insert(env.end(), sanitizer.begin(), sanitizer.end());
        env.insert(env.end(), extra.begin(), extra.end());
        // envp points into env's strings, so env must not change before execve. The child inherits
        // both, because it runs in this same frame after fork.
        std::vector<char*> envp;
        for (std::string& item : env) {
            envp.push_back(item.data());
        }
        envp.push_back(nullptr);
        std::string program = (folder / "hubd").string();
        std::string out = (folder / "out.txt").string();

        // In the child, each failing step exits with its own code: 127 for the redirect or chdir,
        // 126 for the user switch, 125 for execve. A wrong status in a test then shows which step
        // broke.
        pid_t pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(out.c_str(), "w");
            if (f == nullptr || dup2(fileno(f), STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0) {
                _exit(127);
            }
            // setgid must come before setuid, because once the uid is dropped the process may no
            // longer change its group. The same number serves as uid and gid.
            if (user != 0 && (setgid(user) != 0 || setuid(user) != 0)) {
                _exit(126);
            }
            char* argv[] = {program.data(), nullptr};
            execve(program.c_str(), argv, envp.data());
            _exit(125);
        }
        // The pid is recorded even if the child failed before exec, so TearDown still reaps it.
        children.push_back(pid);
        return pid;
    }

    // The wait status of pid, or -1 when it did not end in time (then it is killed).
    int waitExit(pid_t pid)
    {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. Once it returns pid, the child is
        // reaped and status is filled. On timeout, the -1 fails the callers' WIFEXITED asserts.
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return status;
    }

    // Re-reads core.log on every poll and needs an exact whole-line match. A log not yet written
    // counts as no match.
    bool waitForLog(const fs::path& folder, const std::string& line)
    {
        return waitFor([&] {
            for (const std::string& l : lines(readFile(folder / "core.log"))) {
                if (l == line) {
                    return true;
                }
            }
            return false;
        });
    }

    // Waits until pid runs its main loop, sends sig and expects the ordered stop.
    void stopWith(pid_t pid, int sig)
    {
        // Waiting for the handlers shows the daemon reached its main loop. A signal sent earlier
        // would meet the default action and kill it instead of starting the ordered stop.
        ASSERT_TRUE(waitFor([&] { return catchesStopSignals(pid); }));
        kill(pid, sig);
        int status = waitExit(pid);
        // Exit status 0 shows the handler turned the signal into a normal return. A death by the
        // signal itself fails WIFEXITED.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    fs::path dir;
    fs::path lockPath;
    std::vector<pid_t> children;
};

// The core.log of a normal run: the Dispatch bindings, initialisation and start, then StopService
// and ReleaseAll twice each, then the unload. Tests derive variants by index: 7 is StartService
// and 8 is right after it.
const std::vector<std::string> kBindAndStop = {
    "Dispatch 0 1 null",  "Dispatch 0 2 null", "Dispatch 0 3 null", "Dispatch 0 4 null",
    "Dispatch 0 120 set", "Dispatch 0 121 set", "InitCoreHub 1",    "StartService",
    "StopService",        "ReleaseAll",        "StopService",       "ReleaseAll",
    "unloaded"};

TEST_F(Hubd, RunsTheCorePrintsItsEventsAndStopsAndReleasesTwice)
{
    fs::path folder = install("a", Core::Fake);
    // Refused texts (null, empty, not JSON, no time) print nothing; events keep their own time.
    std::string events = eventJson("2001/02/03 04:05:06", "first event") + "\n<null>\n<empty>\n" +
                         "not json\n{\"identify\":\"S1\",\"event\":\"x\",\"level\":1,\"flag\":0}\n" +
                         eventJson("2020-12-31 23:59:58", "second event");
    pid_t pid = start(folder, {"FAKECORE_EVENTS=" + events});
    // Waiting for the last event's text keeps the stop from racing the printing.
    ASSERT_TRUE(waitFor([&] { return readFile(folder / "out.txt").find("second") != std::string::npos; }));
    stopWith(pid, SIGTERM);

    // Only the two well-formed events print, each with the clock part of its own time, whether the
    // date uses slashes or dashes. The refused texts between them leave no trace.
    EXPECT_EQ(readFile(folder / "out.txt"),
              "start...\n[04:05:06] first event\n[23:59:58] second event\n\nexit…\n");
    EXPECT_EQ(lines(readFile(folder / "core.log")), kBindAndStop);
    EXPECT_FALSE(fs::exists(lockPath)) << "the owner removes its lock at the end";
}

TEST_F(Hubd, EveryStopSignalLeadsToTheOrderedStop)
{
    // Each signal needs its own folder, since install cannot reuse a name. The lock is free again
    // after each ordered stop, so the next daemon can take it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        fs::path folder = install("sig" + std::to_string(sig), Core::Fake);
        pid_t pid = start(folder);
        stopWith(pid, sig);
        EXPECT_EQ(readFile(folder / "out.txt"), "start...\n\nexit…\n") << strsignal(sig);
        EXPECT_EQ(lines(readFile(folder / "core.log")), kBindAndStop) << strsignal(sig);
    }
}

TEST_F(Hubd, TheCoresExitRequestStopsIt)
{
    fs::path folder = install("a", Core::Fake);
    pid_t pid = start(folder, {"FAKECORE_EXIT_AFTER_MS=100"});
    int status = waitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(folder / "out.txt"), "start...\n\nexit…\n");
    std::vector<std::string> expected = kBindAndStop;
    // The core's exit request appears as SignalExit right after StartService, before the usual
    // double stop.
    expected.insert(expected.begin() + 8, "SignalExit");
    EXPECT_EQ(lines(readFile(folder / "core.log")), expected);
}

TEST_F(Hubd, EventsFromManyThreadsPrintAsWholeLines)
{
    fs::path folder = install("a", Core::Fake);
    std::string text(300, 'x');
    std::string events;
    for (int i = 0; i < 50; ++i) {
        events += eventJson("2001/02/03 04:05:06", text + std::to_string(i)) + "\n";
    }
    pid_t pid = start(folder, {"FAKECORE_EVENTS=" + events, "FAKECORE_EVENT_THREADS=8"});
    // 401 lines means start... plus all 400 events: 50 events, each printed 8 times, once per
    // thread.
    ASSERT_TRUE(waitFor([&] { return lines(readFile(folder / "out.txt")).size() >= 401; }));
    stopWith(pid, SIGTERM);

    std::vector<std::string> out = lines(readFile(folder / "out.txt"));
    ASSERT_EQ(out.size(), 403u);  // start..., 400 events, empty line, exit…
    std::multiset<std::string> printed(out.begin() + 1, out.begin() + 401);
    for (int i = 0; i < 50; ++i) {
        // Each event must appear exactly 8 times as a whole line. Interleaved writes would split
        // lines and change both these counts and the total.
        EXPECT_EQ(printed.count("[04:05:06] " + text + std::to_string(i)), 8u) << i;
    }
}

TEST_F(Hubd, ASecondInstanceLeavesTheFirstAloneAndExitsWithOne)
{
    fs::path first = install("first", Core::Fake);
    fs::path second = install("second", Core::Fake);
    pid_t a = start(first);
    ASSERT_TRUE(waitFor([&] { return catchesStopSignals(a); }));

    // The second instance must end by itself with status 1, while the first keeps running.
    int status = waitExit(start(second));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFile(second / "out.txt"), "there is another instance running, exit...\n");
    EXPECT_FALSE(fs::exists(second / "core.log")) << "the second never loads the core";
    // The refused instance must not remove the lock path the first still holds.
    EXPECT_TRUE(fs::exists(lockPath));

    stopWith(a, SIGTERM);
    EXPECT_EQ(lines(readFile(first / "core.log")), kBindAndStop);
}

TEST_F(Hubd, AStaleLockLeftByAKilledDaemonIsTakenOver)
{
    fs::path killed = install("killed", Core::Fake);
    pid_t a = start(killed);
    ASSERT_TRUE(waitFor([&] { return catchesStopSignals(a); }));
    // SIGKILL skips the handlers, so nothing removes the lock path. waitExit reaps the process so
    // it is gone before the heir starts.
    kill(a, SIGKILL);
    waitExit(a);
    ASSERT_TRUE(fs::exists(lockPath)) << "kill -9 leaves the lock path behind";

    fs::path heir = install("heir", Core::Fake);
    pid_t b = start(heir);
    ASSERT_TRUE(waitFor([&] { return catchesStopSignals(b); }));
    // The heir reaches its main loop without being turned away.
    EXPECT_EQ(readFile(heir / "out.txt"), "start...\n");

    // The heir owns the lock now: a third daemon is turned away.
    fs::path third = install("third", Core::Fake);
    // Turning a third daemon away shows the heir really took the lock rather than merely ignoring
    // it.
    int status = waitExit(start(third));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    stopWith(b, SIGTERM);
    EXPECT_FALSE(fs::exists(lockPath));
}

TEST_F(Hubd, WithoutAUsableCoreItIdlesUntilStopped)
{
    struct Case {
        Core core;
        const char* text;
    };
    for (const Case& c : {Case{Core::None, "Opening libcorehub.so failed\n"},
                          Case{Core::WithoutDispatch, "Cannot load symbol 'Dispatch' of libcorehub.so\n"}}) {
        fs::path folder = install(c.core == Core::None ? "none" : "nodispatch", c.core);
        pid_t pid = start(folder);
        stopWith(pid, SIGINT);
        // Without a usable core, the daemon still reaches its main loop. It prints the loader's
        // error after start... and stops normally on the signal.
        EXPECT_EQ(readFile(folder / "out.txt"), std::string("start...\n") + c.text + "\nexit…\n");
    }
}

TEST_F(Hubd, AFailedInitialisationSkipsTheStartButNotTheStop)
{
    fs::path folder = install("a", Core::Fake);
    pid_t pid = start(folder, {"FAKECORE_INIT_RESULT=-1"});
    stopWith(pid, SIGTERM);
    std::vector<std::string> expected = kBindAndStop;
    // An initialisation result of -1 drops StartService, but StopService and ReleaseAll still run
    // twice.
    expected.erase(expected.begin() + 7);  // no StartService
    EXPECT_EQ(lines(readFile(folder / "core.log")), expected);
}

TEST_F(Hubd, AStopSignalDuringInitialisationEndsTheProcessAtOnce)
{
    fs::path folder = install("a", Core::Fake);
    pid_t pid = start(folder, {"FAKECORE_INIT_SLEEP_MS=10000"});
    ASSERT_TRUE(waitForLog(folder, "InitCoreHub 1"));
    kill(pid, SIGTERM);
    int status = waitExit(pid);
    // Here the process must die by SIGTERM itself, not exit, and print nothing after start....
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(readFile(folder / "out.txt"), "start...\n");
}

TEST_F(Hubd, WithoutALockItRunsAnyway)
{
    // The lock path's folder does not exist, so binding fails with ENOENT twice before the daemon
    // gives up on the lock and runs anyway.
    lockPath = dir / "missing-folder" / "lock";
    fs::path folder = install("a", Core::Fake);
    pid_t pid = start(folder);
    stopWith(pid, SIGTERM);
    std::string bindFailed = "Could not bind to socket: 'No such file or directory'.\n";
    EXPECT_EQ(readFile(folder / "out.txt"),
              bindFailed + bindFailed +
                  "Could neither connect to an existing daemon nor become one.\n"
                  "start...\n\nexit…\n");
    EXPECT_EQ(lines(readFile(folder / "core.log")), kBindAndStop);
}

TEST_F(Hubd, WarnsWhenNotRunAsRoot)
{
    // Only root can switch the child to another user.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start the daemon as another user";
    }
    fs::path folder = install("a", Core::Fake);
    // out.txt is opened before the user switch, but core.log is written after it, which is why
    // SetUp and install open the folders to everyone.
    pid_t pid = start(folder, {}, 65534);
    stopWith(pid, SIGTERM);
    EXPECT_EQ(readFile(folder / "out.txt"), "root privilege is needed\nstart...\n\nexit…\n");
}

}  // namespace
