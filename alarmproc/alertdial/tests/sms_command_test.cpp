// The SMS command service called directly, its replies recorded instead of sent: a table of
// texts from an administrator and from a stranger (queries, commands, composite requests,
// relay requests, texts that go nowhere), value look-ups, event summaries from a stubbed
// core, database errors, and the forwarding of system SMS. The private database holds the
// roster and the points, commands and requests; the core's functions are the recorder's.
#include <gtest/gtest.h>

#include <json/value.h>

#include <string>
#include <vector>

#include "alarm_doubles.h"
#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "core_functions.h"
#include "core_recorder.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;
using alertdial_test::CoreRecorder;
using alertdial_test::Sms;

namespace {

// Mobile of the one administrator the fixture puts on the roster; kStranger is on no roster row,
// so texts from it take the refusal and discard paths.
const std::string kAdmin = "13800000002";
const std::string kStranger = "13900000009";

class SmsService : public ::testing::Test, protected alertdial_test::ScriptedAlarm {
protected:
    // Clears the recorder, then points every core hook at CoreRecorder's statics, so each event,
    // value look-up and command the service makes is recorded rather than sent to a running core.
    void SetUp() override
    {
        CoreRecorder::instance().clear();
        fpUpdateEvent = &CoreRecorder::UpdateEvent;
        fpGetEquipStatus = &CoreRecorder::GetEquipStatus;
        fpGetYCValue = &CoreRecorder::GetYCValue;
        fpGetYXStatus = &CoreRecorder::GetYXStatus;
        fpSetParam = &CoreRecorder::SetParam;
        fpGetEventPackage = &CoreRecorder::GetEventPackage;
        app.Settings().comport = "/nonexistent/ttySMS";  // nothing reaches a modem
        app.Settings().procCode = 1;

        rows.clear();
        rows.alwaysOnDuty(1);
        rows.group(2, 2);
        // The name 值班 on this row is the user every command sent to the core must carry (checked
        // in the table test).
        rows.admin({"2", "值班", kAdmin, 2, 1, 0});
        // Emptied before the inserts so rows left by an earlier test cannot add a second match for
        // a name or an extra command row.
        db.truncate({"equip", "ycp", "yxp", "setparm", "workstation", "smsreqlist", "smsreqcont"});
        db.exec("INSERT INTO workstation (sta_n, sta_nm) VALUES (1, '一号站'), (2, '二号站')");
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 1, '空调')");
        // Both stations have a point named 温度. The bare name is expected to answer with station
        // 1's 23.50, while "二号站_温度" answers with station 2's 18.25.
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm) VALUES (1, 1, 1, '温度'), (2, 1, 1, '温度')");
        // Station 3 has no workstation row, which is why ValuesOfEquipmentAndPoints expects 烟感 not
        // to be found.
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, evt_01, evt_10) VALUES "
                "(1, 1, 1, '门磁', '打开', '关闭'), (3, 1, 1, '烟感', '报警', '正常')");  // station 3: no name
        // Two rows share the name 开门 for equipments 1 and 2, so one command makes two core calls.
        // Their own values, 1 and 0, are what a command with no value sends.
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, main_instruction, minor_instruction, value) "
                "VALUES (1, 1, 1, '开门', 'SETYX', '1', '1'), (1, 2, 1, '开门', 'SETYX', '2', '0')");
        db.exec("INSERT INTO smsreqlist (reqid, reqname) VALUES (7, '巡检')");
        // Lines in seq order, not in the order of their texts.
        db.exec("INSERT INTO smsreqcont (reqid, seq, task, `value`, reqtp) VALUES (7, 5, '', '', 0), "
                "(7, 1, '温度', '', 0), (7, 2, '开门', '', 1), (7, 3, '开门', '1', 1), (7, 4, '未知点', '', 0)");
        // Runs after the roster rows are written; the tests rely on kAdmin being known as an
        // administrator afterwards.
        mng->InitAdminDoc();
    }
    void TearDown() override
    {
        // The service is destroyed before the hooks are nulled, and every hook set in SetUp is
        // cleared, so no later test finds the recorder installed.
        drv.reset();
        fpUpdateEvent = nullptr;
        fpGetEquipStatus = nullptr;
        fpGetYCValue = nullptr;
        fpGetYXStatus = nullptr;
        fpSetParam = nullptr;
        fpGetEventPackage = nullptr;
    }
    // The service, made on first use (after the test's settings).
    alertdial_test::RecordingSends& Service()
    {
        // Later calls return the same object, so sends recorded in pdu and textMode accumulate
        // until forget() is called.
        if (!drv)
            drv = std::make_unique<alertdial_test::RecordingSends>(app, *mng, clock, &msgs);
        return *drv;
    }
    // Reloads the values the table expects: station 1's 23.5 answers as "23.50", station 2's 18.25
    // as "18.25", the door contact's 1 picks evt_01 打开, and status 0x44 reads 重要报警. Because it
    // clears first, events and commands from earlier cases are gone.
    static void CoreValues()
    {
        CoreRecorder& core = CoreRecorder::instance();
        core.clear();
        core.setYC(1, 1, 1, 23.5f);
        core.setYC(2, 1, 1, 18.25f);
        core.setYX(1, 1, 1, 1);
        core.setEquipStatus(1, 1, 0x44);
    }
    // Returns the text of every recorded event and checks that each was reported at station 0,
    // level 1. The text is streamed as the failure message so a mismatch names the event.
    static std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        for (const auto& e : CoreRecorder::instance().events()) {
            EXPECT_EQ(e.sta, 0u) << e.text;
            EXPECT_EQ(e.level, 1u) << e.text;
            out.push_back(e.text);
        }
        return out;
    }
    // The summary GetEventPackage makes of a core answering these event texts.
    std::string Summary(const Json::Value& events)
    {
        CoreRecorder::instance().setEventPackage(CompactPackage(events));
        std::string summary;
        EXPECT_EQ(Service().GetEventPackage(summary), 1);
        return summary;
    }
    // Joins the entries with commas inside brackets, adding no whitespace, so that the byte length
    // compared with 1024 in EventSummaries is exactly the package's. String entries become full
    // event objects; any other value is serialised as it is.
    static std::string CompactPackage(const Json::Value& events)
    {
        std::string text;
        for (const Json::Value& e : events)
            text += (text.empty() ? "" : ",") + (e.isString() ? Event(e.asString()) : e.toStyledString());
        return "[" + text + "]";
    }
    // Only the event text varies; the identify field is the same for every event, so entries
    // differ by text alone.
    static std::string Event(const std::string& text)
    {
        CEventItem event;
        event.identify = "X1_1_1";
        event.event = text;
        return event.toJsonText();
    }

    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
    CMsgRtn msgs;
    // Null until Service() is first called; reset in TearDown.
    std::unique_ptr<alertdial_test::RecordingSends> drv;
};

TEST_F(SmsService, TextsFromAnAdministratorAndFromAStranger)
{
    struct Case {
        const char* what;
        std::string sender;
        std::string text;
        std::vector<Sms> replies;  // in PDU mode
        std::vector<std::string> events;
        // What ProcReceivedMsg returns: true where the text is answered or relayed, false where it
        // is discarded or has no content.
        bool consumed;
        std::vector<std::string> commandValues;  // what the core was given, in order
        std::vector<Sms> relayed = {};           // in text mode
    };
    // Each use appends the sender, ")：", the text and "；短信丢弃".
    const std::string discarded = "收到无效短信(";
    // A stranger's command is answered with a refusal and an event, while a stranger's query,
    // question mark, composite or relay request is only discarded. The composite case expects the
    // values 1, 0 from the line with no value (the rows' own) and then 1, 1 from the line with
    // value 1.
    const Case cases[] = {
        {"a query", kAdmin, "温度=?", {{kAdmin, "温度=23.50"}}, {"回应短信(13800000002)：温度=23.50"}, true, {}},
        {"full-width signs", kAdmin, "温度＝？", {{kAdmin, "温度=23.50"}}, {"回应短信(13800000002)：温度=23.50"}, true, {}},
        {"a station's point", kAdmin, "二号站_温度=?", {{kAdmin, "二号站_温度=18.25"}},
         {"回应短信(13800000002)：二号站_温度=18.25"}, true, {}},
        {"an equipment", kAdmin, "空调 = ?", {{kAdmin, "空调=重要报警"}}, {"回应短信(13800000002)：空调=重要报警"}, true, {}},
        {"a digital point", kAdmin, "门磁=?", {{kAdmin, "门磁=打开"}}, {"回应短信(13800000002)：门磁=打开"}, true, {}},
        {"a lone question mark", kAdmin, "?", {{kAdmin, "系统状态=工作正常"}},
         {"回应短信(13800000002)：系统状态=工作正常"}, true, {}},
        {"the system status by name", kAdmin, "系统状态=？", {{kAdmin, "系统状态=工作正常"}},
         {"回应短信(13800000002)：系统状态=工作正常"}, true, {}},
        {"an unknown name", kAdmin, "湿度=?", {{kAdmin, "未知变量：湿度"}}, {"未知变量(13800000002)：湿度=?"}, true, {}},
        {"two underscores", kAdmin, "一号站_空调_温度=?", {{kAdmin, "未知变量：一号站_空调_温度"}},
         {"未知变量(13800000002)：一号站_空调_温度=?"}, true, {}},
        {"a command", kAdmin, "开门=1", {{kAdmin, "命令执行成功：开门=1"}}, {}, true, {"1", "1"}},
        {"a command nobody configured", kAdmin, "关窗=1", {{kAdmin, "无权限执行，短信未处理：关窗=1"}}, {}, true, {}},
        {"a stranger's command", kStranger, "开门=1", {{kStranger, "无权限执行，短信未处理：开门=1"}},
         {"无权限执行，短信未处理(13900000009)：开门=1"}, true, {}},
        {"a minus sign", kAdmin, "温度=-1", {}, {discarded + kAdmin + ")：温度=-1；短信丢弃"}, false, {}},
        {"a composite request", kAdmin, "巡检",
         {{kAdmin, "命令执行成功：巡检"},
          {kAdmin, "命令执行成功：巡检"},
          {kAdmin, "温度=23.50; 开门; 执行命令：开门=1; 未知点:不存在"}},
         {"回应短信(13800000002)：巡检；内容：温度=23.50; 开门; 执行命令：开门=1; 未知点:不存在"}, true,
         {"1", "0", "1", "1"}},
        {"a text that is no request", kAdmin, "你好", {}, {discarded + kAdmin + ")：你好；短信丢弃"}, false, {}},
        {"a relay request", kAdmin, "(10086):YE", {}, {}, true, {}, {{"10086", "YE"}}},
        {"a stranger's query", kStranger, "温度=?", {}, {discarded + kStranger + ")：温度=?；短信丢弃"}, false, {}},
        {"a stranger's question mark", kStranger, "？", {}, {discarded + kStranger + ")：？；短信丢弃"}, false, {}},
        {"a stranger's composite request", kStranger, "巡检", {}, {discarded + kStranger + ")：巡检；短信丢弃"}, false, {}},
        {"a stranger's relay request", kStranger, "(10086):YE", {}, {discarded + kStranger + ")：(10086):YE；短信丢弃"},
         false, {}},
        {"a sender of four characters", "1380", "温度=?", {}, {"收到无效短信(1380)：温度=?；短信丢弃"}, false, {}},
        {"an empty text", kStranger, "", {}, {"短信无问询内容(13900000009)"}, false, {}},
    };
    // Each case starts with the recorder reloaded (events and commands cleared) and the recorded
    // sends forgotten, so every expectation covers that case alone; the service object itself
    // persists across cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreValues();
        Service().forget();
        EXPECT_EQ(Service().ProcReceivedMsg(c.sender, c.text), c.consumed);
        EXPECT_EQ(Service().pdu, c.replies);
        EXPECT_EQ(Service().textMode, c.relayed);
        EXPECT_EQ(Events(), c.events);
        std::vector<std::string> values;
        // Every command must carry the roster name of the sending administrator.
        for (const auto& command : CoreRecorder::instance().commands()) {
            EXPECT_EQ(command.user, "值班");
            values.push_back(command.value);
        }
        EXPECT_EQ(values, c.commandValues);
    }
}

TEST_F(SmsService, CommandsGoToTheCoreAsTheRowsSayAndItsRefusalIsAnswered)
{
    CoreValues();
    // An empty value makes each matching setparm row send its own value, giving two commands in
    // row order: equipment 1 with "1", then equipment 2 with "0".
    ASSERT_EQ(Service().SetParm(kAdmin, "开门=1", "开门", ""), 1);
    const auto commands = CoreRecorder::instance().commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].sta, 1u);
    EXPECT_EQ(commands[0].equip, 1u);
    EXPECT_EQ(commands[0].main, "SETYX");
    EXPECT_EQ(commands[0].minor, "1");
    EXPECT_EQ(commands[0].value, "1");  // the row's own
    EXPECT_EQ(commands[1].equip, 2u);
    EXPECT_EQ(commands[1].value, "0");

    CoreRecorder::instance().setCommandResult(0);  // the core refuses (no write right, say)
    Service().forget();
    // The refusal makes SetParm return 0 and answer the sender with the no-right reply.
    EXPECT_EQ(Service().SetParm(kAdmin, "开门=1", "开门", "1"), 0);
    EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kAdmin, "无权限执行，短信未处理：开门=1"}}));

    // With no SetParam hook, SetParm still returns 0 but sends no reply at all.
    fpSetParam = nullptr;
    Service().forget();
    EXPECT_EQ(Service().SetParm(kAdmin, "开门=1", "开门", "1"), 0);
    EXPECT_TRUE(Service().pdu.empty());
    EXPECT_EQ(Service().AdminNameWithTheMobile(kAdmin), "值班");
    // An empty mobile matches no roster row and yields an empty name.
    EXPECT_EQ(Service().AdminNameWithTheMobile(""), "");
}

TEST_F(SmsService, ValuesOfEquipmentAndPoints)
{
    struct Case {
        unsigned char status;
        const char* text;
    };
    // Expected text for each status, as the service derives it. 0x47 reads like 0x46, 0x42 reads
    // like 0x00, and 0xC4 reads like 0x44, while 0xC2 gives 撤防状态.
    const Case equipment[] = {{0x00, "工作正常"}, {0x64, "通讯故障"}, {0x43, "一般报警"}, {0x44, "重要报警"},
                              {0x45, "严重报警"}, {0x46, "紧急报警"}, {0x47, "紧急报警"}, {0x42, "工作正常"},
                              {0xC2, "撤防状态"}, {0xC4, "重要报警"}};
    std::string value;
    for (const Case& c : equipment) {
        CoreRecorder::instance().setEquipStatus(1, 1, c.status);
        EXPECT_EQ(Service().GetValue("空调", value), 1);
        EXPECT_EQ(value, c.text) << int(c.status);
    }
    CoreRecorder& core = CoreRecorder::instance();
    core.setYC(1, 1, 1, 23.456f, 0x200);  // not valid
    // The invalid flag makes the value 未知, while GetValue still returns 1.
    EXPECT_EQ(Service().GetValue("一号站_温度", value), 1);
    EXPECT_EQ(value, "未知");
    core.setYX(1, 1, 1, 0);
    EXPECT_EQ(Service().GetValue("门磁", value), 1);
    EXPECT_EQ(value, "关闭");
    // A digital point is found only at a station that has a name.
    EXPECT_EQ(Service().GetValue("烟感", value), 0);
    EXPECT_EQ(value, "不存在");
    // An unknown station, an empty station part, two underscores and an empty point name all
    // return 0. A trailing underscore, as in "温度_", still finds the point and returns 1.
    for (const char* none : {"三号站_温度", "_温度", "一号站_空调_温度", "温度_"}) {
        EXPECT_EQ(Service().GetValue(none, value), none == std::string("温度_") ? 1 : 0) << none;
    }
    EXPECT_EQ(Service().GetValue("", value), 0);
    // Without the GetYCValue hook the look-up fails: it returns 0 and clears value.
    fpGetYCValue = nullptr;
    EXPECT_EQ(Service().GetValue("温度", value), 0);
    EXPECT_EQ(value, "");
}

TEST_F(SmsService, EventSummaries)
{
    CoreRecorder::instance().setEventPackage("");  // the core has no open event
    std::string none;
    // An empty answer from the core is summarised as 工作正常, with a return of 1.
    EXPECT_EQ(Service().GetEventPackage(none), 1);
    EXPECT_EQ(none, "工作正常");
    Json::Value events(Json::arrayValue);
    events.append("温度过高");
    // A single event gives its text alone, without a count.
    EXPECT_EQ(Summary(events), "温度过高");
    events.append("湿度过高。");
    events.append("门磁打开");
    events.append("");   // no text: counted, not listed
    events.append(5);    // no event at all
    // Five entries are counted although only three have text. Texts are joined with ";" except
    // after one ending in "。", which is followed directly: "湿度过高。门磁打开".
    EXPECT_EQ(Summary(events), "报警总数5件;温度过高;湿度过高。门磁打开");

    // Past 255 bytes the rest is left out, with "...".
    Json::Value many(Json::arrayValue);
    for (int i = 0; i < 40; ++i)
        many.append("第" + std::to_string(i) + "号设备温度过高");
    ASSERT_GT(CompactPackage(many).size(), 1024u);  // the core's answer outgrows the first buffer
    const std::string summary = Summary(many);
    // The count comes first, then the events in their package order.
    EXPECT_EQ(summary.rfind("报警总数40件;第0号设备温度过高;第1号设备温度过高;", 0), 0u) << summary;
    EXPECT_TRUE(endsWith(summary, "...")) << summary;
    EXPECT_GT(summary.size(), 255u);
    // The bounds let the summary, dots included, run past 255 bytes by less than 40.
    EXPECT_LT(summary.size(), 255u + 40u);
    EXPECT_EQ(summary.find("第39号"), std::string::npos);

    // A text exactly as long as the first buffer is asked for again: the core copies only
    // shorter ones.
    Json::Value one(Json::arrayValue);
    std::string text = "设备";
    // Each pass adds one byte to the only event, so the loop stops exactly when the package
    // reaches 1024 bytes; the assertion below confirms it.
    for (one.append(text); CompactPackage(one).size() < 1024; one[0] = text)
        text += "x";
    ASSERT_EQ(CompactPackage(one).size(), 1024u);
    EXPECT_EQ(Summary(one), text);

    // An answer that is not an array makes GetEventPackage return 0.
    CoreRecorder::instance().setEventPackage("{\"no\":\"array\"}");
    std::string out;
    EXPECT_EQ(Service().GetEventPackage(out), 0);
    fpGetEventPackage = nullptr;
    // Without the hook the summary falls back to 工作正常 and returns 1.
    EXPECT_EQ(Service().GetEventPackage(out), 1);
    EXPECT_EQ(out, "工作正常");
}

// A table out of the way for the scope, as a database error.
class TableAway {
public:
    // Renaming the table makes every query on it fail for the scope. The destructor renames it
    // back when the scope ends, including an early return from a failed ASSERT, so later tests
    // find the table.
    TableAway(kel::test::TestDb& db, const std::string& table) : m_db(db), m_table(table)
    {
        m_db.exec("RENAME TABLE " + m_table + " TO " + m_table + "_away");
    }
    ~TableAway() { m_db.exec("RENAME TABLE " + m_table + "_away TO " + m_table); }

private:
    kel::test::TestDb& m_db;
    std::string m_table;
};

TEST_F(SmsService, DatabaseErrorsAnswerAsNotFoundOrNotExecuted)
{
    CoreValues();
    {
        TableAway away(db, "equip");
        // With equip away, even a ycp point is answered as an unknown name: the look-up fails as a
        // whole.
        EXPECT_TRUE(Service().ProcReceivedMsg(kAdmin, "温度=?"));
        EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kAdmin, "未知变量：温度"}}));
    }
    {
        // Without the request table a text is taken as a command name, with the rows' values.
        TableAway away(db, "smsreqcont");
        Service().forget();
        // Taken as the command 开门 with no value, so the two rows send their own values, and the
        // second is "0".
        EXPECT_TRUE(Service().ProcReceivedMsg(kAdmin, "开门"));
        EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kAdmin, "命令执行成功：开门"}}));
        ASSERT_EQ(CoreRecorder::instance().commands().size(), 2u);
        EXPECT_EQ(CoreRecorder::instance().commands()[1].value, "0");

        // With setparm also away, no command reaches the core. The text is refused with a reply
        // and also reported as discarded.
        TableAway commandsAway(db, "setparm");
        Service().forget();
        // Cleared so that commands() holds only this step's calls.
        CoreRecorder::instance().clear();
        EXPECT_FALSE(Service().ProcReceivedMsg(kAdmin, "开门"));
        EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kAdmin, "无权限执行，短信未处理：开门"}}));
        EXPECT_TRUE(CoreRecorder::instance().commands().empty());
        EXPECT_EQ(Events(), (std::vector<std::string>{"收到无效短信(13800000002)：开门；短信丢弃"}));
    }
}

TEST_F(SmsService, SystemSmsGoToTheSystemAdministratorsOnDuty)
{
    // Group 2 row with last field 3; with kAdmin it is one of the two expected recipients of the
    // forward.
    rows.admin({"3", "主管", "13800000003", 2, 1, 3});
    rows.admin({"4", "经理", "13800000004", 2, 1, 4});  // acknowledgement level above 3
    rows.admin({"5", "离岗", "13800000005", 2, 9, 0});  // no duty window
    rows.group(3, 0);
    rows.admin({"6", "运维", "13800000006", 3, 1, 0});  // no system events
    mng->InitAdminDoc();
    app.Settings().serviceNumbers = {"10086"};
    app.Settings().filter = "停机|欠费";

    // Handed on, not answered: the modem driver still keeps it as a dump.
    EXPECT_FALSE(Service().ProcReceivedMsg("10086", "您已欠费，即将停机"));
    const std::string forwarded = "监控系统转发消息(来源：10086)，内容：您已欠费，即将停机";
    EXPECT_EQ(Events(), std::vector<std::string>{forwarded});
    std::vector<std::pair<std::string, int>> queued;
    // Records each alarm item the driver would send, as mobile plus text, together with its level.
    Driver().onSend = [&](CAlarmItem& item) { queued.emplace_back(item.admin.mobile + " " + item.text, item.level); };
    // Runs the driver's alarm step until it returns 0, so every queued item passes through onSend.
    while (Driver().Alarm([] { return false; }) != 0) {
    }
    // Only kAdmin and 主管 receive the forward, each at level 3; 经理, 离岗 and 运维 are left out for the
    // reasons noted beside their rows.
    EXPECT_EQ(queued, (std::vector<std::pair<std::string, int>>{{kAdmin + " " + forwarded, 3},
                                                               {"13800000003 " + forwarded, 3}}));
    EXPECT_TRUE(Service().pdu.empty());

    // A text the filter does not pass, and a sender that is not listed: discarded.
    CoreRecorder::instance().clear();
    EXPECT_FALSE(Service().ProcReceivedMsg("10086", "流量提醒"));
    EXPECT_FALSE(Service().ProcReceivedMsg("10010", "您已欠费"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"收到无效短信(10086)：流量提醒；短信丢弃",
                                                  "收到无效短信(10010)：您已欠费；短信丢弃"}));
    // Neither discarded text put anything in the driver's queue.
    EXPECT_EQ(Driver().QueuedAlarms(), 0u);
}

}  // namespace
