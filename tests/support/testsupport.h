// Test support shared by every test that needs the private database, a private
// configuration file, a scratch folder, a child process, a serial line or a TCP port and an
// HTTP client. Link target: kel_testsupport.
//
//   TestDb db;                          // connects to the fixture database (tcp, utf8mb4)
//   db.exec("DELETE FROM equip");       // statements; ? placeholders bind text parameters
//   db.exec("INSERT INTO sysevt (sta_n, `event`) VALUES (?, ?)", {"1", "启动监控"});
//   Rows r = db.query("SELECT timeproc FROM sysevt");   // r[0][0] == std::nullopt for NULL
//   std::optional<std::string> v = db.scalar("SELECT COUNT(*) FROM equip");
//   db.truncate({"equip", "ycp"});
//   stopServer(); resumeServer();       // the fixture's server goes away and comes back
//   ServerAway away; away.Stop();       // ... and comes back at the scope's end at the latest
//
//   TempDir tmp;                        // removed with everything in it at scope end
//   ConfigFile cfg(tmp.path(), {{"PARAMETER", {{"CURRECTIME", "60"}}}});
//                                       // fixture kel.cfg plus these keys; KEL_CFG points
//                                       // at it until cfg goes out of scope
//   ProcessResult p = runProcess({"/bin/echo", "a b"}, 5s);   // fork/exec, no shell
//   uint16_t port = freeTcpPort();      // for a setting that names a port
//   HttpAnswer a = curl({"-H", "usr: op", "http://127.0.0.1:" + std::to_string(port) + "/x"});
//   waitFor([&] { return ...; }, 2s);
//   LiveProcess p({"prog", "-x"});      // talk to a running child: p.write(...), p.waitOut(...),
//   p.signal(SIGINT); p.wait(2s);       // p.out(), and its end
//   SerialPair line;                    // socat pseudo-terminal pair: open line.near(),
//   line.writeFar("..."); line.readFar(4, 1s);   // talk through the far end
//
// Where things come from: the fixture (scripts/testdb.sh, started by ctest) writes
// $KEL_TEST_DIR/env and $KEL_TEST_DIR/kel.cfg; a test run outside ctest falls back to the
// build tree's test folder. Errors (no fixture, SQL errors, a program that cannot start)
// throw std::runtime_error, which fails the calling test with the message.
// Threads: a TestDb belongs to one thread; the free functions may be called from any.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::test {

using namespace std::chrono_literals;

// ---- the private database -------------------------------------------------------------

// The fixture's settings, read from $KEL_TEST_DIR/env.
struct TestDbEnv {
  std::string dir;       // the fixture folder (holds env, kel.cfg, the data folder)
  std::string socket;
  int port = 0;
  std::string name;      // database name
  std::string user;
  std::string password;
};
const TestDbEnv& testDbEnv();

// The folder of the fixture: $KEL_TEST_DIR, else the build tree's test folder.
std::string testDir();

using Value = std::optional<std::string>;   // std::nullopt is SQL NULL
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// One connection to the fixture database. It reconnects by itself when the connection was
// lost (after stopServer/resumeServer, for instance); a statement that fails throws.
class TestDb {
 public:
  TestDb();
  ~TestDb();
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  // Runs one statement and discards any result; returns the affected row count.
  // Parameters bind to the ? placeholders in order, as text (NULL for std::nullopt).
  long long exec(const std::string& sql, const std::vector<Value>& params = {});
  // Runs one query; every column comes back as text (binary columns as their bytes).
  Rows query(const std::string& sql, const std::vector<Value>& params = {});
  // First column of the first row; throws when the query gives no row.
  Value scalar(const std::string& sql, const std::vector<Value>& params = {});
  // Empties the tables (TRUNCATE TABLE each).
  void truncate(std::initializer_list<std::string> tables);
  // Drops the connection; the next call connects again.
  void disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Stops the fixture's server (data kept) and starts it again on the same port.
void stopServer();
void resumeServer();

// The fixture's server stopped for a test and started again at its end, whatever happens.
class ServerAway {
 public:
  ServerAway() = default;
  ~ServerAway() {
    if (stopped_) resumeServer();
  }
  ServerAway(const ServerAway&) = delete;
  ServerAway& operator=(const ServerAway&) = delete;
  void Stop() {
    stopServer();
    stopped_ = true;
  }
  void Resume() {
    if (stopped_) resumeServer();
    stopped_ = false;
  }

 private:
  bool stopped_ = false;
};

// ---- files ----------------------------------------------------------------------------

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Section name -> (key, value) pairs, in the order they are written.
using IniSections = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Writes dir/kel.cfg: the fixture's kel.cfg (its database connection), or base, with the given
// keys merged in (a key already there takes the new value; new sections are appended), and
// [PATH] KEEP = dir/kept unless they name it; its path. The process environment is left alone,
// so a test that hands the path to a child of its own may do so while other threads start
// children.
std::string writeConfigFile(const std::string& dir, const IniSections& extra = {},
                            const std::string& base = "");

// writeConfigFile, and KEL_CFG names the file while the object lives and gets its old value
// back afterwards (for code of the test's own process; setting the environment races with
// any other thread of the test that starts a child).
class ConfigFile {
 public:
  // base: the file to start from instead of the fixture's kel.cfg (a private database's).
  ConfigFile(const std::string& dir, const IniSections& extra = {}, const std::string& base = "");
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

// ---- processes ------------------------------------------------------------------------

struct ProcessOptions {
  std::string input{};               // written to the child's standard input, then closed
  std::vector<std::string> env{};    // "NAME=value": set (or replaced) for the child only
  std::string workDir{};             // empty: the caller's working directory
};

struct ProcessResult {
  int exitCode = -1;     // the exit status when the child exited, else -1
  int signal = 0;        // the signal that ended the child, else 0
  bool timedOut = false; // the child was killed because the time-out passed
  std::string out;       // everything it wrote to standard output
  std::string err;       // and to standard error
};

// Runs argv[0] (searched in PATH when it has no slash) with the arguments as they stand,
// without a shell, and waits for it. After the time-out the child and everything it started
// in its process group get SIGKILL. A program that cannot be executed exits with 127 and
// says why on err.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = 30s,
                         const ProcessOptions& options = {});

// A child that the test talks to while it runs: its standard input stays a pipe that the
// test writes to (options.input is written first), its standard output and error are
// collected by a reader thread. A child still running at destruction gets SIGKILL with its
// process group. For programs that run until told to stop (an interactive tool, socat);
// runProcess suits the ones that end by themselves.
class LiveProcess {
 public:
  explicit LiveProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const;
  // Writes all of text to the child's standard input, waiting at most 5 s for room; false
  // when the input is closed or the child does not read.
  bool write(const std::string& text);
  // Closes the child's standard input (it reads end of file).
  void closeInput();
  // What the child has written so far.
  std::string out() const;
  std::string err() const;
  // Waits until standard output (error) holds part; false when the time-out passed first.
  bool waitOut(const std::string& part, std::chrono::milliseconds timeout) const;
  // The next line of standard output that readLine has not handed out yet, without its line
  // feed; nothing when no whole line came within the time-out (or the output ended). For
  // peers that answer line by line.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  bool waitErr(const std::string& part, std::chrono::milliseconds timeout) const;
  // Sends the child a signal; false when it has already been reaped.
  bool signal(int sig);
  // Waits up to the time-out for the child to end, then gives its status and its output.
  // A child still running is left running and the result says timedOut.
  ProcessResult wait(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a program started with a clean environment (hubd in its own folder) needs from the
// test's environment in a sanitizer build: LD_LIBRARY_PATH=libDir, because the sanitizers'
// dlopen wrapper hides the RUNPATH $ORIGIN of the module that calls dlopen, so modules opened
// by bare name are found only through the library path; and the test's ASAN_OPTIONS,
// LSAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS (the suppressions, the checks asked for).
// Empty in an ordinary build, where the deliverables find each other by RUNPATH alone.
std::vector<std::string> sanitizerEnvironment(const std::string& libDir);

// Whether process pid has a handler in place for signal (the kernel's SigCgt mask): a test
// that sends a daemon a signal waits for this first, so it tests the handling and not the
// window before the handler is set. In a ThreadSanitizer build it answers true only 100 ms
// after it saw the handler: GCC 12's runtime loses a signal that arrives while it sets up a
// thread's signal state, which it does at the thread's first blocking call (for hubd, the
// first sleep of its stop loop, right after it set its handlers).
bool catchesSignal(pid_t pid, int signal);

// ---- TCP and HTTP -----------------------------------------------------------------------

// A TCP port nothing listens on right now (the system's pick for port 0, closed again), for
// settings that name a port; never a fixed one.
uint16_t freeTcpPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool tcpListening(uint16_t port);

struct HttpAnswer {
  int status = 0;                              // 0 when no answer came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int exitCode = -1;                           // curl's exit status
};

// Runs curl -sS -i with args (options and URL) and parses the final answer (an interim
// "100 Continue" is skipped).
HttpAnswer curl(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s);

// ---- UDP ------------------------------------------------------------------------------

// A UDP port nothing is bound to right now (the system's pick for port 0, closed again).
uint16_t freeUdpPort();

struct Datagram {
  std::string bytes;
  std::string source;   // dotted address of the sender
  uint16_t sourcePort = 0;
  std::chrono::steady_clock::time_point at;  // when it was read
};

// A UDP socket bound in the calling thread's network namespace, for tests that watch what a
// program sends.
class UdpReceiver {
 public:
  // address "0.0.0.0" binds every address; port 0 picks a free one. Throws when it cannot bind.
  explicit UdpReceiver(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;
  uint16_t port() const { return port_; }
  // The next datagram, or nothing when none came within the time-out.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// One datagram from a socket bound to address `from` (any port) to to:port; false when it
// could not be sent.
bool sendUdp(const std::string& from, const std::string& to, uint16_t port, const std::string& bytes);

// ---- the machine's processes ----------------------------------------------------------

// Processes whose environment holds item ("NAME=value") exactly: a daemon a test started
// indirectly is found by a unique value it inherited.
std::vector<pid_t> processesWithEnv(const std::string& item);
// The argument vector of a process (empty when it is gone).
std::vector<std::string> processArgv(pid_t pid);
// What the descriptors of a process point to ("socket:[123]", "/dev/null", ...).
std::vector<std::string> processFdTargets(pid_t pid);

// ---- serial lines ---------------------------------------------------------------------

// Two pseudo-terminals joined by socat, standing for a serial cable: bytes written to one end
// arrive at the other, both raw without echo. The code under test opens near(); the test
// talks through the far end. The pair keeps a descriptor of its own on the near end, so that
// the code under test may close and open its port again without socat ending. Device links
// live in a private folder.
class SerialPair {
 public:
  // Starts socat and waits for both devices; throws when they do not appear within 5 s.
  SerialPair();
  ~SerialPair();
  SerialPair(const SerialPair&) = delete;
  SerialPair& operator=(const SerialPair&) = delete;

  const std::string& near() const { return near_; }
  const std::string& far() const { return far_; }
  // Writes the bytes to the far end.
  void writeFar(const std::string& bytes);
  // Reads from the far end until at least count bytes came or the time-out passed.
  std::string readFar(size_t count, std::chrono::milliseconds timeout);
  // Drops whatever waits at the far end.
  void drainFar();
  // The bytes that arrived at the near end and wait there to be read.
  size_t pendingNear() const;
  // Ends socat, as a cable pulled out: the near end's reads and writes fail from now on.
  void unplug();
  // Stops socat (SIGSTOP) and lets it go on (SIGCONT): a cable that carries nothing for a while,
  // while both ends stay open.
  void pause();
  void resume();

 private:
  TempDir tmp_;
  std::string near_, far_;
  std::unique_ptr<LiveProcess> socat_;
  int nearFd_ = -1, farFd_ = -1;
};

// ---- waiting --------------------------------------------------------------------------

// Polls pred until it holds or the time-out passes; the result is pred's last answer.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = 10ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(step);
  }
  return true;
}

// How many times slower the code under test runs in this build: 5 under ThreadSanitizer, 2
// under AddressSanitizer, else 1.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 2;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

// A time that paces a test, made as long as the build's slowdown needs: a delay that the
// processes under test must get something done within (a start-up step before a value
// arrives; a span in which a wrong retry would show). Waits that only guard against a hang
// (waitFor's time-out) stay as they are.
inline std::chrono::milliseconds paced(std::chrono::milliseconds span) {
  return span * kBuildSlowdown;
}

}  // namespace kel::test
