// The alarm plug-in's settings: proc_parm's keys and their limits, the system-SMS checks, the
// message catalogue, a settings file that cannot be loaded, and reading the alarmproc row by
// module name and by proc_code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "alarm_proc_app.h"
#include "common/module_frame.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;

namespace {

// One case of the table below: a label for SCOPED_TRACE, the proc_parm text, and checks run on the
// settings it produced.
struct ParmCase {
    const char* name;
    const char* parm;
    std::function<void(const AlarmSettings&)> check;
};

TEST(ProcParm, KeysAndTheirLimits)
{
    // Each case reads into a fresh AlarmSettings, so a key that is absent or rejected shows its
    // default. 500 and 1 are raised to their least values, 1000 and 2.
    const ParmCase cases[] = {
        {"intermission and repeats below their least", R"({"intermission":500,"repeats":1})",
         [](const AlarmSettings& s) {
             EXPECT_EQ(s.intermission, 1000u);
             EXPECT_EQ(s.repeats, 2);
         }},
        {"intermission and repeats as given", R"({"intermission":5000,"repeats":3})",
         [](const AlarmSettings& s) {
             EXPECT_EQ(s.intermission, 5000u);
             EXPECT_EQ(s.repeats, 3);
         }},
        {"negative and non-integer numbers are ignored", R"({"intermission":-5,"repeats":2.5})",
         [](const AlarmSettings& s) {
             // -5 and 2.5 are both dropped, leaving the defaults of 3000 ms and 4 repeats.
             EXPECT_EQ(s.intermission, 3000u);
             EXPECT_EQ(s.repeats, 4);
         }},
        {"a country code with a plus", R"({"country":{"code":" +852 "}})",
         [](const AlarmSettings& s) { EXPECT_EQ(s.countryCode, "852"); }},
        {"a lone plus", R"({"country":{"code":"+"}})", [](const AlarmSettings& s) { EXPECT_EQ(s.countryCode, "86"); }},
        {"an empty code", R"({"country":{"code":""}})", [](const AlarmSettings& s) { EXPECT_EQ(s.countryCode, "86"); }},
        {"no code", R"({"country":{}})", [](const AlarmSettings& s) { EXPECT_EQ(s.countryCode, "86"); }},
        {"a code that is a number", R"({"country":{"code":852}})",
         [](const AlarmSettings& s) { EXPECT_EQ(s.countryCode, "86"); }},
        {"no country", R"({"debug":true})", [](const AlarmSettings& s) {
             // With no "country" object at all the code stays empty. The earlier cases show that a
             // country object whose code is missing, empty, a bare "+" or a number gives "86"
             // instead.
             EXPECT_EQ(s.countryCode, "");
             EXPECT_TRUE(s.debug);
         }},
        {"service numbers: strings trimmed, others skipped",
         R"({"systransmit":{"servicenumber":["10086 ",10010],"filter":""}})",
         [](const AlarmSettings& s) {
             // The number 10010 is no string, so it is skipped rather than turned into text.
             EXPECT_EQ(s.serviceNumbers, std::vector<std::string>{"10086"});
             EXPECT_EQ(s.filter, "");
         }},
        {"recharge without query is dropped", R"j({"recharge":{"servicenumber":"10086","filter":"余额(\\d+)"}})j",
         [](const AlarmSettings& s) { EXPECT_EQ(s.recharge, nullptr); }},
        {"recharge kept, a minimum that is no integer counts 0",
         R"j({"recharge":{"servicenumber":" 10086","query":"YE ","filter":"余额([0-9.]+)","minimum":"10"}})j",
         [](const AlarmSettings& s) {
             ASSERT_NE(s.recharge, nullptr);
             EXPECT_EQ(s.recharge->servicenumber, "10086");
             EXPECT_EQ(s.recharge->query, "YE");
             // Like "query", "servicenumber" is trimmed. A "minimum" given as a string is no
             // integer, so it becomes 0.
             EXPECT_EQ(s.recharge->minimum, 0);
         }},
        {"link texts trimmed, flags of the wrong type ignored",
         R"({"comport":" 127.0.0.1:5000 ","comparm":"115200/8/1/no","showsuccevt":false,"showfailevt":0})",
         [](const AlarmSettings& s) {
             EXPECT_EQ(s.comport, "127.0.0.1:5000");
             EXPECT_EQ(s.comparm, "115200/8/1/no");
             EXPECT_FALSE(s.showsuccevt);
             // showfailevt stays true because 0 is a number, not a bool. showsuccevt, given as a
             // real false, is applied.
             EXPECT_TRUE(s.showfailevt);
         }},
    };
    for (const ParmCase& c : cases) {
        SCOPED_TRACE(c.name);
        AlarmSettings s;
        // Every case is a JSON object, so the call returns true even when some of its keys are
        // ignored.
        EXPECT_TRUE(ApplyProcParm(c.parm, s));
        c.check(s);
    }
}

TEST(ProcParm, TextThatIsNoJsonObjectChangesNothing)
{
    // An empty text, a cut-off object, an array, a string and text that is not JSON all return
    // false, and the settings set beforehand are left as they were.
    for (const char* parm : {"", "{\"repeats\":3", "[1,2]", "\"text\"", "not json"}) {
        SCOPED_TRACE(parm);
        AlarmSettings s;
        s.countryCode = "852";
        s.serviceNumbers = {"10086"};
        EXPECT_FALSE(ApplyProcParm(parm, s));
        EXPECT_EQ(s.countryCode, "852");
        EXPECT_EQ(s.serviceNumbers.size(), 1u);
        EXPECT_EQ(s.repeats, 4);
    }
}

TEST(ProcParm, ALaterReadingReplacesListsAndDropsWhatItLacks)
{
    AlarmSettings s;
    ASSERT_TRUE(ApplyProcParm(R"({"country":{"code":"852"},"systransmit":{"servicenumber":["10086","10010"]},
        "recharge":{"servicenumber":"10086","query":"YE","filter":"x"}})",
                              s));
    ASSERT_NE(s.recharge, nullptr);
    ASSERT_TRUE(ApplyProcParm(R"({"systransmit":{"servicenumber":["10010"]}})", s));
    // A reading rebuilds the settings: recharge and country, absent from the second text, go back
    // to none and "". The servicenumber array replaces the old list rather than adding to it.
    EXPECT_EQ(s.recharge, nullptr);
    EXPECT_EQ(s.countryCode, "");
    EXPECT_EQ(s.serviceNumbers, std::vector<std::string>{"10010"});
    // No "servicenumber" array keeps the list.
    ASSERT_TRUE(ApplyProcParm(R"({"systransmit":{"filter":"通知"}})", s));
    EXPECT_EQ(s.serviceNumbers, std::vector<std::string>{"10010"});
    EXPECT_EQ(s.filter, "通知");
}

TEST(SystemSms, SendersAndFilters)
{
    CAlarmProcApp app;
    // With no service numbers configured, no sender counts as a system one.
    EXPECT_FALSE(app.BeSysSMSSrc("10086"));  // empty list
    ASSERT_TRUE(ApplyProcParm(R"({"systransmit":{"servicenumber":["10086 ",10010]}})", app.Settings()));
    // The sender is trimmed before the comparison. 10010 never entered the list, and "100861"
    // fails because only the whole number matches.
    EXPECT_TRUE(app.BeSysSMSSrc(" 10086\t"));
    EXPECT_FALSE(app.BeSysSMSSrc("10010"));
    EXPECT_FALSE(app.BeSysSMSSrc("100861"));
    // An empty filter lets every system SMS through.
    EXPECT_TRUE(app.BeSysSMSForward("任何内容"));  // no filter

    app.Settings().filter = "余额[0-9]+元";
    EXPECT_TRUE(app.BeSysSMSForward("您的余额12元，请充值"));
    EXPECT_FALSE(app.BeSysSMSForward("您的余额不足"));

    // An expression that does not compile is searched for as a plain substring, so its "[" must
    // appear literally.
    app.Settings().filter = "[余额";  // no valid expression: looked for as plain text
    EXPECT_TRUE(app.BeSysSMSForward("a[余额b"));
    EXPECT_FALSE(app.BeSysSMSForward("余额"));
}

TEST(Catalogue, FiftyTwoTextsNumbered101To152)
{
    CAlarmProcApp app;
    for (int id = 101; id <= 152; ++id)
        EXPECT_FALSE(app.LoadString(id).empty()) << id;
    EXPECT_EQ(app.LoadString(100), "");
    EXPECT_EQ(app.LoadString(153), "");
    EXPECT_EQ(app.LoadString(99), "");
    // Format fills the catalogue text's placeholders printf-style. The lines below check exact
    // wording of a few entries.
    EXPECT_EQ(app.Format(148, 3), "报警总数3件");
    EXPECT_EQ(app.LoadString(111), "短信报警连续8次失败，请检查！");
    EXPECT_EQ(app.LoadString(119), "命令\"%s\"应回复\"...OK\"");
    EXPECT_EQ(app.Format(149, "门开"), "加入短信告警序列：“门开”");
    EXPECT_EQ(app.Format(116, "短信", 9), "短信检测到信号较弱(信号强度0-31，现值为9)，请设法提高信号强度");
}

std::string TextOfFile(const std::string& path)
{
    // A file that cannot be opened yields an empty text rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AlarmApp, SettingsFileThatCannotBeLoadedIsAWarningWithoutThePath)
{
    // The test program is the module: its log is "<[LOG] DIR>/<program>.log".
    const std::string log = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    // Only log lines written after this point are examined: substr(before) drops what earlier
    // tests left in the shared log.
    const size_t before = TextOfFile(log).size();
    kel::test::TempDir dir;
    const std::string absent = dir.file("absent.cfg");
    const char* old = getenv("KEL_CFG");
    const std::string kept = old != nullptr ? old : "";
    // KEL_CFG points at a file in a fresh temporary directory that does not exist, so the app's
    // Init cannot load its settings.
    setenv("KEL_CFG", absent.c_str(), 1);
    {
        // The inner scope destroys the app before KEL_CFG is restored and the log is read again.
        CAlarmProcApp app;
        app.SetModuleName(getApp()->GetModuleName());
        app.Init();
        // With no settings loaded there is no ini object, and a lookup returns an empty string
        // instead of failing.
        EXPECT_EQ(app.GetIni(), nullptr);
        EXPECT_EQ(app.getCfgString("PATH", "WAVES"), "");
    }
    setenv("KEL_CFG", kept.c_str(), 1);
    const std::string fresh = TextOfFile(log).substr(before);
    EXPECT_NE(fresh.find("] [warning] Open config file failed\n"), std::string::npos) << fresh;
    // The warning must appear, but not the longer "config file(...)" wording, which would reveal
    // the path.
    EXPECT_EQ(fresh.find("onfig file("), std::string::npos) << fresh;
}

// ---- the alarmproc row, from the private database ---------------------------------------

class AlarmRow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two rows share the module libalertdial.so, with different codes and parms. A third row
        // belongs to another module, so that lookups by module name must tell them apart.
        rows.clear();
        rows.alarmproc(1, "短信甲", "libalertdial.so", R"({"repeats":3,"country":{"code":"+852"}})");
        rows.alarmproc(2, "短信乙", "libalertdial.so",
                       R"({"repeats":5,"recharge":{"servicenumber":"10086","query":"YE","filter":"x"}})");
        rows.alarmproc(3, "其他", "libother.so", R"({"repeats":7})");
        app.SetModuleName("libalertdial.so");
        app.Init();
    }

    // db is declared before rows because rows holds a reference to it, and members are built in
    // declaration order.
    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
    CAlarmProcApp app;
};

TEST_F(AlarmRow, ByModuleNameTheFirstRowInCodeOrder)
{
    // Both code 1 and code 2 match by module name, and the one with the lower code wins. "+852"
    // loses its plus.
    app.InitParms();
    EXPECT_EQ(app.GetProcName(), "短信甲");
    EXPECT_EQ(app.GetProcCode(), 1u);
    EXPECT_EQ(app.Settings().repeats, 3);
    EXPECT_EQ(app.Settings().countryCode, "852");
}

TEST_F(AlarmRow, ByCodeEachInstanceItsOwnRow)
{
    app.InitParmsByCode(2);
    EXPECT_EQ(app.GetProcName(), "短信乙");
    EXPECT_EQ(app.GetProcCode(), 2u);
    EXPECT_EQ(app.Settings().repeats, 5);
    ASSERT_NE(app.Settings().recharge, nullptr);

    // Read again ("RELOAD") after the row lost its recharge object: the watch goes.
    db.exec("UPDATE alarmproc SET proc_parm='{\"repeats\":2}' WHERE proc_code=2");
    // The same instance reads the same code again, so only the changed proc_parm decides the
    // result. Its lack of a recharge object clears the watch, and repeats follows the new value.
    app.InitParmsByCode(2);
    EXPECT_EQ(app.Settings().recharge, nullptr);
    EXPECT_EQ(app.Settings().repeats, 2);
}

TEST_F(AlarmRow, ACopyOfTheModuleFindsNoRowByItsFileName)
{
    // The core opens a module's second row from a copy named "<module>.<proc_code>".
    app.SetModuleName("libalertdial.so.2");
    // No row has the copy's file name, so nothing is read: the name stays empty and repeats keeps
    // its default of 4.
    app.InitParms();
    EXPECT_EQ(app.GetProcName(), "");
    EXPECT_EQ(app.Settings().repeats, 4);
    // The name is a bound value: a quote in it selects nothing.
    app.SetModuleName("x' OR proc_code=2 OR '");
    // Bound as a parameter, the text is compared as a whole name, and its quotes cannot widen the
    // WHERE clause.
    app.InitParms();
    EXPECT_EQ(app.GetProcName(), "");
}

TEST_F(AlarmRow, NoRowOrAParmThatIsNoObjectKeepsTheSettings)
{
    app.InitParmsByCode(1);
    // A code with no row leaves both the name and the settings from row 1 untouched.
    app.InitParmsByCode(9);  // no such row
    EXPECT_EQ(app.GetProcName(), "短信甲");
    EXPECT_EQ(app.Settings().repeats, 3);
    db.exec("UPDATE alarmproc SET proc_parm='[3]', proc_name='改名' WHERE proc_code=1");
    // The name is taken from the row, but "[3]" is no object, so the settings read earlier stay.
    app.InitParmsByCode(1);
    EXPECT_EQ(app.GetProcName(), "改名");
    EXPECT_EQ(app.Settings().repeats, 3);
}

}  // namespace
