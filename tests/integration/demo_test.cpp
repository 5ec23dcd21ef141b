// The demo as a new user runs it, from the built tree (scripts/demo_run.sh; scripts/demo.sh only
// installs and builds before it), twice in a row in a private demo folder, each run stopped by
// the script itself after a few seconds as Ctrl-C would. A lively simulation leaves alarms
// standing at the end of the first run: the second, with its fresh database, must not start
// with restores of alarms it never stored (the values and alarm states saved by the first were
// restored before). Every event line on the console is a stored row.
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

// The demo's analog points alarm with "过高" / "过低" and come back with "恢复正常"; a digital
// point alarms with its name and evt_01 and comes back with its name and evt_10.
struct DigitalTexts {
    std::string alarm, restore;
};

class Demo : public ::testing::Test {
protected:
    ProcessResult Run()
    {
        kel::test::ProcessOptions options;
        options.env = {"BUILD_DIR=" + fs::path(KEL_BIN_DIR).parent_path().string(), "DEMO_DIR=" + dir.path(),
                       "DEMO_SECONDS=8", "DEMO_ODDS=2"};
        return runProcess({std::string(KEL_SOURCE_DIR) + "/scripts/demo_run.sh"}, 180s, options);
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
    ProcessResult first = Run();
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(fs::exists(dir.file("bin/memmap.bin"))) << "the snapshot stays in the demo folder";
    ProcessResult second = Run();
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;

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
