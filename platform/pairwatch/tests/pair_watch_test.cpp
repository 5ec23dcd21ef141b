// pairwatch without privileges: its arguments, which commands it takes from whom, and the
// program's exits: bad arguments (one log line, exit 2), a second instance on the same lock
// (exit 1), a guard port already taken (exit 1), and SIGTERM (exit 0, lock removed). The
// daemon here watches a documentation address that no machine carries.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "guard_bytes.h"
#include "pair_watch.h"
#include "testsupport.h"

namespace pairwatch {
namespace {

using namespace std::chrono_literals;
using kel::test::LiveProcess;
using kel::test::ProcessOptions;
using kel::test::ProcessResult;
using kel::test::TempDir;
using kel::test::Address;
using kel::test::Guard;

// Points at the built daemon under the build-time KEL_BIN_DIR.
const std::string kProgram = std::string(KEL_BIN_DIR) + "/pairwatch";

TEST(PairWatchArgs, Checked)
{
    WatchConfig c;
    std::string error;
    ASSERT_TRUE(ParseWatchArgs({"1816", "eth0", "10.77.0.100", "255.255.255.0", "10.77.0.2"}, c, error)) << error;
    EXPECT_EQ(c.port, 1816);
    EXPECT_EQ(c.ifName, "eth0");
    EXPECT_EQ(c.twin, Address("10.77.0.2"));
    // Shows that 65535 is the highest port accepted and that an empty interface name passes.
    ASSERT_TRUE(ParseWatchArgs({"65535", "", "10.77.0.100", "255.255.255.0", "10.77.0.2"}, c, error)) << error;
    EXPECT_EQ(c.ifName, "");

    // Each row breaks one check: four or six arguments, port 0, port 70000, a non-digit port, a
    // slash in the interface, a sixteen-character interface name, trailing shell text after the
    // service address, a non-contiguous mask, an empty mask, and a twin that is not an address.
    const std::vector<std::string> bad[] = {
        {"1816", "eth0", "10.77.0.100", "255.255.255.0"},
        {"1816", "eth0", "10.77.0.100", "255.255.255.0", "10.77.0.2", "x"},
        {"0", "eth0", "10.77.0.100", "255.255.255.0", "10.77.0.2"},
        {"70000", "eth0", "10.77.0.100", "255.255.255.0", "10.77.0.2"},
        {"18a", "eth0", "10.77.0.100", "255.255.255.0", "10.77.0.2"},
        {"1816", "eth0/x", "10.77.0.100", "255.255.255.0", "10.77.0.2"},
        {"1816", "abcdefghijklmnop", "10.77.0.100", "255.255.255.0", "10.77.0.2"},
        {"1816", "eth0", "10.77.0.100 ;touch /tmp/x", "255.255.255.0", "10.77.0.2"},
        {"1816", "eth0", "10.77.0.100", "255.0.255.0", "10.77.0.2"},
        {"1816", "eth0", "10.77.0.100", "", "10.77.0.2"},
        {"1816", "eth0", "10.77.0.100", "255.255.255.0", "twin"},
    };
    for (const auto& args : bad) {
        // Clearing error first makes sure a reason left from an earlier row cannot satisfy the
        // non-empty check.
        error.clear();
        EXPECT_FALSE(ParseWatchArgs(args, c, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(PairWatchCommands, TakenOnlyFromTheRightSender)
{
    const uint32_t own = Address("10.77.0.1");
    const uint32_t twin = Address("10.77.0.2");
    const uint32_t foreign = Address("10.77.0.3");
    auto isOwn = [&](uint32_t a) { return a == own; };
    const struct {
        std::string bytes;
        uint32_t source;
        WatchAction want;
        const char* what;
    } cases[] = {
        {Guard("10.77.0.2", 0), twin, WatchAction::Release, "release from the twin"},
        {Guard("10.77.0.3", 0), twin, WatchAction::Ignore, "spoofed: bytes are not the source"},
        {Guard("10.77.0.2", 0), foreign, WatchAction::Ignore, "spoofed: source is not the bytes"},
        {Guard("10.77.0.3", 0), foreign, WatchAction::Ignore, "release from a foreign host"},
        {Guard("10.77.0.1", 0), own, WatchAction::Ignore, "release from this machine"},
        {Guard("10.77.0.1", 1), own, WatchAction::Release, "hello from this machine"},
        {Guard("10.77.0.2", 1), twin, WatchAction::Ignore, "hello from the twin"},
        {Guard("10.77.0.1", 2), own, WatchAction::KeepAlive, "keep-alive from this machine"},
        {Guard("10.77.0.3", 2), foreign, WatchAction::Ignore, "keep-alive from a foreign host"},
        {Guard("10.77.0.1", 3), own, WatchAction::Ignore, "unknown command"},
        {Guard("10.77.0.2", 0).substr(0, 8), twin, WatchAction::Ignore, "short"},
        {Guard("10.77.0.2", 0) + "x", twin, WatchAction::Ignore, "long"},
        {"", twin, WatchAction::Ignore, "empty"},
        {Guard("10.77.0.2", 0, 0x05), twin, WatchAction::Ignore, "first byte"},
        {Guard("10.77.0.2", 0, 0x04, 0x01), twin, WatchAction::Ignore, "byte 6"},
    };
    // On failure, the row's label is printed with the mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(JudgeCommand(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.source, twin, isOwn),
                  c.want)
            << c.what;
    }
    // Flips one bit of the last byte while sender and source both stay the twin, so only the
    // checksum can cause the Ignore.
    std::string badCrc = Guard("10.77.0.2", 0);
    badCrc[8] = static_cast<char>(badCrc[8] ^ 0x40);
    EXPECT_EQ(JudgeCommand(reinterpret_cast<const uint8_t*>(badCrc.data()), badCrc.size(), twin, twin, isOwn),
              WatchAction::Ignore);
}

TEST(PairWatchProgram, BadArgumentsLogAndExit2)
{
    // The daemon opens syslog with LOG_PERROR, so its log line also reaches standard error, where
    // the test looks for it.
    ProcessResult r = kel::test::runProcess({kProgram, "1816", "eth0"}, 5s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("bad arguments: 5 arguments expected"), std::string::npos) << r.err;
    // Shell text after the service address must be refused during argument checking, with exit 2.
    r = kel::test::runProcess({kProgram, "1816", "", "10.77.0.100 ;touch /tmp/x", "255.255.255.0", "10.77.0.2"}, 5s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("service address"), std::string::npos) << r.err;
}

// lstat also reports a dangling link as existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(PairWatchProgram, OneInstanceAPortOfItsOwnAndAnOrderlyStop)
{
    TempDir dir;
    const std::string lock = dir.file("lock");
    ProcessOptions options;
    options.env = {"KEL_PAIRWATCH_LOCK=" + lock};
    const std::string port = std::to_string(kel::test::freeUdpPort());
    const std::vector<std::string> argv = {kProgram, port, "lo", "192.0.2.77", "255.255.255.0", "127.0.0.2"};

    LiveProcess first(argv, options);
    // Waiting for this line ensures the lock is held and the port is bound before the second and
    // third runs.
    ASSERT_TRUE(first.waitErr("watching port " + port, 5s)) << first.err();
    EXPECT_TRUE(Exists(lock));

    // The same lock path makes the second run stop at the lock, before binding.
    ProcessResult second = kel::test::runProcess(argv, 5s, options);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another pairwatch holds " + lock), std::string::npos) << second.err;

    ProcessOptions otherLock;
    otherLock.env = {"KEL_PAIRWATCH_LOCK=" + dir.file("lock2")};
    // With its own lock, this run gets past the lock but fails to bind the port the first instance
    // holds; the test expects no lock2 file left after it exits.
    ProcessResult taken = kel::test::runProcess(argv, 5s, otherLock);
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.err.find("bind to port " + port), std::string::npos) << taken.err;
    EXPECT_FALSE(Exists(dir.file("lock2")));

    // After SIGTERM, Run sees the stop flag within a second and returns 0, and the lock file must
    // then be gone.
    ASSERT_TRUE(first.signal(SIGTERM));
    ProcessResult end = first.wait(5s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_FALSE(Exists(lock));
}

}  // namespace
}  // namespace pairwatch
