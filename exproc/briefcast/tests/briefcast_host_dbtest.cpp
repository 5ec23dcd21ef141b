// libbriefcast.so as the core sees it, in the processor test host against the private
// database, with the core's status words played by processor_core.h: the report commands and
// their masks (the text, the event's scheme, level, identify and route), the communication
// state of a status byte, limit texts and YX alarm states, the station summary in both forms,
// names cut at a character boundary, and the messages 103 and 104 (103 also while a "RELOAD"
// waits for the database: no report that knows no equipment).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "shared_processor_host.h"
#include "real_time_mng.h"
#include "testsupport.h"

namespace briefcast {
namespace {

using kel::test::HostCall;
using kel::test::ProcessorCore;
using kel::test::TestDb;
using kel::test::waitFor;
using namespace std::chrono_literals;

constexpr unsigned kCode = 50;
// 55 bytes: ASCII, Chinese, Latin with an accent and an emoji; bytes 46-48 are "程".
const std::string kLongName = "A相电压 Phase-A voltage é 测量值😀量程上限";

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kel::test::SharedProcessorHost("libbriefcast.so"));

// What one command sent back: the messages and the event (none: empty identify).
struct Report {
    std::vector<std::string> messages;
    unsigned route = 99;
    std::string identify;
    unsigned level = 0;
    uint32_t scheme = 0;
    std::string head;  // the report's first line, its time replaced by "T"
    std::string body;  // the rest
};

bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// One point line of a full report.
std::string Line(const std::string& name, const std::string& state, const char* value = nullptr)
{
    std::string line = "    " + PadCut(name, 48, 50) + "    " + PadCut(state, 16, 18);
    if (value != nullptr)
        line += std::string("    ") + value;
    return line + "\r\n";
}

class BriefCastHost : public kel::test::ProcessorHostTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProcessorHostTest::SetUp());
        db.truncate({"equip", "ycp", "yxp", "exproc"});
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '状态报告', "
                "'libbriefcast.so', '{\"title\":\"一号站\"}')",
                {std::to_string(kCode)});
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 1, '配电柜'), (1, 2, '空调'), "
                "(1, 3, '门禁'), (1, 4, '水泵')");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, val_trait, alarm_scheme, "
                "outmin_evt, outmax_evt) VALUES "
                "(1, 1, 1, '电压', 200, 240, 0, 17, '欠压', '过压'), (1, 1, 2, '电流', 0, 100, 0, 2, '过小', '过大'), "
                "(1, 1, 3, ?, 0, 100, 0, 16, '', ''), (1, 1, 4, '无效', 0, 100, 0, 16, '', ''), "
                "(1, 2, 1, '温度', 10, 30, 1, 16, '低温区', '高温区'), (1, 4, 1, '压力', 0, 1, 0, 4, '', '')",
                {kLongName});
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme) VALUES "
                "(1, 2, 1, '运行', 0, 3, 16), (1, 3, 1, '门', 2, 0, 1), (1, 3, 2, '锁', 0, 0, 16)");
        ProcessorCore& core = ProcessorCore::instance();
        core.setEquipStatus(1, 0x121);  // communication failed (0x21 in the low byte)
        core.setEquipStatus(2, 0x00);
        core.setEquipStatus(3, 0x80);   // guard off
        core.setYC(1, 1, 250.0f, 0x400);
        core.setYC(1, 2, 1234.56f, 0);
        core.setYC(1, 3, 1.5f, 0);
        core.setYC(1, 4, 7.0f, 0x200);  // not valid: left out
        core.setYC(2, 1, 20.0f, 0);
        core.setYX(2, 1, 1, 0);
        core.setYX(3, 1, 0, 0);
        core.setYX(3, 2, 1, 0);
        ASSERT_EQ(host().initialize(1, kCode).result, 0);
    }

    static Report Run(const std::string& cmd, const std::string& parm = "")
    {
        const size_t before = ProcessorCore::instance().events().size();
        Report r;
        HostCall call = host().setParm(cmd, parm, "");
        EXPECT_EQ(call.result, 0) << cmd;
        r.messages = call.messages;
        auto events = ProcessorCore::instance().events();
        events.erase(events.begin(), events.begin() + static_cast<long>(before));
        if (events.empty())
            return r;
        EXPECT_EQ(events.size(), 1u);
        std::unique_ptr<CEventItem> e(CEventItem::fromJson(events[0].json));
        EXPECT_NE(e, nullptr) << events[0].json;
        if (e == nullptr)
            return r;
        EXPECT_TRUE(ValidUtf8(e->event));
        EXPECT_EQ(events[0].json.find('\n'), std::string::npos);  // compact
        r.route = events[0].toSystem;
        r.identify = e->identify;
        r.level = e->level;
        r.scheme = e->alarmscheme;
        const std::string& text = e->event;
        const size_t open = text.find("（ ");
        const size_t close = text.find(" ）\r\n");
        if (open != std::string::npos && close != std::string::npos) {
            r.head = text.substr(0, open + 4) + "T" + text.substr(close, 6);
            r.body = text.substr(close + 6);
        } else {
            r.body = text;
        }
        return r;
    }

    TestDb db;
};

TEST_F(BriefCastHost, DispatchGivesBothInitialisationsAndNoProcEvent)
{
    kel::test::ExpectProcessorDispatch(host(), true, false);
}

TEST_F(BriefCastHost, FullReportsByMask)
{
    const std::string head = "\r\n\r\n一号站设备状态（ T ）\r\n";
    // The default mask 16: scheme 16 points of the equipment whose points have it.
    const std::string print16 =
        "\r\n\r\n配电柜 ( 通讯故障 )\r\n" + Line("电压", "过压", " 250.0") + Line(kLongName, "正常", "   1.5") +
        "\r\n空调 ( 通讯正常 )\r\n" + Line("温度", "高温区", "  20.0") + Line("运行", "报警") +
        "\r\n门禁 ( 通讯正常 )\r\n" + Line("锁", "正常");
    for (const char* cmd : {"PRINT", "print", " Print(0) ", "PRINT()", "PRINT(x)"}) {
        const Report r = Run(cmd);
        EXPECT_TRUE(r.messages.empty()) << cmd;
        EXPECT_EQ(r.route, 0u) << cmd;
        EXPECT_EQ(r.identify, "STA1") << cmd;
        EXPECT_EQ(r.level, 4u) << cmd;
        EXPECT_EQ(r.scheme, 16u) << cmd;
        EXPECT_EQ(r.head, head) << cmd;
        EXPECT_EQ(r.body, print16) << cmd;
    }
    // Mask 3: the points of schemes 1 and 2, sent to be stored (route 1).
    Report r = Run("PRINT(3)");
    EXPECT_EQ(r.route, 1u);
    EXPECT_EQ(r.scheme, 3u);
    EXPECT_EQ(r.body, "\r\n\r\n配电柜 ( 通讯故障 )\r\n" + Line("电压", "过压", " 250.0") + Line("电流", "过大", "1234.6") +
                          "\r\n门禁 ( 通讯正常 )\r\n" + Line("门", "报警"));
    // EMAIL's default 32 matches nothing here: the head alone.
    r = Run("EMAIL");
    EXPECT_EQ(r.scheme, 32u);
    EXPECT_EQ(r.route, 0u);
    EXPECT_EQ(r.head, head);
    EXPECT_EQ(r.body, "\r\n");
    r = Run("email(2)");
    EXPECT_EQ(r.route, 1u);
    EXPECT_EQ(r.body, "\r\n\r\n配电柜 ( 通讯故障 )\r\n" + Line("电流", "过大", "1234.6"));
}

TEST_F(BriefCastHost, CommunicationStateOfTheStatusByte)
{
    struct Case {
        unsigned word;
        const char* text;
    } cases[] = {{0x21, "通讯故障"}, {0x20, "通讯异常"}, {0x22, "通讯异常"}, {0x00, "通讯正常"}, {0x80, "通讯正常"},
                 {0x61, "通讯故障"}, {0x08, "通讯异常"}, {0x121, "通讯故障"}};
    for (const Case& c : cases) {
        ProcessorCore::instance().setEquipStatus(3, c.word);
        const Report r = Run("PRINT(1)");
        EXPECT_NE(r.body.find(std::string("\r\n门禁 ( ") + c.text + " )\r\n"), std::string::npos)
            << std::hex << c.word << r.body;
    }
}

TEST_F(BriefCastHost, StationSummary)
{
    ProcessorCore& core = ProcessorCore::instance();
    struct Case {
        unsigned eq1, eq2, eq3;
        const char* longForm;
        const char* shortForm;
    } cases[] = {
        {0x21, 0x00, 0x80, "设备通讯故障", "异常"},
        {0x21, 0x45, 0x80, "设备通讯故障,严重报警", "异常"},
        {0x00, 0x42, 0x00, "正常", "正常"},                  // an alarm of level 2 only
        {0x00, 0x43, 0x00, "一般报警", "异常"},
        {0x00, 0x44, 0x00, "重要报警", "异常"},
        {0x00, 0x46, 0x07, "紧急报警", "异常"},
        {0x00, 0x07, 0x47, "紧急报警", "异常"},                // the highest level of all, with an alarm
        {0x00, 0x00, 0xE7, "正常", "正常"},                  // guard off: not counted
        {0x20, 0x00, 0x00, "设备通讯故障", "异常"},
    };
    for (const Case& c : cases) {
        core.setEquipStatus(1, c.eq1);
        core.setEquipStatus(2, c.eq2);
        core.setEquipStatus(3, c.eq3);
        Report r = Run("SMS");
        EXPECT_EQ(r.body, std::string("一号站当前状态：") + c.longForm) << std::hex << c.eq1 << " " << c.eq2;
        EXPECT_EQ(r.scheme, 8u);
        EXPECT_EQ(r.route, 0u);
        r = Run(" SMS ", " SHORT ");
        EXPECT_EQ(r.body, std::string("一号站当前状态：") + c.shortForm) << std::hex << c.eq1 << " " << c.eq2;
    }
    const Report r = Run("SMS(2)", "short");  // only "SHORT" selects the short form
    EXPECT_EQ(r.route, 1u);
    EXPECT_EQ(r.scheme, 2u);
    EXPECT_EQ(r.body, "一号站当前状态：设备通讯故障");
}

TEST_F(BriefCastHost, CommandsNotServedAndBeforeInitialize)
{
    for (const char* cmd : {"sms", "PRINT(", "PRINT (3)", "STATUS", "SNAPSHOT"}) {
        const Report r = Run(cmd);
        ASSERT_EQ(r.messages.size(), 1u) << cmd;
        EXPECT_EQ(r.messages[0], std::string("\"状态报告\"不支持该命令:") + cmd);
        EXPECT_EQ(r.identify, "") << cmd;  // no event
    }
    for (const char* quiet : {"DEBUGON", "equipconf", "Reload"}) {
        const Report r = Run(quiet);
        EXPECT_TRUE(r.messages.empty()) << quiet;
        EXPECT_EQ(r.identify, "") << quiet;
    }
    // A reload reads the row again: a new title.
    db.exec("UPDATE exproc SET proc_parm='{\"title\":\"二号站\"}' WHERE proc_code=?", {std::to_string(kCode)});
    EXPECT_EQ(Run("RELOAD").messages.size(), 0u);
    EXPECT_EQ(Run("SMS").body.rfind("二号站当前状态：", 0), 0u);

    host().releaseAll();
    const Report r = Run("PRINT");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "\"状态报告\"未初始化");
    EXPECT_EQ(r.identify, "");
}

TEST_F(BriefCastHost, NoReportWhileAReloadWaitsForTheDatabase)
{
    {
        kel::test::ServerAway away;
        away.Stop();
        // The reload reads no equipment: the processor waits for the database and loads itself.
        host().setParm("RELOAD", "", "");
        for (const auto& [cmd, parm] : {std::pair{"PRINT(3)", ""}, std::pair{"SMS(1)", ""}, std::pair{"SMS(1)", "SHORT"}}) {
            const Report r = Run(cmd, parm);
            ASSERT_EQ(r.messages.size(), 1u) << cmd << " " << parm;
            EXPECT_EQ(r.messages[0], "\"状态报告\"未初始化");
            EXPECT_EQ(r.identify, "") << "a report of no equipment (\"正常\") for " << cmd << " " << parm;
        }
    }
    // Loaded once the database answers (tried every 10 s): the station's state again.
    ASSERT_TRUE(waitFor([&] { return host().setParm("SMS", "", "").messages.empty(); }, 40s));
    EXPECT_EQ(Run("SMS").body, "一号站当前状态：设备通讯故障");
}

}  // namespace
}  // namespace briefcast
