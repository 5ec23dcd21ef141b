// The demo as a new user runs it, from the built tree (scripts/demo_run.sh; scripts/demo.sh only
// installs and builds before it), twice in a row in a private demo folder, each run stopped by
// the script itself after a few seconds as Ctrl-C would. A lively simulation leaves alarms
// standing at the end of the first run: the second, with its fresh database, must not start
// with restores of alarms it never stored. Every event line on the console is a stored row.
// The demo runs its own database server, not the tests' fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::ProcessResult;
using kel::test::runProcess;
using kel::test::TempDir;

namespace {

const std::string kScript = std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh";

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

// The demo's analog points alarm with "过高" / "过低" and come back with "恢复正常".
bool IsAnalogAlarm(const std::string& text)
{
    return text.find("过高") != std::string::npos || text.find("过低") != std::string::npos;
}
bool IsRestore(const std::string& text)
{
    return text.find("恢复正常") != std::string::npos;
}

class Demo : public ::testing::Test {
protected:
    ProcessResult Run()
    {
        kel::test::ProcessOptions options;
        options.env = {"BUILD_DIR=" + fs::path(KEL_BIN_DIR).parent_path().string(), "DEMO_DIR=" + dir.path(),
                       "DEMO_SECONDS=8", "DEMO_ODDS=2"};
        return runProcess({std::string(KEL_SOURCE_DIR) + "/scripts/demo_run.sh"}, 180s, options);
    }
    // The rows of the demo's database (stopped by the demo at its end) as (time, text).
    std::multiset<std::pair<std::string, std::string>> StoredRows()
    {
        std::multiset<std::pair<std::string, std::string>> rows;
        const std::string db = dir.file("db");
        if (runProcess({kScript, "resume", db}, 60s).exitCode != 0)
            return rows;
        kel::test::ProcessOptions query;
        query.input = "SELECT DATE_FORMAT(`time`, '%H:%i:%s'), `event` FROM ycyxevt UNION ALL "
                      "SELECT DATE_FORMAT(`time`, '%H:%i:%s'), `event` FROM sysevt;\n";
        ProcessResult r = runProcess({kScript, "sql", db}, 60s, query);
        runProcess({kScript, "stop", db}, 60s);
        std::stringstream in(r.out);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos)
                rows.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
        return rows;
    }

    TempDir dir;
};

TEST_F(Demo, TwoRunsInARowStartFreshAndPrintWhatWasStored)
{
    ProcessResult first = Run();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // What the first run left standing: analog points whose last event was an alarm.
    std::map<std::string, bool> inAlarm;
    for (const EventLine& e : EventLines(first.out)) {
        if (IsAnalogAlarm(e.text))
            inAlarm[e.source] = true;
        else if (IsRestore(e.text))
            inAlarm[e.source] = false;
    }
    size_t standing = 0;
    for (const auto& [source, alarm] : inAlarm)
        standing += alarm ? 1 : 0;
    ASSERT_GT(standing, 0u) << "the first run must end with alarms standing\n" << first.out;
    EXPECT_TRUE(fs::exists(dir.file("bin/memmap.bin"))) << "the snapshot stays in the demo folder";

    ProcessResult second = Run();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const std::vector<EventLine> lines = EventLines(second.out);
    ASSERT_FALSE(lines.empty()) << second.out;
    EXPECT_EQ(lines.front().text, "启动监控");
    // A restore only ever follows an alarm of the same point within the run.
    std::set<std::string> alarmed;
    for (const EventLine& e : lines) {
        if (IsRestore(e.text))
            EXPECT_TRUE(alarmed.count(e.source)) << "a restore without its alarm: " << e.time << " " << e.text;
        else if (IsAnalogAlarm(e.text))
            alarmed.insert(e.source);
    }

    std::multiset<std::pair<std::string, std::string>> printed;
    for (const EventLine& e : lines)
        printed.emplace(e.time, e.text);
    EXPECT_EQ(printed, StoredRows()) << "the console prints the stored rows, each once";
    EXPECT_NE(second.out.find("hubd's own output: " + dir.file("logs/hubd.out")), std::string::npos);
}

}  // namespace
