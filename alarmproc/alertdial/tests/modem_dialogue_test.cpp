// The GSM modem driver against the fake modem of tests/peers, on a pseudo-terminal and on TCP:
// the device and signal test, sending (the PDU and its length, parts of 70 units, numbers,
// the modem's refusals and late answers), reading (the unread list in order and beyond 64
// places, stored messages with debug on and off, undecodable ones, a lone "?"), clearing the
// store without losing what arrived after the list, and unsolicited +CMTI lines. The driver's
// operations are called one by one here; the alarm thread drives them in the gateway tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "alarm_doubles.h"
#include "alarm_drv.h"
#include "communication.h"
#include "common/msg_rtn.h"
#include "core_functions.h"
#include "core_recorder.h"
#include "fake_modem.h"

using namespace alertdial;
using namespace std::chrono_literals;
using alertdial_test::CoreRecorder;
using alertdial_test::FakeModem;

namespace {

// The driver with the SMS command service's entry recorded.
class RecordingModem : public CAlarmDrv {
public:
    using CAlarmDrv::CAlarmDrv;
    bool ProcReceivedMsg(const std::string& sender, const std::string& text) override
    {
        received.emplace_back(sender, text);
        return consume;
    }
    std::vector<std::pair<std::string, std::string>> received;
    bool consume = true;
};

std::string Repeat(const std::string& piece, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += piece;
    return text;
}

class ModemDialogue : public ::testing::TestWithParam<FakeModem::Line>, protected alertdial_test::ScriptedAlarm {
protected:
    void SetUp() override
    {
        CoreRecorder::instance().clear();
        fpUpdateEvent = &CoreRecorder::UpdateEvent;
        ASSERT_NE(getcwd(m_was, sizeof m_was), nullptr);
        ASSERT_EQ(chdir(m_dumps.path().c_str()), 0);  // dumps land in the working folder
        AlarmSettings& s = app.Settings();
        s.procName = "短信";
        s.comport = modem.comport();
        s.intermission = 1000;
        s.countryCode = "86";
    }
    void TearDown() override
    {
        drv.reset();
        fpUpdateEvent = nullptr;
        ASSERT_EQ(chdir(m_was), 0);
    }
    RecordingModem& Driver()
    {
        if (!drv)
            drv = std::make_unique<RecordingModem>(app, *mng, AlarmClock::Real(), &msgs);
        return *drv;
    }
    static size_t Raised(const std::string& part) { return CoreRecorder::instance().eventsWith(part).size(); }
    // The dumps in the working folder, by content.
    std::vector<std::string> Dumps() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dumps.path())) {
            std::ifstream in(e.path(), std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    std::string Commands() const
    {
        std::string all;
        for (const std::string& c : modem.commands())
            all += c + " | ";
        return all;
    }

    FakeModem modem{GetParam()};
    CMsgRtn msgs;
    std::unique_ptr<RecordingModem> drv;

private:
    kel::test::TempDir m_dumps;
    char m_was[4096] = {};
};

std::string LineName(const testing::TestParamInfo<FakeModem::Line>& info)
{
    return info.param == FakeModem::Line::Pty ? "Pty" : "Tcp";
}

// ---- the device and its signal ----------------------------------------------------------------

TEST_P(ModemDialogue, DeviceAndSignalChangesAreReportedOnce)
{
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(msgs.MsgCount(), 0) << "the link started";
    EXPECT_EQ(CoreRecorder::instance().events().size(), 0u);

    modem.setSignal(9);  // echoed "AT+CSQ", then "+CSQ: 9,99"
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(Raised("现值为9"), 1u);
    EXPECT_EQ(Driver().SignalState(), 0);
    modem.setSignal(20);
    Driver().CheckDevice();
    EXPECT_EQ(Raised("检测到信号正常(信号强度0-31，现值为20)"), 1u);

    modem.script("", "silent");
    EXPECT_EQ(Driver().CheckDevice(), 0);
    EXPECT_EQ(Driver().CheckDevice(), 0);
    EXPECT_EQ(Raised("未检测到设备"), 1u);
    modem.unscript();
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(Raised("设备已正常连接"), 1u);

    // Without the echo the signal's place is not where the driver reads it: nothing changes.
    modem.setSignal(3);
    modem.script("AT+CSQ", "noecho");
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(Driver().SignalState(), 1);
}

// ---- sending --------------------------------------------------------------------------------------

TEST_P(ModemDialogue, AnSmsGoesOutAsAUcs2PduOfTheStatedLength)
{
    ASSERT_EQ(Driver().OutMsg("13800138000", "测试"), 1) << Commands();
    const std::vector<alertdial_test::SentSms> sent = modem.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header, "AT+CMGS=019");
    EXPECT_EQ(sent[0].pdu, "0011000D91683108108300F00008A7046D4B8BD5");
    EXPECT_TRUE(sent[0].ok) << sent[0].error;
    EXPECT_EQ(sent[0].da, "8613800138000");
    EXPECT_EQ(sent[0].toa, 0x91);
    EXPECT_EQ(sent[0].text, "测试");
    const std::vector<std::string> c = modem.commands();
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()),
              (std::vector<std::string>{"AT+CMGF=0", "AT+CMGS=019", "AT+CMGF=1"}));
}

TEST_P(ModemDialogue, RefusalsAndLateAnswersOfTheModem)
{
    // ERROR to the header: no prompt, no body, failed.
    modem.script("AT+CMGS", "error", 1);
    EXPECT_EQ(Driver().OutMsg("13800138000", "一"), 0);
    EXPECT_TRUE(modem.sent().empty());

    // "+CMS ERROR" to the body is a final answer: failed at once, then back to text mode.
    modem.script("<SMS>", "cms_error", 1);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Driver().OutMsg("13800138000", "二"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(modem.commands().back(), "AT+CMGF=1");

    // An OK 1.5 s late still counts.
    modem.script("<SMS>", "delay", 1, 1500);
    EXPECT_EQ(Driver().OutMsg("13800138000", "三"), 1) << Commands();

    // A mode command not answered OK: the device is tested.
    modem.script("AT+CMGF=0", "error", 1);
    EXPECT_EQ(Driver().OutMsg("13800138000", "四"), 0);
    EXPECT_EQ(modem.commands().back(), "AT+CSQ");
    EXPECT_EQ(modem.sent().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Lines, ModemDialogue, testing::Values(FakeModem::Line::Pty, FakeModem::Line::Tcp),
                         LineName);

// The rest does not depend on the kind of link.
class ModemOnPty : public ModemDialogue {};
INSTANTIATE_TEST_SUITE_P(Line, ModemOnPty, testing::Values(FakeModem::Line::Pty), LineName);

TEST_P(ModemOnPty, LongTextsGoInPartsOf70UnitsNeverSplittingAPair)
{
    // 71 units: 70 and 1.
    ASSERT_EQ(Driver().OutMsg("13800138000", Repeat("字", 70) + "A"), 1) << Commands();
    // A surrogate pair as units 70 and 71: the first part ends after 69.
    ASSERT_EQ(Driver().OutMsg("13800138000", Repeat("字", 69) + "\xF0\x9F\x98\x80尾"), 1) << Commands();
    const std::vector<alertdial_test::SentSms> sent = modem.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].units, 70);
    EXPECT_EQ(sent[0].header, "AT+CMGS=155");  // 8 + 7 + 140
    EXPECT_EQ(sent[1].units, 1);
    EXPECT_EQ(sent[1].text, "A");
    EXPECT_EQ(sent[2].units, 69);
    EXPECT_EQ(sent[3].text, "\xF0\x9F\x98\x80尾");
    for (const auto& s : sent)
        EXPECT_TRUE(s.ok) << s.error;
    // Parts are at least the intermission (1 s) apart.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].t - sent[i - 1].t, 0.99) << i;
}

TEST_P(ModemOnPty, NumbersTheModemIsGiven)
{
    const std::pair<std::string, std::string> withCode[] = {
        {"+8613800138000", "8613800138000"}, {"13800138000", "8613800138000"}, {"", ""}, {"+", ""},
        {"8613800138000", "868613800138000"}};  // a number with the code gets it twice
    for (const auto& [number, normal] : withCode)
        EXPECT_EQ(Driver().normalizePhoneNumber(number), normal) << number;
    app.Settings().countryCode.clear();
    EXPECT_EQ(Driver().normalizePhoneNumber("13800138000"), "13800138000");

    ASSERT_EQ(Driver().OutMsg("+8613800138000", "x"), 1);
    ASSERT_EQ(Driver().OutMsg("13800138000", "y"), 1);
    ASSERT_EQ(modem.sent().size(), 2u);
    EXPECT_EQ(modem.sent()[0].da, "8613800138000");
    EXPECT_EQ(modem.sent()[0].toa, 0x91);
    EXPECT_EQ(modem.sent()[1].da, "13800138000");

    // Refused before the modem hears of it: over 63 digits, or anything but digits.
    for (const std::string& bad : {std::string(64, '1'), std::string("138-0013"), std::string("1\rATD1;")})
        EXPECT_EQ(Driver().OutMsg(bad, "z"), 0) << bad;
    EXPECT_EQ(Driver().OutSMSMsg_TEXT("10086\"", "YE"), 0);
    EXPECT_EQ(Driver().OutSMSMsg_TEXT("10086", std::string("YE\x1A") + "AT+CMGD=1,4"), 0);
    EXPECT_EQ(modem.count("AT+CMGS"), 2u);
}

TEST_P(ModemOnPty, TextModeAndAnEventTextThatIsNoUtf8)
{
    ASSERT_EQ(Driver().OutSMSMsg_TEXT("10086", "YE"), 1) << Commands();
    ASSERT_EQ(Driver().OutMsg("13800138000", "温度\xE6过高"), 1) << Commands();
    const std::vector<alertdial_test::SentSms> sent = modem.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mode, "text");
    EXPECT_EQ(sent[0].header, "AT+CMGS=\"10086\"");
    EXPECT_EQ(sent[0].text, "YE");
    EXPECT_EQ(sent[1].text, "温度\xEF\xBF\xBD过高");  // U+FFFD
}

TEST_P(ModemOnPty, AnItemWaitsForTheIntermissionSinceItWasQueued)
{
    CAlarmItem item(CAdminItem(), 1, 3, CTime(), "等", "", "", CTime());
    item.admin.mobile = "13800138000";
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Driver().DoAlarm(&item, [] { return false; }), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(modem.sent().size(), 1u);
}

// The item the alarm thread holds in its wait is the one being sent: a stop ends the wait at
// once (here of an item queued "in an hour", whose wait would outlast the test) and sends it
// whole, its two parts still the intermission apart.
TEST_P(ModemOnPty, AStopSendsTheItemInItsWaitWholeWithItsPartsSpaced)
{
    app.Settings().intermission = 3000;
    CAdminItem admin;
    admin.mobile = "13800138000";
    auto item = std::make_unique<CAlarmItem>(admin, 1, 3, CTime(), Repeat("字", 70) + "尾", "", "",
                                             CTime() + CTimeSpan(3600));
    ASSERT_EQ(Driver().AddAlarmItem(item), 1);
    Driver().Start();
    ASSERT_TRUE(kel::test::waitFor([&] { return Driver().QueuedAlarms() == 0; }, 10s)) << "taken into its wait";
    Driver().Stop();
    ASSERT_TRUE(modem.waitSent(2, 10s)) << Commands();
    const std::vector<alertdial_test::SentSms> sent = modem.sent();
    EXPECT_EQ(sent[1].text, "尾");
    EXPECT_GE(sent[1].t - sent[0].t, 2.99);
}

TEST_P(ModemOnPty, ALinkThatDoesNotStartIsNamedAndEveryOperationFailsAtOnce)
{
    app.Settings().comport = "/nonexistent/ttyGSM";
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(MsgTexts(msgs).size(), 0u);
    Driver();
    EXPECT_EQ(MsgTexts(msgs), (std::vector<std::string>{"短信/nonexistent/ttyGSM通讯未能正常启动"}));
    unsigned char places[64] = {};
    EXPECT_EQ(Driver().CheckDevice(), 0);
    EXPECT_EQ(Driver().GetUnReadIndex(places, 64), 0);
    EXPECT_EQ(Driver().OutMsg("13800138000", "无"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    ASSERT_NE(Driver().Link(), nullptr);
    Driver().SetDebugging(1);
    EXPECT_TRUE(Driver().Link()->GetTrace());
}

// ---- reading --------------------------------------------------------------------------------------

TEST_P(ModemDialogue, UnreadSmsAreReadInOrderAndHandedOn)
{
    modem.deliverText("+8613800138001", "一");
    modem.deliverText("+8613800138002", "二");
    modem.deliverText("+8613800138003", "三");
    unsigned char places[64] = {};
    ASSERT_EQ(Driver().GetUnReadIndex(places, 64), 3) << Commands();
    EXPECT_EQ(std::vector<unsigned char>(places, places + 3), (std::vector<unsigned char>{1, 2, 3}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Driver().ReadMsg(places[i]), 1);
    EXPECT_EQ(Driver().received, (std::vector<std::pair<std::string, std::string>>{
                                     {"13800138001", "一"}, {"13800138002", "二"}, {"13800138003", "三"}}));
    EXPECT_TRUE(Driver().ClrElapsed(1));
    EXPECT_TRUE(modem.store().empty());
    EXPECT_TRUE(Dumps().empty());
}

TEST_P(ModemDialogue, AnSmsArrivingBetweenListAndClearIsNotDeleted)
{
    unsigned char places[64] = {};
    EXPECT_EQ(Driver().GetUnReadIndex(places, 64), 0);
    modem.deliverText("+8613800138001", "晚到");  // announced by +CMTI, between the commands
    EXPECT_TRUE(Driver().ClrElapsed(1));
    EXPECT_TRUE(Driver().ClrElapsed(0));  // the periodic clearing of the whole store
    EXPECT_EQ(modem.count("AT+CMGD=1,2"), 1u);
    EXPECT_EQ(modem.count("AT+CMGD=1,3"), 1u);
    EXPECT_EQ(modem.count("AT+CMGD=1,4"), 0u);
    EXPECT_EQ(modem.store(), (std::vector<std::pair<int, int>>{{1, 0}}));
    ASSERT_EQ(Driver().GetUnReadIndex(places, 64), 1);
    EXPECT_EQ(Driver().ReadMsg(places[0]), 1);
    EXPECT_EQ(Driver().received.size(), 1u);
}

TEST_P(ModemDialogue, UnsolicitedLinesSpoilNoReply)
{
    const int place = modem.deliverText("+8613800138001", "查询");
    // Each reply comes right behind a "+CMTI" line, as when an SMS arrives while the command is
    // on its way.
    for (const char* command : {"AT+CSQ", "AT+CMGL", "AT+CMGR", "AT+CMGF"})
        modem.script(command, "cmti_first");
    modem.setSignal(9);
    EXPECT_EQ(Driver().CheckDevice(), 1);
    EXPECT_EQ(Raised("现值为9"), 1u);
    unsigned char places[64] = {};
    ASSERT_EQ(Driver().GetUnReadIndex(places, 64), 1) << Commands();
    EXPECT_EQ(places[0], place);
    EXPECT_EQ(Driver().ReadMsg(place), 1);
    EXPECT_EQ(Driver().received.size(), 1u);
}

TEST_P(ModemOnPty, AListPast2000BytesIsReadWhole)
{
    for (int i = 0; i < 7; ++i)  // 140 octets of UCS2 each
        modem.deliverText("+8613800138001", Repeat("长", 70));
    unsigned char places[64] = {};
    EXPECT_EQ(Driver().GetUnReadIndex(places, 64), 7) << Commands();
}

TEST_P(ModemOnPty, SeventyUnreadGoOverTwoPollsAndNoneIsDeletedInBetween)
{
    Json::Value sms;
    sms["from"] = "+8613800138001";
    sms["text"] = "多";
    sms["notify"] = false;
    for (int i = 0; i < 70; ++i)
        modem.deliver(sms);
    unsigned char places[64] = {};
    ASSERT_EQ(Driver().GetUnReadIndex(places, 64), 64) << Commands();
    EXPECT_EQ(places[0], 1);
    EXPECT_EQ(places[63], 64);
    // The modem counts every listed SMS as read; clearing read ones now would lose the six.
    EXPECT_FALSE(Driver().ClrElapsed(1));
    EXPECT_EQ(modem.count("AT+CMGD"), 0u);
    ASSERT_EQ(Driver().GetUnReadIndex(places, 64), 6);
    EXPECT_EQ(std::vector<unsigned char>(places, places + 6), (std::vector<unsigned char>{65, 66, 67, 68, 69, 70}));
    EXPECT_EQ(modem.count("AT+CMGL"), 1u);
    EXPECT_EQ(Driver().ReadMsg(70), 1);
    EXPECT_TRUE(Driver().ClrElapsed(1));
}

TEST_P(ModemOnPty, StoredOutgoingMessagesAreRefusedOnlyWithDebugOn)
{
    Json::Value stored;
    stored["kind"] = "submit";
    stored["to"] = "+8613800138000";
    stored["text"] = "存储的短信";  // a TPDU of 25 octets (18 or less counts as no message)
    stored["stat"] = 3;
    const int sent = modem.deliver(stored);
    stored["stat"] = 2;
    const int unsent = modem.deliver(stored);

    EXPECT_EQ(Driver().ReadMsg(sent), 1);
    EXPECT_EQ(Driver().ReadMsg(unsent), 1);
    EXPECT_EQ(Driver().received.size(), 2u);
    EXPECT_EQ(Driver().received[0], (std::pair<std::string, std::string>{"13800138000", "存储的短信"}));

    app.SetDebug(true);
    EXPECT_EQ(Driver().ReadMsg(sent), 0);
    EXPECT_EQ(Driver().ReadMsg(unsent), 0);
    EXPECT_EQ(Driver().received.size(), 2u);
    EXPECT_EQ(Raised("短信格式不可识别，文件名：sms_rec_"), 2u);
    EXPECT_EQ(Dumps().size(), 2u);
}

TEST_P(ModemOnPty, WhatCannotBeDecodedOrIsNotConsumedIsDumped)
{
    Json::Value wap;
    wap["pdu"] = "004405810180F6000442506001000023090605040B8423F04142";  // a WAP push to port 2948
    const int push = modem.deliver(wap);
    EXPECT_EQ(Driver().ReadMsg(push), 0);
    EXPECT_TRUE(Driver().received.empty());
    ASSERT_EQ(Dumps().size(), 1u);
    EXPECT_NE(Dumps()[0].find("0B8423F0"), std::string::npos);
    EXPECT_EQ(Raised("短信格式不可识别"), 0u);  // reported only with debug on

    Driver().consume = false;
    EXPECT_EQ(Driver().ReadMsg(modem.deliverText("+8613800138001", "无人处理")), 1);
    EXPECT_EQ(Driver().received.size(), 1u);
    EXPECT_EQ(Dumps().size(), 2u);

    EXPECT_EQ(Driver().ReadMsg(99), 0);  // an empty place
    EXPECT_EQ(Dumps().size(), 2u);
}

TEST_P(ModemOnPty, ALoneQuestionMarkArrivesAsOne)
{
    // From a national number in the default alphabet the whole reply is 92 bytes.
    Json::Value sms;
    sms["from"] = "13800138000";
    sms["text"] = "?";
    sms["dcs"] = "7bit";
    const int place = modem.deliver(sms);
    EXPECT_EQ(Driver().ReadMsg(place), 1);
    EXPECT_EQ(Driver().received, (std::vector<std::pair<std::string, std::string>>{{"13800138000", "?"}}));
    Driver().received.clear();
    EXPECT_EQ(Driver().ReadMsg(modem.deliverText("+8613800138000", "???温度=?")), 1);
    EXPECT_EQ(Driver().received[0].second, "温度=?");
}

}  // namespace
