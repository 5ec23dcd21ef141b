// The relay and the balance watch: what a relay request is, answers going back to their
// requesters until the request expires (on a clock the test moves), a relayed text reaching
// the fake modem of tests/peers as one text-mode SMS with nothing in it that the modem would
// act on, and the balance watch's schedule and the operator's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "alarm_doubles.h"
#include "common/msg_rtn.h"
#include "core_functions.h"
#include "core_recorder.h"
#include "fake_modem.h"
#include "msg_proxy.h"
#include "recharge_mng.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;
using namespace std::chrono_literals;
using alertdial_test::CoreRecorder;
using alertdial_test::Sms;

namespace {

const std::string kRelayAdmin = "13800000002";
const std::string kRelayDeputy = "13800000003";

TEST(MsgProxy, WhatIsARelayRequest)
{
    struct Case {
        const char* text;
        bool is;
        const char* target;
        const char* content;
    };
    // Spaces are allowed around the text and inside the parentheses, while a single digit, missing
    // punctuation, a non-digit, empty content or leading text are refused. Content keeps its inner
    // spaces and any later colons.
    const Case cases[] = {
        {"(10086):YE", true, "10086", "YE"},
        {"  ( 10086 ) :余额 查询 ", true, "10086", "余额 查询"},
        {"(10):x:y", true, "10", "x:y"},
        {"(1):YE", false, "", ""},
        {"10086:YE", false, "", ""},
        {"(10086)YE", false, "", ""},
        {"(100a6):YE", false, "", ""},
        {"(10086):", false, "", ""},
        {":(10086)", false, "", ""},
        {"x(10086):YE", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string target = "unchanged";
        std::string content = "unchanged";
        EXPECT_EQ(CMsgProxy::IsProxyCommand(c.text, target, content), c.is) << c.text;
        // On refusal both outputs must stay as they were passed in.
        EXPECT_EQ(target, c.is ? c.target : "unchanged") << c.text;
        EXPECT_EQ(content, c.is ? c.content : "unchanged") << c.text;
    }
}

class Relay : public ::testing::Test, protected alertdial_test::ScriptedAlarm {
protected:
    void SetUp() override
    {
        CoreRecorder::instance().clear();
        fpUpdateEvent = &CoreRecorder::UpdateEvent;
        app.Settings().comport = "/nonexistent/ttySMS";
        rows.clear();
        rows.alwaysOnDuty(1);
        rows.group(2, 2);
        rows.admin({"2", "值班", kRelayAdmin, 2, 1, 0});
        rows.admin({"3", "副班", kRelayDeputy, 2, 1, 0});
        mng->InitAdminDoc();
    }
    void TearDown() override
    {
        recording.reset();
        fpUpdateEvent = nullptr;
    }
    // Made on first use; later calls return the same object, whose recorded sends accumulate until
    // forget().
    alertdial_test::RecordingSends& Service()
    {
        if (!recording)
            recording = std::make_unique<alertdial_test::RecordingSends>(app, *mng, clock, &msgs);
        return *recording;
    }

    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
    CMsgRtn msgs;
    std::unique_ptr<alertdial_test::RecordingSends> recording;
};

TEST_F(Relay, AnswersGoBackToTheRequestersUntilTheRequestExpires)
{
    // Full-width parentheses and colon as a phone types them.
    EXPECT_TRUE(Service().ProcReceivedMsg(kRelayAdmin, "（10086）：YE"));
    // The request goes to 10086 in text mode, with no reply to the requester.
    EXPECT_EQ(Service().textMode, (std::vector<Sms>{{"10086", "YE"}}));
    EXPECT_TRUE(Service().ProcReceivedMsg("10086", "余额：10元"));
    clock.Advance(60s);
    Service().ClrElapsedSubscribe();
    EXPECT_TRUE(Service().ProcReceivedMsg("10086", "第二条"));
    // Answers reach the requester in PDU mode, with the full-width colon of "余额：10元" sent as ":".
    // Sixty seconds on, the request still holds.
    EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kRelayAdmin, "余额:10元"}, {kRelayAdmin, "第二条"}}));

    // A second requester: answers go to both, the newest first.
    EXPECT_TRUE(Service().ProcReceivedMsg(kRelayDeputy, "(10086):CXLL"));
    Service().forget();
    EXPECT_TRUE(Service().ProcReceivedMsg("10086", "流量"));
    // The newest requester is served first.
    EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kRelayDeputy, "流量"}, {kRelayAdmin, "流量"}}));

    // 91 s after the first request it is gone; the second stays until its own 91 s.
    clock.Advance(30s);
    Service().ClrElapsedSubscribe();
    EXPECT_EQ(Service().Proxy().Count(), 2u);
    clock.Advance(1s);
    Service().ClrElapsedSubscribe();
    EXPECT_EQ(Service().Proxy().Count(), 1u);
    Service().forget();
    EXPECT_TRUE(Service().ProcReceivedMsg("10086", "流量2"));
    EXPECT_EQ(Service().pdu, (std::vector<Sms>{{kRelayDeputy, "流量2"}}));

    clock.Advance(60s);
    Service().ClrElapsedSubscribe();
    Service().forget();
    // With no requester left, the answer is discarded and reported like any other stray text.
    EXPECT_FALSE(Service().ProcReceivedMsg("10086", "流量3"));
    EXPECT_TRUE(Service().pdu.empty());
    EXPECT_EQ(CoreRecorder::instance().eventsWith("收到无效短信(10086)：流量3").size(), 1u);
    // Nothing else of the relay was reported.
    EXPECT_EQ(CoreRecorder::instance().events().size(), 1u);
}

TEST_F(Relay, ARelayedTextReachesTheModemAsOneMessageAndNoCommand)
{
    alertdial_test::FakeModem modem(alertdial_test::FakeModem::Line::Pty);
    app.Settings().comport = modem.comport();
    app.Settings().intermission = 1000;
    app.Settings().countryCode = "86";
    CAlarmDrv driver(app, *mng, clock, &msgs);

    // Ctrl-Z would end the body and ESC cancel it, with what follows read as commands.
    Json::Value sms;
    sms["from"] = "+86" + kRelayAdmin;
    // Control characters embedded in an administrator's relay request.
    sms["text"] = "(10086):YE\x1A" "AT+CMGD=1,4\r\x1B" "S";
    const int place = modem.deliver(sms);
    unsigned char places[64] = {};
    ASSERT_EQ(driver.GetUnReadIndex(places, 64), 1) << modem.transcript();
    // Only the commands sent by ReadMsg are compared, so the ones issued while reading the index
    // are skipped.
    const size_t before = modem.commands().size();
    clock.Advance(2s);  // the sends keep the intermission on this clock: none to wait for
    ASSERT_EQ(driver.ReadMsg(place), 1);
    const std::vector<std::string> commands = modem.commands();
    // The message is read in PDU mode; the driver then switches to text mode and issues one
    // AT+CMGS to 10086.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<long>(before), commands.end()),
              (std::vector<std::string>{"AT+CMGF=0", "AT+CMGR=" + std::to_string(place), "AT+CMGF=1",
                                        "AT+CMGS=\"10086\""}));
    ASSERT_EQ(modem.sent().size(), 1u);
    EXPECT_EQ(modem.sent()[0].mode, "text");
    // Ctrl-Z, the carriage return and ESC are removed and every other character kept.
    EXPECT_EQ(modem.sent()[0].text, "YEAT+CMGD=1,4S");
    EXPECT_EQ(modem.transcript().find("cancelled"), std::string::npos);

    // The number's answer goes back to the administrator in PDU mode.
    clock.Advance(2s);
    ASSERT_EQ(driver.ReadMsg(modem.deliverText("10086", "余额10元")), 1);
    ASSERT_EQ(modem.sent().size(), 2u) << modem.transcript();
    EXPECT_EQ(modem.sent()[1].da, "86" + kRelayAdmin);
    EXPECT_EQ(modem.sent()[1].text, "余额10元");
}

// ---- the balance watch -----------------------------------------------------------------------

class BalanceWatch : public ::testing::Test, protected alertdial_test::ScriptedAlarm {
protected:
    BalanceWatch() { clock.Set(2024, 5, 6, 8, 0, 0); }  // a Monday, 08:00
    // A query through the watch: whether one went out.
    bool Query(CRechargeMng& watch, bool sendWorks = true)
    {
        return watch.query([&](const std::string& number, const std::string& text) {
            queries.emplace_back(number, text);
            return sendWorks;
        });
    }
    // Collects the low-balance warnings and returns whether the watch took the text as the answer
    // it awaits.
    bool Answer(CRechargeMng& watch, const std::string& sender, const std::string& text)
    {
        return watch.isWaitingMsg(sender, text, [&](const std::string& warning) {
            warnings.push_back(warning);
            return true;
        });
    }

    // The operator number, the query text, a filter whose one group captures the amount, and the
    // minimum of 10 that the warning quotes.
    CRechargeCfg cfg{"10086", "YE", "余额([0-9.]+)元", 10};
    std::vector<Sms> queries;
    std::vector<std::string> warnings;
};

TEST_F(BalanceWatch, WithoutAnAnswerQueriesGoOutEvery8HoursOrAfter101AlarmSms)
{
    CRechargeMng watch(cfg, app, clock);
    // A fresh watch is due at once.
    EXPECT_TRUE(watch.isTimeQuery());  // the first idle turn
    EXPECT_FALSE(Query(watch, false));
    EXPECT_TRUE(watch.isTimeQuery()) << "a query that did not go out is due again";
    EXPECT_TRUE(Query(watch));
    EXPECT_EQ(queries.back(), (Sms{"10086", "YE"}));
    EXPECT_FALSE(watch.isTimeQuery());
    // Not due yet: queries holds only the failed and the sent query, so this call handed nothing
    // to the callback.
    EXPECT_FALSE(Query(watch));
    EXPECT_EQ(queries.size(), 2u);

    clock.Advance(8h - 1s);
    EXPECT_FALSE(watch.isTimeQuery());
    clock.Advance(1s);
    // A query is due exactly 8 hours after the last sent one, not a second earlier.
    EXPECT_TRUE(Query(watch));

    // More than 100 alarm SMS call for one query; the query starts the count again.
    for (int i = 0; i < 100; ++i)
        watch.countSent();
    clock.Advance(16s);
    EXPECT_FALSE(watch.isTimeQuery());
    // The 101st counted SMS makes a query due.
    watch.countSent();
    EXPECT_TRUE(Query(watch));
    clock.Advance(16s);
    EXPECT_FALSE(watch.isTimeQuery()) << "no query on every idle turn";
    // Sending a query resets the count, so the next 101 start from zero.
    EXPECT_EQ(watch.sentCount(), 0u);
    for (int i = 0; i < 100; ++i)
        watch.countSent();
    EXPECT_FALSE(watch.isTimeQuery());
    watch.countSent();
    EXPECT_TRUE(watch.isTimeQuery());
}

TEST_F(BalanceWatch, AfterAnAnswerQueriesGoOutDailyFrom9)
{
    CRechargeMng watch(cfg, app, clock);
    ASSERT_TRUE(Query(watch));
    clock.Advance(5s);
    // Five seconds after the query, an amount of 20.00 is above the minimum: recognised, with no
    // warning.
    EXPECT_TRUE(Answer(watch, "10086", "当前余额20.00元"));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(watch.replyReceived());
    clock.Advance(8h);
    // After an answer the 8-hour rule no longer applies.
    EXPECT_FALSE(watch.isTimeQuery());
    clock.Advance(24h - 8h - 5s);  // Tuesday 08:00, a day after the query
    EXPECT_FALSE(watch.isTimeQuery());
    clock.Advance(1h);
    EXPECT_TRUE(Query(watch));
    clock.Advance(24h);
    // From then on a query falls due every 24 hours.
    EXPECT_TRUE(watch.isTimeQuery());
}

TEST_F(BalanceWatch, TheOperatorsAnswer)
{
    struct Case {
        const char* what;
        std::string filter;
        std::string sender;
        std::chrono::seconds after;
        std::string text;
        bool recognised;
        std::vector<std::string> warnings;
    };
    // The warning quotes the parsed amount and the configured minimum.
    const std::string low = "目前短信余额：5.50，已小于设定下限(10)，请尽快缴费";
    // An answer is recognised only if it comes from the configured number, within 16 s (15 s
    // passes, 16 s does not), matches a valid filter, and has a group that parses as a number;
    // "5.50元" does not. A trailing "。" after 元 still matches.
    const Case cases[] = {
        {"below the minimum", cfg.filter, "10086", 15s, "当前余额5.50元。", true, {low}},
        {"above it", cfg.filter, "10086", 0s, "当前余额20.00元", true, {}},
        {"from another number", cfg.filter, "10010", 0s, "当前余额5.50元", false, {}},
        {"16 s after the query", cfg.filter, "10086", 16s, "当前余额5.50元", false, {}},
        {"a group with the currency sign", "余额([0-9.]+元)", "10086", 0s, "当前余额5.50元", false, {}},
        {"no group", "余额", "10086", 0s, "当前余额5.50元", false, {}},
        {"no match", cfg.filter, "10086", 0s, "话费查询失败", false, {}},
        {"no valid expression", "余额([0-9", "10086", 0s, "当前余额5.50元", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRechargeCfg configured = cfg;
        configured.filter = c.filter;
        CRechargeMng watch(configured, app, clock);
        ASSERT_TRUE(Query(watch));
        // Five sends are counted before each answer. A recognised answer resets the count to 0;
        // any other leaves it at 5.
        for (int i = 0; i < 5; ++i)
            watch.countSent();
        clock.Advance(c.after);
        warnings.clear();
        EXPECT_EQ(Answer(watch, c.sender, c.text), c.recognised);
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(watch.replyReceived(), c.recognised);
        EXPECT_EQ(watch.sentCount(), c.recognised ? 0u : 5u);
    }
}

TEST_F(BalanceWatch, TheServiceHandsAnswersToTheWatchAndLateOnesToTheSystemSmsCheck)
{
    CoreRecorder::instance().clear();
    fpUpdateEvent = &CoreRecorder::UpdateEvent;
    // BalanceWatch has no database or roster of its own, so this test builds them to let the
    // service find an administrator on duty.
    kel::test::TestDb db;
    alertdial_test::RosterRows rows(db);
    rows.clear();
    rows.alwaysOnDuty(1);
    rows.group(2, 2);
    rows.admin({"2", "值班", kRelayAdmin, 2, 1, 0});
    mng->InitAdminDoc();
    app.Settings().comport = "/nonexistent/ttySMS";
    // Giving the settings a recharge configuration makes the service hold a watch of its own.
    app.Settings().recharge = std::make_unique<CRechargeCfg>(cfg);
    app.Settings().serviceNumbers = {"10086"};
    CMsgRtn msgs;
    alertdial_test::RecordingSends service(app, *mng, clock, &msgs);

    // The alarm thread's query goes out through OutMsg; the answer within 16 s is consumed
    // and warns the administrators on duty.
    ASSERT_TRUE(service.recharge_isTimeQuery());
    // The query goes out through OutMsg and is recorded as a PDU-mode send to 10086.
    ASSERT_TRUE(service.recharge_query([&](const std::string& n, const std::string& t) { return service.OutMsg(n, t) != 0; }));
    EXPECT_EQ(service.pdu, (std::vector<Sms>{{"10086", "YE"}}));
    // Recognised within 16 s, the answer is consumed without an event; its warning is queued for
    // the administrators on duty.
    EXPECT_TRUE(service.ProcReceivedMsg("10086", "当前余额5.50元"));
    EXPECT_TRUE(CoreRecorder::instance().events().empty());
    std::vector<std::string> queued;
    Driver().onSend = [&](CAlarmItem& item) { queued.push_back(item.admin.mobile + " " + item.text); };
    while (Driver().Alarm([] { return false; }) != 0) {
    }
    EXPECT_EQ(queued, (std::vector<std::string>{kRelayAdmin + " 目前短信余额：5.50，已小于设定下限(10)，请尽快缴费"}));

    // Sent alarm SMS are counted; an answer is no longer awaited after 16 s.
    service.sentCount();
    EXPECT_EQ(service.Recharge()->sentCount(), 1u);
    clock.Advance(16s);
    // Sixteen seconds later the same text is no longer taken as the answer. Since 10086 is a
    // service number, it is forwarded as a system SMS instead.
    EXPECT_FALSE(service.ProcReceivedMsg("10086", "当前余额5.50元"));
    EXPECT_EQ(CoreRecorder::instance().eventsWith("监控系统转发消息(来源：10086)，内容：当前余额5.50元").size(), 1u);
    // This fixture does not clear the hook itself, so the test does.
    fpUpdateEvent = nullptr;
}

}  // namespace
