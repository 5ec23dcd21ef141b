// linkprobe as a real process: its options and failures (status 1, so that a script can tell
// them from a run), its commands on standard input (a pipe: epoll refuses a regular file,
// which ends it with 255), the received data it prints as text or hex, and its end by a
// closed link or a signal (status 0). The peers are a TCP listener on 127.0.0.1 and a socat
// pseudo-terminal pair.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link_test_kit.h"
#include "testsupport.h"

using namespace kel::test;

namespace linkprobe_test {
namespace {

const std::string kProbe = std::string(KEL_BIN_DIR) + "/linkprobe";

// The tool, started on a link, once it has said the link is open.
std::unique_ptr<LiveProcess> StartProbe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto probe = std::make_unique<LiveProcess>(argv);
    EXPECT_TRUE(probe->waitErr("the linkage is opened\n", 5s)) << probe->err();
    return probe;
}

// User and system CPU time of a process so far, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

TEST(LinkProbe, EndsWithStatusOneWhenNoLinkCanBeOpened)
{
    TcpPeer refusing(false);
    TempDir tmp;
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "command line parameter error: one of -l or -r parameters is needed\n"},
        {{"-p", "9600/8/1/no", "-a"}, "command line parameter error: one of -l or -r parameters is needed\n"},
        {{"-r", refusing.Address()}, "fail to open the linkage: " + refusing.Address() + "\n"},
        {{"-l", tmp.file("ttyNone"), "-p", "19200/8/1/even"},
         "fail to open the linkage: " + tmp.file("ttyNone") + "\n"},
        // Not a TCP address, so a serial link named by -l (here none): the -l value is named.
        {{"-l", "", "-r", "host:80"}, "fail to open the linkage: \n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kProbe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProcess(argv, 20s);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(LinkProbe, SendsCommandsAndPrintsWhatComesBackUntilThePeerCloses)
{
    TcpPeer peer;
    auto probe = StartProbe({"-r", peer.Address(), "-p", "ignored"});
    ASSERT_TRUE(peer.Accept());

    // Lines that are no command are ignored without a word; the next command still works.
    probe->write("not json\n[1,2]\n{\"verb\":7}\n{\"verb\":\"listen\"}\n{\"verb\":\"send\"}\n"
                 "{\"verb\":\"send\",\"data\":5}\n\n");
    probe->write("{\"verb\":\"send\",\"data\":\"01 03 00 00 00 0A\",\"hex\":true}\n");
    EXPECT_EQ(peer.Receive(6), std::string("\x01\x03\x00\x00\x00\x0A", 6));
    probe->write("{\"verb\":\"send\",\"data\":\"ABC\",\"hex\":true}\n");
    EXPECT_EQ(peer.Receive(1), "\xAB");
    probe->write("{\"verb\":\"send\",\"data\":\"ABC\",\"hex\":false}\n");
    EXPECT_EQ(peer.Receive(3), "ABC");
    probe->write("{\"verb\":\"send\",\"data\":\"x y\",\"hex\":\"yes\"}\n");  // hex not a boolean
    EXPECT_EQ(peer.Receive(3), "x y");

    // Hex until told otherwise.
    peer.Send("OK\r\n");
    EXPECT_TRUE(probe->waitOut("4F 4B 0D 0A\n", 5s)) << probe->out();
    probe->write("{\"verb\":\"rcv_enc\",\"hex\":false}\n");
    probe->write("{\"verb\":\"send\",\"data\":\"?\"}\n");  // the answer comes after the switch
    EXPECT_EQ(peer.Receive(1), "?");
    peer.Send("OK\r\n");
    EXPECT_TRUE(probe->waitOut("4F 4B 0D 0A\nOK\r\n\n", 5s)) << probe->out();
    peer.Send(std::string("A\0B", 3));  // not printable: hex all the same
    EXPECT_TRUE(probe->waitOut("OK\r\n\n41 00 42\n", 5s)) << probe->out();

    peer.CloseConnection();
    ProcessResult r = probe->wait(5s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "the linkage is opened\nthe linkage is closed\n");
}

TEST(LinkProbe, EndsWithStatusZeroOnSigint)
{
    TcpPeer peer;
    auto probe = StartProbe({"-r", peer.Address()});
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(waitFor([&] { return catchesSignal(probe->pid(), SIGINT); }, 5s));
    probe->signal(SIGINT);
    ProcessResult r = probe->wait(5s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(peer.SeesClose());  // the link was closed on the way out
}

TEST(LinkProbe, DrivesASerialLineAndKeepsGoingQuietlyAfterTheEndOfInput)
{
    SerialPair line;
    auto probe = StartProbe({"-l", line.near(), "-p", "19200/8/1/even"});
    probe->write("{\"verb\":\"send\",\"data\":\"01 03 00 00 00 0a\",\"hex\":true}\n");
    EXPECT_EQ(line.readFar(6, 5s), std::string("\x01\x03\x00\x00\x00\x0A", 6));
    line.writeFar(std::string("\x01\x03\x02\x00\x0A\x38\x43", 7));
    EXPECT_TRUE(probe->waitOut("01 03 02 00 0A 38 43\n", 5s)) << probe->out();

    // At the end of its input the tool goes on (the link may still bring data) at its own
    // pace, not spinning on a descriptor that is always ready.
    probe->closeInput();
    std::this_thread::sleep_for(200ms);
    long before = CpuTicks(probe->pid());
    std::this_thread::sleep_for(1s);
    long used = CpuTicks(probe->pid()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks used in one idle second";
    line.writeFar("hi");
    EXPECT_TRUE(probe->waitOut("68 69\n", 5s));

    ASSERT_TRUE(waitFor([&] { return catchesSignal(probe->pid(), SIGTERM); }, 5s));
    probe->signal(SIGTERM);
    EXPECT_EQ(probe->wait(5s).exitCode, 0);
}

TEST(LinkProbe, EndsWith255WhenStandardInputCannotBeWatched)
{
    TcpPeer peer;
    TempDir tmp;
    std::ofstream(tmp.file("commands")) << "{\"verb\":\"send\",\"data\":\"x\"}\n";
    // A regular file as standard input: epoll refuses it.
    ProcessResult r = runProcess(
        {"sh", "-c", "exec \"$0\" -r \"$1\" < \"$2\"", kProbe, peer.Address(), tmp.file("commands")}, 20s);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "epoll_ctl(epollfd, EPOLL_CTL_ADD, fdin, &ev) failed.\n");
    EXPECT_EQ(r.err, "the linkage is opened\n");
}

}  // namespace
}  // namespace linkprobe_test
