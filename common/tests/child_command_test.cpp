// Programs started with an argument vector (common/detached_command.h): the exit status of a
// waited-for run, the extra environment that reaches the program and never the caller, and the
// descriptors a child does not inherit. The detached start's session and output are tested in
// exproc_frame_test.cpp. The collected run: its output timing, the exit status it waits for,
// arguments that reach the program as they stand, and what it prints when the program cannot
// be executed or its pipes cannot be made.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/detached_command.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildCommand, RunCommandGivesTheExitStatus)
{
    std::string why;
    EXPECT_EQ(RunCommand({"/bin/sh", "-c", "exit 0"}, &why), 0);
    EXPECT_EQ(RunCommand({"/bin/sh", "-c", "exit 3"}, &why), 3);
    EXPECT_EQ(RunCommand({"/no/such/program"}, &why), 127);
    EXPECT_NE(why.find("/no/such/program"), std::string::npos) << why;
    EXPECT_EQ(RunCommand({"/bin/sh", "-c", "kill -9 $$"}, &why), -1);
    EXPECT_NE(why.find("signal 9"), std::string::npos) << why;
    EXPECT_EQ(RunCommand({}, &why), -1);
}

// A socket without close-on-exec, as a lock or a port the caller holds.
class HeldSocket {
public:
    HeldSocket() : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~HeldSocket() { close(m_fd); }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

TEST(ChildCommand, ExtraEnvironmentAndNoInheritedDescriptor)
{
    TempDir dir;
    HeldSocket held;
    ASSERT_GE(held.fd(), 3);
    ScopedEnv replaced("KEL_CHILD_TEST", "parent");
    const std::string out = dir.file("out");
    // The shell lists its own descriptors with built-ins only: a command it starts (or a pipe or
    // redirection it sets up) would have it hold descriptors of its own for that moment. The
    // glob's own directory is closed again once expanded, so it no longer exists for -e.
    const std::string script = "echo \"$KEL_CHILD_TEST $KEL_CHILD_ONLY\" > " + out +
                               "; fds=; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && fds=\"$fds${f##*/} \"; done; "
                               "printf %s \"$fds\" >> " + out;

    ASSERT_EQ(RunCommand({"/bin/sh", "-c", script}, nullptr, {"KEL_CHILD_TEST=child", "KEL_CHILD_ONLY=x"}), 0);
    EXPECT_EQ(ReadFile(out), "child x\n0 1 2 ");
    EXPECT_STREQ(getenv("KEL_CHILD_TEST"), "parent");
    EXPECT_EQ(getenv("KEL_CHILD_ONLY"), nullptr);

    std::remove(out.c_str());
    std::string why;
    ASSERT_TRUE(RunDetached({"/bin/sh", "-c", script}, &why, {"KEL_CHILD_ONLY=detached"})) << why;
    for (int i = 0; i < 300 && ReadFile(out).find(' ', 8) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReadFile(out), "parent detached\n0 1 2 ");
}

TEST(ChildCommand, CollectedRunOutputTimingAndStatus)
{
    using Clock = std::chrono::steady_clock;
    // Output that has begun is taken at the next 100 ms step; the program is then killed.
    Clock::time_point start = Clock::now();
    CollectedRun run = RunCollecting({"/bin/sh", "-c", "echo hello; sleep 5"});
    EXPECT_GT(run.pid, 0);
    EXPECT_EQ(run.output, "hello\n");
    EXPECT_EQ(run.status, -1);
    EXPECT_LT(Clock::now() - start, 4s);

    // Silence is given 800 ms, even when the program ended long before.
    start = Clock::now();
    run = RunCollecting({"/bin/sh", "-c", "sleep 0.05"});
    EXPECT_GE(Clock::now() - start, 800ms);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);

    // Waiting for the end gives the program's status; standard error is collected too, and an
    // argument with "|" or blanks is one argument.
    run = RunCollecting({"/bin/sh", "-c", "printf '%s' \"$0\" >&2; sleep 0.3; exit 4", "a|b c"}, 5000);
    EXPECT_EQ(run.output, "a|b c");
    EXPECT_EQ(run.status, 4);

    EXPECT_EQ(RunCollecting({}).pid, -1);
}

TEST(ChildCommand, CollectedRunThatCannotExecuteSaysSoInItsOutput)
{
    // The child's line carries the exec's errno, and so does its exit status; a file that
    // exists but may not be executed is told from one that is missing.
    TempDir dir;
    const std::string plain = dir.write("plain", "echo never\n");
    struct Case { std::vector<std::string> argv; int err; } cases[] = {
        {{"/no/such/program"}, ENOENT},
        {{"kel-no-such-program-anywhere"}, ENOENT},  // searched through PATH
        {{plain}, EACCES},
    };
    for (const Case& c : cases) {
        CollectedRun run = RunCollecting(c.argv, 5000);
        EXPECT_GT(run.pid, 0) << c.argv[0];
        EXPECT_EQ(run.output, "create process failed: " + std::to_string(c.err) + "\n") << c.argv[0];
        EXPECT_EQ(run.status, c.err) << c.argv[0];
    }
}

// Lowers the descriptor limit so that only `spare` more descriptors can be opened, then runs a
// program: the pipes RunCollecting needs cannot all be made. New descriptors take the lowest
// free numbers below the limit, so the limit is the free number after the first `spare` free
// ones: descriptors the test program inherited, wherever they lie, stay open and count for
// nothing.
int CollectWithSpareDescriptors(int spare)
{
    int limit = 0;
    for (int freeBelow = 0;; ++limit) {
        if (fcntl(limit, F_GETFD) != -1 || errno != EBADF)
            continue;  // in use
        if (freeBelow++ == spare)
            break;
    }
    const rlimit lowered{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        return 2;
    return RunCollecting({"/bin/true"}).pid == -1 ? 0 : 1;
}

TEST(ChildCommand, CollectedRunWithoutItsPipesSaysWhichAndStartsNothing)
{
    // In a process of its own (the test program re-run), whose descriptor limit it lowers. It
    // ends with _exit: the test framework's objects are not destroyed in the child (under the
    // undefined-behaviour checker their destruction there is reported and ends it with 1).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(CollectWithSpareDescriptors(0)), testing::ExitedWithCode(0),
                "allocating pipe for child input redirect: Too many open files\n");
    EXPECT_EXIT(_exit(CollectWithSpareDescriptors(2)), testing::ExitedWithCode(0),
                "allocating pipe for child output redirect: Too many open files\n");
}

}  // namespace
