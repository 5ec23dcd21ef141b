// The guide of the timed tasks, snapshot reports and status reports (docs/reports.md) against a
// real gateway, so that the guide cannot drift from the code. The site is the one the guide
// builds on: the rows of docs/remote-stations.md (the station's UDP port moved to a free one)
// with its station peer, the web plug-in of docs/web-api.md (on a free port), the SMS plug-in's
// row and duty roster of docs/sms-alarms.md (its modem the project's fake modem over TCP), and
// "op" with a row of its own, as docs/install.md gives it. The guide's ```sql blocks that add
// rows are loaded before hubd starts; then its steps run in the guide's order as written: the
// ```sql blocks that change rows through the database's client, and every command shown after
// "$ " (curl to the web port, the database's client on the test database), whose output must
// read as the guide shows it under the command, times aside (a query is asked again until it
// does). Beside the answers the test checks what the guide promises of them: the timed command
// fires at its second, and not on the day the special date replaces, and a snapshot of a
// template naming what the gateway does not have stores what the guide's table of bad input says.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"
#include "gateway_process.h"
#include "guide_blocks.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::FencedBlocks;
using kel::test::GatewayProcess;
using kel::test::ProcessResult;
using kel::test::ReadFile;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 40s;  // a guard against a hang (the guide's tasks fire 15 s ahead)
const std::string kSource = KEL_SOURCE_DIR;
const std::string kGuide = kSource + "/docs/reports.md";
// "op"'s password and its stored form under the account cipher's built-in key.
const char* const kPassword = "pw";
const char* const kStoredPw = "yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A";

// One step of the guide: a ```sql block, or a command shown after "$ " with the output shown
// under it (the lines of its indented block up to the next "$ ").
struct GuideStep {
    bool sql = false;
    std::string text;     // the SQL, or the command with its continuation lines
    std::string answer;   // a command's output as shown
    std::string section;  // the last "## " heading before it
};

std::vector<GuideStep> GuideSteps(const std::string& markdown)
{
    std::vector<std::string> lines;
    std::stringstream in(markdown);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto indented = [&](size_t i) { return i < lines.size() && lines[i].rfind("    ", 0) == 0; };
    auto command = [&](size_t i) { return i < lines.size() && lines[i].rfind("    $ ", 0) == 0; };
    std::vector<GuideStep> steps;
    std::string section;
    for (size_t i = 0; i < lines.size();) {
        if (lines[i].rfind("## ", 0) == 0)
            section = lines[i];
        if (lines[i] == "```sql") {
            GuideStep step{true, "", "", section};
            for (++i; i < lines.size() && lines[i] != "```"; ++i)
                step.text += lines[i] + "\n";
            steps.push_back(step);
            ++i;
            continue;
        }
        if (!command(i)) {
            ++i;
            continue;
        }
        GuideStep step{false, lines[i].substr(6) + "\n", "", section};
        while (lines[i].back() == '\\' && indented(i + 1))
            step.text += lines[++i].substr(4) + "\n";
        // The output: indented lines and blank lines between them, up to the next command.
        size_t end = ++i;
        while (end < lines.size() && !command(end) && (indented(end) || lines[end].empty()))
            ++end;
        while (end > i && lines[end - 1].empty())
            --end;
        for (; i < end; ++i)
            step.answer += (lines[i].empty() ? "" : lines[i].substr(4)) + "\n";
        steps.push_back(step);
    }
    return steps;
}

// An output as it is compared: no carriage returns, no blanks at the ends of lines, no empty
// lines at its end, and date-times and clock times ("16:41") as placeholders of their width.
std::string Normalized(const std::string& text)
{
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    static const std::regex clock(R"(\b\d{2}:\d{2}\b)");
    std::string out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)
        out.pop_back();
    out = std::regex_replace(out, stamp, "YYYY-MM-DD hh:mm:ss");
    return std::regex_replace(out, clock, "hh:mm");
}

int SecondsOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

class ReportsGuide : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    void Clear()
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "subsidiary", "ycyxevt",
                     "sysevt", "setevt", "yx_rec", "alarmrec", "administrator", "admin_auth_group",
                     "admin_auth_group_consist", "admin_equip_group", "admin_equip_group_consist",
                     "admin_feature_group", "admin_timeg", "admin_weekg", "workstation", "smsreqlist",
                     "smsreqcont", "proctimetlist", "proctimetable", "procweektable", "procspectable", "exproccmd",
                     "rpt_snapshot_templ", "rpt_snapshot_rec"});
    }

    // SQL as a site engineer feeds it to the database's client.
    void Load(const std::string& sql)
    {
        const ProcessResult loaded = kel::test::FeedSql(sql);
        ASSERT_EQ(loaded.exitCode, 0) << sql << loaded.err;
    }

    // The statements "INSERT INTO ... ;" of a guide, in fenced or indented blocks, in order.
    static std::vector<std::string> InsertStatements(const std::string& markdown)
    {
        std::vector<std::string> statements;
        static const std::regex insert(R"((^|\n)(    )?(INSERT INTO [^;]*;))");
        for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), insert); it != std::sregex_iterator();
             ++it)
            statements.push_back((*it)[3]);
        return statements;
    }

    // A shell line run as the guide's reader runs it, against this test's gateway and database:
    // the web port moved, "mariadb kel" the test database (in table form unless batch mode is
    // asked for, as a terminal shows it), $T the session's token.
    ProcessResult Shell(const std::string& line) const
    {
        const kel::test::TestDbEnv& env = kel::test::testDbEnv();
        std::string command = line;
        const std::string web = "http://127.0.0.1:10080";
        for (size_t at = command.find(web); at != std::string::npos; at = command.find(web, at + 1))
            command.replace(at, web.size(), "http://127.0.0.1:" + std::to_string(webPort));
        const std::string prelude =
            "T='" + token + "'\n"
            "mariadb() {\n"
            "  local form=--table a args=()\n"
            "  for a in \"$@\"; do case $a in -B*|--batch) form=--batch ;; esac; done\n"
            "  for a in \"$@\"; do [ \"$a\" = kel ] && a='" + env.name + "'; args+=(\"$a\"); done\n"
            "  command mariadb --protocol=socket --socket='" + env.socket + "' --user='" + env.user +
            "' --password='" + env.password + "' $form \"${args[@]}\"\n"
            "}\n";
        kel::test::ProcessOptions options;
        options.workDir = kSource;
        return kel::test::runProcess({"bash", "-c", prelude + command}, 60s, options);
    }

    // Runs the guide's steps in order up to and including the first one whose text holds part
    // ("" runs every step left); a step of a section (a "## " heading) that starts with
    // untilSection is not run.
    void RunThrough(const std::string& part, const std::string& untilSection = "")
    {
        for (; next < steps.size(); ++next) {
            const GuideStep& step = steps[next];
            if (!untilSection.empty() && step.section.rfind(untilSection, 0) == 0)
                return;
            if (step.sql) {
                if (step.text.rfind("INSERT", 0) != 0)  // the rows were loaded before the start
                    Load(step.text);
            } else {
                RunCommand(step);
            }
            if (!part.empty() && step.text.find(part) != std::string::npos) {
                ++next;
                return;
            }
        }
        EXPECT_TRUE(part.empty() && untilSection.empty()) << "no step of the guide holds: " << part << untilSection;
    }

    // A query is asked again until it reads as shown; any other command runs once.
    void RunCommand(const GuideStep& step)
    {
        const std::string expected = Normalized(step.answer);
        std::string shown;
        auto asShown = [&] {
            const ProcessResult run = Shell(step.text);
            shown = Normalized(run.out) + run.err;
            return run.exitCode == 0 && shown == expected;
        };
        if (step.text.rfind("mariadb ", 0) == 0)
            EXPECT_TRUE(waitFor(asShown, kPatience)) << "$ " << step.text << "shows:\n" << shown << "the guide:\n" << expected;
        else
            EXPECT_TRUE(asShown()) << "$ " << step.text << "shows:\n" << shown << "the guide:\n" << expected;
    }

    // Seconds from the time of the task of table 1 (or 3) with that value, today, to the
    // time of the command it stored in setevt; "" while there is none.
    std::string FiredAfter(const std::string& value)
    {
        const kel::test::Rows rows = db.query(
            "SELECT TIMESTAMPDIFF(SECOND, TIMESTAMP(CURDATE(), p.`time`), s.`time`) FROM setevt s "
            "JOIN proctimetable p ON p.task = '温度设定' AND p.`value` = ? WHERE s.`event` = ?",
            {value, "温度设定" + value + ".00"});
        return rows.empty() ? "" : rows[0][0].value_or("");
    }
    // The scheduler looks five times a second: its command is stored within the task's second,
    // or the next when the machine held the scheduler's thread back.
    static bool AtItsSecond(const std::string& after) { return after == "0" || after == "1"; }
    size_t CommandsOf(const std::string& value)
    {
        return std::stoul(*db.scalar("SELECT COUNT(*) FROM setevt WHERE `event` = ?", {"温度设定" + value + ".00"}));
    }

    // The remote-station guide's station block n (0: normal values, 1: the alarm step), sent to
    // this test's port.
    std::string StationBlock(size_t n) const
    {
        std::vector<std::string> station;
        for (const std::string& block : FencedBlocks(ReadFile(kSource + "/docs/remote-stations.md"), "bash"))
            if (block.find("station_sim.py serve") != std::string::npos)
                station.push_back(block);
        if (n >= station.size())
            return "";
        return std::regex_replace(station[n], std::regex("\"to\":9200"), "\"to\":" + std::to_string(udpPort));
    }
    void RunStation(size_t n) const
    {
        kel::test::ProcessOptions options;
        options.workDir = kSource;
        const std::string block = StationBlock(n);
        ASSERT_FALSE(block.empty()) << "docs/remote-stations.md's station block " << n;
        const ProcessResult run = kel::test::runProcess({"bash", "-c", block}, 120s, options);
        ASSERT_EQ(run.exitCode, 0) << block << run.out << run.err;
    }

    // Waits while the next two minutes (the test's run, with room) would meet a day change or
    // the window of a task of the guide's tables: the test moves tasks to 15 s ahead, makes
    // today the special date and counts every command stored.
    void WaitOutsideTaskWindows()
    {
        constexpr int kRun = 120;
        std::vector<std::pair<int, int>> windows = {{86400 - kRun, 86400}};
        for (const kel::test::Row& r : db.query("SELECT TIME_TO_SEC(`time`), TIME_TO_SEC(timedur) FROM proctimetable")) {
            const int at = std::stoi(r[0].value_or("0"));
            windows.emplace_back(at - kRun, at + std::max(2, std::stoi(r[1].value_or("0"))) + 2);
        }
        for (bool waited = true; waited;) {
            waited = false;
            const int now = SecondsOfDay();
            for (const auto& [from, to] : windows)
                if (now >= from && now < to) {
                    std::this_thread::sleep_for(std::chrono::seconds(to - now + 1));
                    waited = true;
                }
        }
    }

    TestDb db;
    uint16_t udpPort = kel::test::freeUdpPort();
    uint16_t webPort = kel::test::freeTcpPort();
    std::string token;
    std::vector<GuideStep> steps;
    size_t next = 0;
};

TEST_F(ReportsGuide, ThePlanSnapshotsAndReportsOfTheGuideReadAsShown)
{
    // The site: the remote-station guide's rows, the web plug-in, "op" with a row of its own,
    // the SMS plug-in's row (its modem the fake one) and roster.
    for (const std::string& block : FencedBlocks(ReadFile(kSource + "/docs/remote-stations.md"), "sql"))
        ASSERT_NO_FATAL_FAILURE(Load(std::regex_replace(block, std::regex("'9200'"), "'" + std::to_string(udpPort) + "'")));
    const std::string enable = kel::test::WebApiEnableRow(kSource, webPort);
    ASSERT_FALSE(enable.empty()) << "docs/web-api.md's exproc row, on port 10080";
    db.exec(enable);
    // "op" with the row of install.md's first account, its password "pw" in place of "/modipwd".
    const std::string firstAccount = kel::test::FirstAccountSql(kSource);
    ASSERT_NE(firstAccount.find("'op'"), std::string::npos) << "install.md gives \"op\" a row: " << firstAccount;
    ASSERT_NO_FATAL_FAILURE(Load(firstAccount));
    db.exec("UPDATE administrator SET pwd = ? WHERE administrator = 'op'", {kStoredPw});
    alertdial_test::FakeModem modem(alertdial_test::FakeModem::Line::Tcp);
    const std::vector<std::string> sms = InsertStatements(ReadFile(kSource + "/docs/sms-alarms.md"));
    ASSERT_FALSE(sms.empty()) << "docs/sms-alarms.md's rows";
    for (const std::string& statement : sms)
        ASSERT_NO_FATAL_FAILURE(
            Load(std::regex_replace(statement, std::regex(R"("comport":"[^"]*")"), "\"comport\":\"" + modem.comport() + "\"")));
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM alarmproc"), "1");

    // The guide's own rows.
    const std::string guide = ReadFile(kGuide);
    steps = GuideSteps(guide);
    for (const GuideStep& step : steps)
        if (step.sql && step.text.rfind("INSERT", 0) == 0) {
            ASSERT_NO_FATAL_FAILURE(Load(step.text));
        }
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM exproc"), "4");
    // On the guide's own special date the first try would already meet it: that row goes to a
    // day that never comes, until the guide makes today the special date itself.
    db.exec("UPDATE procspectable SET `date` = '2-30' WHERE `date` = DATE_FORMAT(NOW(), '%c-%e')");
    WaitOutsideTaskWindows();

    GatewayProcess gateway({}, {"libfarstation.so", "libwebface.so", "libalertdial.so", "libwirelink.so.1",
                                "libtaskclock.so", "libreportvault.so", "libbriefcast.so"});
    gateway.AddEnv("KEL_RELAY_PORT=0");  // the station driver's command relay on a free port
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return kel::test::tcpListening(webPort); }, kPatience)) << gateway.Console();
    const kel::test::HttpAnswer login = kel::test::curl(
        {"-d", std::string(R"({"usr":"op","pwd":")") + kPassword + R"("})", "http://127.0.0.1:" + std::to_string(webPort) + "/login"});
    Json::Value context;
    Json::Reader().parse(login.body, context);
    token = context["rtusercontext"]["token"].asString();
    ASSERT_FALSE(token.empty()) << login.body << gateway.Console();
    for (const char* module : {"定时任务 started", "报表快照 started", "状态报告 started"})
        EXPECT_NE(gateway.Console().find(module), std::string::npos) << module << "\n" << gateway.Console();
    RunStation(0);  // the station reports, as the guide's station does

    // The week plan's task fires at its second (not at the reload 15 s before it) ...
    RunThrough("FROM setevt");
    EXPECT_TRUE(AtItsSecond(FiredAfter("26"))) << FiredAfter("26") << " s after the task's time";
    // ... and on the special date only the holiday table's task fires, at its second.
    RunThrough("FROM setevt");
    EXPECT_TRUE(AtItsSecond(FiredAfter("27"))) << FiredAfter("27") << " s after the task's time";
    EXPECT_EQ(CommandsOf("26"), 1u) << "the week plan's task fired on the special date";
    EXPECT_EQ(CommandsOf("27"), 1u);
    const std::string fired = ReadFile(gateway.Root() / "logs" / "libtaskclock.so.log");
    EXPECT_NE(fired.find("SetParm commit as \"op\": 11, SETC, 1, 27"), std::string::npos) << fired;

    // The snapshots and reports, with the station reporting as the guide says: its values
    // (in the background), then its alarm step before the reports of the station's state.
    RunThrough("", "## 4.");
    {
        kel::test::ProcessOptions options;
        options.workDir = kSource;
        kel::test::LiveProcess values({"bash", "-c", StationBlock(0)}, options);
        RunThrough("设备状态");
        EXPECT_EQ(values.wait(120s).exitCode, 0);
    }
    RunStation(1);
    RunThrough("");

    // A template naming an equipment and points that the gateway does not have stores what
    // the guide's table of bad input says.
    db.exec("INSERT INTO rpt_snapshot_templ (templ_id, templ_name, `template`) VALUES (9, 'x', ?)",
            {R"([[{"cell":"B1","content":{"equip":{"equip_no":99}}},)"
             R"({"cell":"B2","decimal":1,"content":{"yc":{"equip_no":10,"yc_no":9}}},)"
             R"({"cell":"B4","content":{"yx":{"equip_no":11,"yx_no":9}}}]])"});
    for (const char* parm : {R"({\"templ_id\":9})", R"({\"templ_id\":8})"})
        EXPECT_EQ(Shell(std::string("curl -s -X POST http://127.0.0.1:10080/setparm -H \"usr: op\" -H \"token: $T\" "
                                    "-d '{\"setparms\":[{\"setparm\":{\"stano\":0,\"equipno\":0,\"cmd\":\"EXPROC[12]\","
                                    "\"cmdparm\":\"SNAPSHOT\",\"value\":\"") + parm + "\"}}]}'").out,
                  R"({"setparms":[{"setparm":{"ACK":1}}]})");
    ASSERT_TRUE(waitFor([&] { return !db.query("SELECT 1 FROM rpt_snapshot_rec WHERE templ_id = 9").empty(); }, kPatience));
    const std::string rec = *db.scalar("SELECT rec FROM rpt_snapshot_rec WHERE templ_id = 9");
    for (const std::string cell : {R"("value":8)", R"({"cell":"B2","decimal":1})", R"("content":{"value":"\u5f02\u5e38"})"}) {
        EXPECT_NE(rec.find(cell), std::string::npos) << cell << " in " << rec;
        // The guide shows the texts as text, not as JSON escapes.
        const std::string shown = std::regex_replace(cell, std::regex(R"(\\u5f02\\u5e38)"), "异常");
        EXPECT_NE(guide.find(shown), std::string::npos) << "the guide's table of bad input: " << shown;
    }
    std::this_thread::sleep_for(1s);  // one pass of the snapshot thread serves the next request
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rpt_snapshot_rec WHERE templ_id = 8"), "0");

    EXPECT_EQ(gateway.Interrupt(kPatience), 0) << gateway.Console();
}

}  // namespace
