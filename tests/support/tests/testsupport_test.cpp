// Tests of the shared test support: child processes (arguments, streams, time-out, talking
// to a running child), the pseudo-terminal pair,
// scratch folders and private configuration files, and the database connection (NULL
// versus empty, binary values, errors, and surviving a server stop and resume).
#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kel::test;
namespace fs = std::filesystem;

namespace {

// Reads the whole file; a file that cannot be opened gives an empty string, which the time-out
// test below takes as a process that is gone.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts matches, overlapping ones included, because each search restarts one character after the
// last match: "aaa" holds "aa" twice.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(RunProcess, PassesArgumentsAsTheyStandWithoutAShell) {
  // printf reuses its format for each remaining argument, so each argument comes back followed by
  // "|"; $HOME, ;, * and the quotes come through unchanged only because no shell saw them.
  ProcessResult r = runProcess({"printf", "%s|", "a b", "$HOME", "x;y", "*", "'q'"}, 5s);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "a b|$HOME|x;y|*|'q'|");
}

TEST(RunProcess, FeedsInputAndCapturesBothStreamsAndTheExitStatus) {
  // cat copies the input to standard output and ends only when the input is closed, so this output
  // also shows that the input was closed after writing.
  ProcessResult r = runProcess({"sh", "-c", "cat; echo oops >&2; exit 3"}, 5s,
                               {.input = "hello\n"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "hello\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, MovesMoreDataThanAPipeHoldsBothWays) {
  // Far beyond the 64 KiB a pipe buffers: writing the input while the output fills up
  // must not deadlock.
  const std::string big(3 << 20, 'x');
  ProcessResult r = runProcess({"cat"}, 20s, {.input = big});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_EQ(r.out, big);
}

TEST(RunProcess, SetsTheEnvironmentAndWorkingDirectoryOfTheChildOnly) {
  TempDir tmp;
  // pwd -P prints the physical path, so the expected value is canonicalised too, in case TMPDIR
  // goes through a symbolic link.
  ProcessResult r = runProcess({"sh", "-c", "echo \"$KEL_PROBE\"; pwd -P"}, 5s,
                               {.env = {"KEL_PROBE=one two"}, .workDir = tmp.path()});
  EXPECT_EQ(r.out, "one two\n" + fs::canonical(tmp.path()).string() + "\n");
  EXPECT_EQ(std::getenv("KEL_PROBE"), nullptr);
}

TEST(RunProcess, KillsTheChildAndItsProcessGroupAfterTheTimeout) {
  TempDir tmp;
  const auto t0 = std::chrono::steady_clock::now();
  // The grandchild would outlive the child and hold the output pipe open.
  ProcessResult r = runProcess(
      {"sh", "-c", "sleep 30 & echo $! > " + tmp.file("pid") + "; echo started; wait"}, 500ms);
  // The 10 s bound lies far above the 500 ms time-out and far below the grandchild's 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.out, "started\n");
  // The pid file holds the grandchild's pid and a line feed; only the part before the line feed is
  // kept.
  const std::string pid = readFile(tmp.file("pid")).substr(0, readFile(tmp.file("pid")).find('\n'));
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for whoever reaps orphans here.
  EXPECT_TRUE(waitFor(
      [&] {
        // In /proc/<pid>/stat the state letter follows the command name in parentheses, so ") Z "
        // marks a zombie.
        const std::string stat = readFile("/proc/" + pid + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
      },
      5s));
}

TEST(RunProcess, ReportsAProgramThatCannotBeExecuted) {
  ProcessResult r = runProcess({"kel-no-such-program"}, 5s);
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.err.find("cannot execute kel-no-such-program"), std::string::npos);
}

TEST(LiveProcess, TalksToARunningChildAndSeesHowItEnded) {
  LiveProcess cat({"sh", "-c", "cat; echo done >&2; exit 4"});
  ASSERT_TRUE(cat.write("one\n"));
  EXPECT_TRUE(cat.waitOut("one\n", 5s));
  ASSERT_TRUE(cat.write("two\n"));
  EXPECT_TRUE(cat.waitOut("one\ntwo\n", 5s));
  // readLine keeps its own place in the output, so lines that waitOut already saw are still handed
  // out.
  EXPECT_EQ(cat.readLine(5s), "one");
  EXPECT_EQ(cat.readLine(5s), "two");
  EXPECT_EQ(cat.readLine(20ms), std::nullopt);  // no further line yet
  // wait's time-out leaves the child running, because cat is still blocked reading its input.
  EXPECT_TRUE(cat.wait(50ms).timedOut);  // still reading its input
  cat.closeInput();
  ProcessResult r = cat.wait(5s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_EQ(r.err, "done\n");

  LiveProcess sleeper({"sleep", "30"});
  EXPECT_TRUE(sleeper.signal(SIGTERM));
  r = sleeper.wait(5s);
  EXPECT_EQ(r.signal, SIGTERM);
  // The wait above reaped the child, so there is no process left to signal.
  EXPECT_FALSE(sleeper.signal(SIGTERM));  // reaped
}

TEST(SerialPair, CarriesBytesBothWaysUntilUnplugged) {
  SerialPair line;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  const int fd = ::open(line.near().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // A NUL and a 0xFF byte show that the line passes raw bytes unchanged.
  line.writeFar(std::string("a\0\xff", 3));
  char buf[8] = {};
  EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("a\0\xff", 3));
  ASSERT_EQ(::write(fd, "xyz", 3), 3);
  EXPECT_EQ(line.readFar(3, 5s), "xyz");
  line.unplug();
  EXPECT_LT(::read(fd, buf, sizeof buf), 1);  // end of file or an error: the cable is gone
  ::close(fd);
}

TEST(WaitFor, AnswersWhetherThePredicateHeldInTime) {
  int calls = 0;
  // The predicate first holds on its third call, well within 2 s at a 1 ms step.
  EXPECT_TRUE(waitFor([&] { return ++calls == 3; }, 2s, 1ms));
  EXPECT_FALSE(waitFor([] { return false; }, 30ms, 5ms));
}

TEST(TempDir, IsRemovedWithItsContents) {
  std::string path;
  {
    TempDir tmp;
    path = tmp.path();
    fs::create_directories(tmp.file("a/b"));
    std::ofstream(tmp.file("a/b/c")) << "x";
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ConfigFile, MergesKeysIntoTheFixtureConfigurationWhileItLives) {
  const char* before = std::getenv("KEL_CFG");
  const std::string fixture = readFile(testDir() + "/kel.cfg");
  ASSERT_NE(fixture.find("[TESTDB]"), std::string::npos);
  TempDir tmp;
  {
    // IniSections is a std::map, so the sections are merged in name order; TDENGINE, which is not
    // in the fixture file, is appended as a new section.
    ConfigFile cfg(tmp.path(), {{"PARAMETER", {{"CURRECTIME", "60"}, {"configdb", "TESTDB"}}},
                                {"TDENGINE", {{"host", "localhost"}}}});
    ASSERT_NE(std::getenv("KEL_CFG"), nullptr);
    EXPECT_EQ(std::string(std::getenv("KEL_CFG")), cfg.path());
    const std::string text = readFile(cfg.path());
    // The connection section comes over unchanged.
    const auto testdb = fixture.find("[TESTDB]");
    // The text from [TESTDB] up to its DATABASE= key must appear in the written file word for
    // word.
    EXPECT_NE(text.find(fixture.substr(testdb, fixture.find("DATABASE=", testdb) - testdb)),
              std::string::npos);
    EXPECT_EQ(count(text, "[PARAMETER]"), 1u);
    EXPECT_NE(text.find("CURRECTIME=60"), std::string::npos);
    // A key already there (in another letter case) is replaced, not repeated.
    EXPECT_EQ(count(text, "CONFIGDB="), 0u);
    // The replaced line takes the spelling of the key as given, not the spelling in the fixture
    // file.
    EXPECT_EQ(count(text, "configdb=TESTDB"), 1u);
    EXPECT_NE(text.find("[TDENGINE]\nhost=localhost\n"), std::string::npos);
  }
  const char* after = std::getenv("KEL_CFG");
  // KEL_CFG must be unset again, or hold its old value again.
  EXPECT_EQ(after == nullptr, before == nullptr);
  if (before && after) {
    EXPECT_STREQ(after, before);
  }
}

TEST(TestDb, ReturnsRowsAsTextWithNullKeptApart) {
  TestDb db;
  // A temporary table lives only on this connection and goes away with it.
  db.exec("CREATE TEMPORARY TABLE probe (id INT PRIMARY KEY, t VARCHAR(20) NULL, b BLOB NULL)");
  EXPECT_EQ(db.exec("INSERT INTO probe VALUES (1, '', 0x00FF0041), (2, NULL, NULL)"), 2);
  // With parameters the statement is prepared, so the count comes from ROW_COUNT(); the quote,
  // backslash and non-ASCII text are bound, not escaped.
  EXPECT_EQ(db.exec("INSERT INTO probe VALUES (?, ?, ?)", {"3", "it's \\ 测试", std::nullopt}), 1);
  Rows rows = db.query("SELECT id, t, b FROM probe ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  // The blob 0x00FF0041 comes back as its four bytes; the empty string stays apart from NULL.
  EXPECT_EQ(rows[0], (Row{"1", "", std::string("\0\xFF\0A", 4)}));
  EXPECT_EQ(rows[1], (Row{"2", std::nullopt, std::nullopt}));
  EXPECT_EQ(rows[2], (Row{"3", "it's \\ 测试", std::nullopt}));
  // A NULL in a row that exists gives nullopt, while no row at all throws (below).
  EXPECT_EQ(db.scalar("SELECT t FROM probe WHERE id = ?", {"2"}), std::nullopt);
  // Ids 2 and 3 match, so two rows are affected.
  EXPECT_EQ(db.exec("UPDATE probe SET t = 'x' WHERE id > ?", {"1"}), 2);
  EXPECT_THROW(db.scalar("SELECT t FROM probe WHERE id = 9"), std::runtime_error);
}

TEST(TestDb, ThrowsWithTheStatementOnAnSqlErrorAndStaysUsable) {
  TestDb db;
  try {
    db.exec("SELECT no_such_column FROM equip");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    // fail puts the statement text into the message.
    EXPECT_NE(std::string(e.what()).find("no_such_column"), std::string::npos);
  }
  // Only lost-connection codes reset the connection, so after an ordinary error the same
  // connection runs on.
  EXPECT_EQ(db.scalar("SELECT 1 + 1"), "2");
}

TEST(TestDb, ReconnectsAfterTheServerWasStoppedAndResumed) {
  TestDb db;
  // The table is an ordinary one, not a temporary one, because it must outlive the connection that
  // the server stop breaks.
  db.exec("DROP TABLE IF EXISTS support_probe");
  db.exec("CREATE TABLE support_probe (v VARCHAR(10))");
  db.exec("INSERT INTO support_probe VALUES ('kept')");
  {
    // Whatever happens below, the server is running again for the tests after this one.
    struct Resume {
      // Exceptions are swallowed, because a destructor that throws during unwinding would end the
      // program.
      ~Resume() {
        try {
          resumeServer();
        } catch (...) {
        }
      }
    } resume;
    stopServer();
    // The failed query resets the connection when its error code means a lost connection;
    // otherwise connection() finds the old one unusable on the next call.
    EXPECT_THROW(db.query("SELECT v FROM support_probe"), std::runtime_error);
  }
  // A new connection is made, and the row kept by the stopped server is still there.
  EXPECT_EQ(db.scalar("SELECT v FROM support_probe"), "kept");
  db.exec("DROP TABLE support_probe");
}
