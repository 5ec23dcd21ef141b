// The demo as a new user runs it, from the built tree (scripts/demo_run.sh; scripts/demo.sh only
// installs and builds before it), twice in a row in a private demo folder. A lively simulation
// leaves alarms standing at the end of the first run: the second, with its fresh database, must
// not start with restores of alarms it never stored (the values and alarm states saved by the
// first were restored before). Every event line on the console is a stored row.
// While the first run goes on, the command it prints for the web API (the quick start with the
// default account and the run's password) logs in and reads live values, and the remote
// station that the demo plays reports its equipment through the remote-station driver; Ctrl-C
// then stops it, and a second Ctrl-C comes while hubd stops (as from `timeout`, which passes
// its signal on): the demo still waits for hubd, which stores its exit event. The second is a
// run of fixed length under `timeout`, whose SIGTERM reaches the demo's whole process group:
// its database must outlive hubd's stop all the same. Both are given a relay port that another
// program holds: the first names the free one its relay took instead. The demo runs its own
// database server, not the tests' fixture.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::LiveProcess;
using kel::test::ProcessResult;
using kel::test::runProcess;
using kel::test::TempDir;
using kel::test::waitFor;

namespace {

const std::string kScript = std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh";
const std::string kDemo = std::string(KEL_SOURCE_DIR) + "/scripts/demo_run.sh";

struct EventLine {
    std::string time, level, source, text;  // source: "equipment / point" or "(system)"
};

// The console's event lines: "hh:mm:ss  level N  <source>  <text>".
std::vector<EventLine> EventLines(const std::string& console)
{
    static const std::regex line(R"(^(\d\d:\d\d:\d\d)  level (\d+)  (\(system\)|.+ / .+?)  (.*)$)");
    std::vector<EventLine> out;
    std::stringstream in(console);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            out.push_back({m[1], m[2], m[3], m[4]});
    }
    return out;
}

// The demo's analog points alarm with "过高" / "过低" and come back with "恢复正常"; a digital
// point alarms with its name and evt_01 and comes back with its name and evt_10.
struct DigitalTexts {
    std::string alarm, restore;
};

// The shell command the demo prints under "demo: log in and read live values", or "".
std::string PrintedCommand(const std::string& console)
{
    const std::string intro = "demo: log in and read live values";
    const size_t at = console.find(intro);
    if (at == std::string::npos)
        return "";
    const size_t begin = console.find('\n', at);
    const size_t end = begin == std::string::npos ? begin : console.find('\n', begin + 1);
    if (end == std::string::npos)
        return "";
    return console.substr(begin + 1, end - begin - 1);
}

class Demo : public ::testing::Test {
protected:
    kel::test::ProcessOptions Options(const std::string& seconds) const
    {
        kel::test::ProcessOptions options;
        // Free ports for the web API and the station's UDP (other tests, and gateways, may run
        // beside this one); the relay's is one that is taken.
        options.env = {"BUILD_DIR=" + fs::path(KEL_BIN_DIR).parent_path().string(),
                       "DEMO_DIR=" + dir.path(),
                       "DEMO_SECONDS=" + seconds,
                       "DEMO_ODDS=2",
                       "DEMO_WEB_PORT=0",
                       "DEMO_STATION_PORT=0",
                       "DEMO_RELAY_PORT=" + takenPort};
        return options;
    }
    // The relay's port as the console names it, and hubd's output of the run: the relay serves
    // on that port, one other than the taken one, without a failed start.
    void ExpectTheRelayOnAFreePort(const std::string& console)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(console, m, std::regex(R"(command relay on TCP port (\d+)\))"))) << console;
        const std::string port = m[1];
        EXPECT_NE(port, takenPort);
        const std::string out = runProcess({"cat", dir.file("logs/hubd.out")}, 10s).out;
        EXPECT_NE(out.find("启动WEB服务(" + port + ")"), std::string::npos) << out;
        EXPECT_EQ(out.find("网络服务启动失败"), std::string::npos) << out;
    }
    // A run of fixed length: timeout signals the whole process group it runs in.
    ProcessResult Run() { return runProcess({"timeout", "20", kDemo}, 180s, Options("")); }
    // The printed command in a shell, with extra settings before it.
    static ProcessResult RunPrinted(const std::string& command, const std::string& settings = "")
    {
        return runProcess({"bash", "-c", settings + command}, 60s);
    }
    // Runs the queries on the demo's database (stopped by the demo at its end); the rows of
    // each, tab-separated, without the column names.
    std::vector<std::vector<std::string>> Query(const std::vector<std::string>& queries)
    {
        std::vector<std::vector<std::string>> out;
        const std::string db = dir.file("db");
        if (runProcess({kScript, "resume", db}, 60s).exitCode != 0)
            return out;
        for (const std::string& q : queries) {
            kel::test::ProcessOptions query;
            query.input = q + ";\n";
            std::stringstream in(runProcess({kScript, "sql", db}, 60s, query).out);
            std::vector<std::string> rows;
            std::string line;
            std::getline(in, line);  // the column names
            while (std::getline(in, line))
                rows.push_back(line);
            out.push_back(rows);
        }
        runProcess({kScript, "stop", db}, 60s);
        return out;
    }
    bool IsRestore(const EventLine& e) const
    {
        auto digital = digitals.find(e.source);
        return digital != digitals.end() ? e.text == digital->second.restore : e.text.find("恢复正常") != std::string::npos;
    }
    bool IsAlarm(const EventLine& e) const
    {
        auto digital = digitals.find(e.source);
        return digital != digitals.end() ? e.text == digital->second.alarm
                                         : e.text.find("过高") != std::string::npos || e.text.find("过低") != std::string::npos;
    }

    TempDir dir;
    // A TCP port that another program listens on while the test runs.
    LiveProcess holder{std::vector<std::string>{"python3", "-c",
                        "import socket, sys\n"
                        "s = socket.socket()\n"
                        "s.bind(('127.0.0.1', 0))\n"
                        "s.listen()\n"
                        "print(s.getsockname()[1], flush=True)\n"
                        "sys.stdin.read()\n"}};
    const std::string takenPort = holder.readLine(30s).value_or("");
    std::map<std::string, DigitalTexts> digitals;  // by "equipment / point"
};

// The columns of a row of the client's batch output (tab-separated; a tab inside a value would
// come escaped, as "\\t").
std::vector<std::string> Columns(const std::string& row)
{
    std::vector<std::string> out;
    std::stringstream in(row);
    for (std::string column; std::getline(in, column, '\t');)
        out.push_back(column);
    return out;
}

TEST_F(Demo, TwoRunsInARowStartFreshAndPrintWhatWasStored)
{
    ASSERT_FALSE(takenPort.empty()) << holder.err();
    // The first run, stopped by Ctrl-C once the web API and the remote station were seen.
    const auto started = std::chrono::steady_clock::now();
    LiveProcess demo({kDemo}, Options("300"));
    ASSERT_TRUE(demo.waitOut("demo: log in and read live values", 120s)) << demo.out() << demo.err();
    ASSERT_TRUE(waitFor([&] { return !PrintedCommand(demo.out()).empty(); }, 10s)) << demo.out();
    const std::string command = PrintedCommand(demo.out());
    EXPECT_NE(command.find("KEL_PASSWORD="), std::string::npos) << command;
    // The printed command logs in as "op" with the run's password and reads live values of the
    // mains distribution.
    ProcessResult web = RunPrinted(command);
    EXPECT_EQ(web.exitCode, 0) << web.out << web.err;
    EXPECT_NE(web.out.find(R"("usr":"op")"), std::string::npos) << web.out;
    EXPECT_NE(web.out.find(R"({"equips":[{"equip":{"no":1,"stat":)"), std::string::npos) << web.out;
    // The remote station's equipment communicates (no unknown or failure bit) and shows the
    // station's values (its room at 23 to 26 ℃, or 34.5 while too warm).
    static const std::regex stationValues(
        R"(\{"equips":\[\{"equip":\{"no":13,"stat":(\d+),"ycs":\[\{"yc":\{"no":1,"stat":\d+,"val":([0-9.]+)\}\})");
    std::smatch m;
    std::string station;
    EXPECT_TRUE(waitFor([&] {
        station = RunPrinted(command, "KEL_EQUIP=13 KEL_YC=1,2 KEL_YX=1 KEL_SETC= ").out;
        if (!std::regex_search(station, m, stationValues))
            return false;
        const double temperature = std::stod(m[2]);
        return (std::stoul(m[1]) & 0x28) == 0 && ((temperature >= 23 && temperature < 26) || temperature == 34.5);
    }, 60s)) << station;
    // Long enough for alarms to stand at the end, as in the second run.
    std::this_thread::sleep_until(started + 20s);
    // Ctrl-C, and once hubd has begun its stop ("exit…" on its output), another.
    LiveProcess hubdOut({"tail", "-n", "+1", "-F", dir.file("logs/hubd.out")});
    ASSERT_TRUE(demo.signal(SIGINT));
    ASSERT_TRUE(hubdOut.waitOut("exit…", 60s)) << hubdOut.out() << demo.out();
    ASSERT_TRUE(demo.signal(SIGINT));
    ProcessResult first = demo.wait(120s);
    // The demo waited for hubd: its status is hubd's, and the exit event is a stored row (on
    // the console, and in the database below), not a row kept for the next start.
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("\ndemo: hubd ended with status 0;"), std::string::npos) << first.out;
    const std::string stopping = "demo: stopping hubd (it stores its exit event, then ends)\n";
    const size_t said = first.out.find(stopping);
    EXPECT_NE(said, std::string::npos) << first.out;
    EXPECT_EQ(first.out.find(stopping, said + 1), std::string::npos) << "said once\n" << first.out;
    const std::vector<EventLine> firstLines = EventLines(first.out);
    EXPECT_TRUE(std::any_of(firstLines.begin(), firstLines.end(), [](const EventLine& e) {
        return e.source == "(system)" && e.text == "退出监控";
    })) << first.out;
    EXPECT_TRUE(!fs::exists(dir.file("kept")) || fs::is_empty(dir.file("kept"))) << "rows kept at the stop";
    EXPECT_EQ(Query({"SELECT COUNT(*) FROM sysevt WHERE `event` = '退出监控'"}),
              (std::vector<std::vector<std::string>>{{"1"}}));
    ExpectTheRelayOnAFreePort(first.out);
    EXPECT_TRUE(fs::exists(dir.file("bin/memmap.bin"))) << "the snapshot stays in the demo folder";

    ProcessResult second = Run();
    ASSERT_EQ(second.exitCode, 124) << "timed out\n" << second.out << second.err;
    EXPECT_NE(second.out.find("\ndemo: hubd ended with status 0;"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("  level 1  (system)  退出监控\n"), std::string::npos) << "stored\n" << second.out;
    EXPECT_TRUE(!fs::exists(dir.file("kept")) || fs::is_empty(dir.file("kept"))) << "rows kept at the stop";

    const auto result = Query({"SELECT CONCAT(q.equip_nm, ' / ', x.yx_nm), CONCAT(x.yx_nm, x.evt_01), CONCAT(x.yx_nm, "
                               "x.evt_10) FROM yxp x JOIN equip q ON q.sta_n = x.sta_n AND q.equip_no = x.equip_no",
                               "SELECT DATE_FORMAT(`time`, '%H:%i:%s'), `event` FROM ycyxevt UNION ALL "
                               "SELECT DATE_FORMAT(`time`, '%H:%i:%s'), `event` FROM sysevt"});
    ASSERT_EQ(result.size(), 2u) << "the demo's database did not come back";
    for (const std::string& row : result[0]) {
        const std::vector<std::string> c = Columns(row);
        ASSERT_EQ(c.size(), 3u) << row;
        digitals[c[0]] = {c[1], c[2]};
    }
    ASSERT_FALSE(digitals.empty());

    // What the first run left standing, and so in its snapshot: points whose last event was an
    // alarm (digital points flip often, so some always are).
    std::map<std::string, bool> inAlarm;
    for (const EventLine& e : EventLines(first.out)) {
        if (IsAlarm(e))
            inAlarm[e.source] = true;
        else if (IsRestore(e))
            inAlarm[e.source] = false;
    }
    size_t standing = 0;
    for (const auto& [source, alarm] : inAlarm)
        standing += alarm ? 1 : 0;
    ASSERT_GT(standing, 0u) << "the first run must end with alarms standing\n" << first.out;

    // The second run, with its fresh database, restores nothing whose alarm it never stored.
    const std::vector<EventLine> lines = EventLines(second.out);
    ASSERT_FALSE(lines.empty()) << second.out;
    EXPECT_EQ(lines.front().text, "启动监控");
    std::set<std::string> alarmed;
    for (const EventLine& e : lines) {
        if (IsRestore(e))
            EXPECT_TRUE(alarmed.count(e.source)) << "a restore without its alarm: " << e.time << " " << e.text;
        else if (IsAlarm(e))
            alarmed.insert(e.source);
    }

    std::multiset<std::pair<std::string, std::string>> printed, stored;
    for (const EventLine& e : lines)
        printed.emplace(e.time, e.text);
    for (const std::string& row : result[1]) {
        const std::vector<std::string> c = Columns(row);
        ASSERT_EQ(c.size(), 2u) << row;
        stored.emplace(c[0], c[1]);
    }
    EXPECT_EQ(printed, stored) << "the console prints the stored rows, each once";
    EXPECT_NE(second.out.find("hubd's own output: " + dir.file("logs/hubd.out")), std::string::npos);
}

}  // namespace
