// libtwinsync.so as the core sees it, in the processor test host, with its exproc row in the
// private database: the exchange, the standby words at Initialized, full service handed back
// at release, message 102 for settings of a wrong shape or with text no command may take (no
// command runs), a "RELOAD" that reads the pair anew (command 1 to the local guard port each
// time; one whose row it cannot use hands full service back, and the next that succeeds the
// standby word, and starts the plug-in again when the core had started it: it talks with our
// own twin, tests/peers/twin_peer.py, and takes the Running role), a "RELOAD" while the
// database is away (a wait, no configuration error), unknown commands, events, a relayed
// command that expires unacknowledged. The pair address of this machine is 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/event_item.h"
#include "shared_processor_host.h"
#include "testsupport.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::Datagram;
using kel::test::HostCall;
using kel::test::ProcessorCore;
using kel::test::ProcessorHost;
using kel::test::SharedProcessorHost;
using kel::test::TempDir;
using kel::test::TestDb;
using kel::test::UdpReceiver;

constexpr unsigned kCode = 31;
const char* const kName = "双机热备";
const char* const kParmError = "\"双机热备\"参数设置错误";

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SharedProcessorHost("libtwinsync.so"));

// Data and talk ports of the run's own (the plug-in binds the talk port when initialised and
// the data port when started), never the pair's 1818 and 1828.
std::string Ports()
{
    return R"("dataport":)" + std::to_string(kel::test::freeUdpPort()) + R"(,"talkport":)" +
           std::to_string(kel::test::freeUdpPort());
}

// The pair 127.0.0.1 (this machine) and 127.0.0.2, no floating address, plus extra keys.
std::string Parm(const std::string& extra = "")
{
    return R"({"ippair":[{"ip":"127.0.0.1","ms":"m"},{"ip":"127.0.0.2","ms":"s"}],"svrip":{"ip":"","mask":""},)" +
           Ports() + (extra.empty() ? "" : "," + extra) + "}";
}

std::string LogText()
{
    std::ifstream in(std::string(KEL_TEST_DIR) + "/logs/libtwinsync.so.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class TwinSyncHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host().loaded()) << host().error();
        db.truncate({"exproc"});
        ProcessorCore::instance().clear();
    }
    void TearDown() override
    {
        host().stop();
        host().releaseAll();
    }
    static ProcessorHost& host() { return SharedProcessorHost::host(); }
    void row(const std::string& parm)
    {
        db.exec("REPLACE INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, ?, 'libtwinsync.so', ?)",
                {std::to_string(kCode), kName, parm});
    }
    static std::vector<unsigned> Words() { return ProcessorCore::instance().workModeRequests(); }

    TestDb db;
};

TEST_F(TwinSyncHost, ExchangeGivesInitializedAndDownPass)
{
    DispatchFn dispatch = host().dispatch();
    EXPECT_EQ(dispatch(nullptr), -1);
    DispatchRecord capability{kel::kCapability, 0, 0};
    EXPECT_EQ(dispatch(&capability), -1);
    DispatchRecord initialized{kel::kExchange, static_cast<uint64_t>(kel::ProcCode::Initialized), 0};
    EXPECT_EQ(dispatch(&initialized), 0);
    EXPECT_NE(initialized.data, 0u);
    // The command relay to the twin: nothing is queued without a replication manager.
    const auto down = kel::fetch<kel::ProcCode::DownPassSetParm>(dispatch);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down(0, "admin", 1, 5, "SETC", "1", "on"), 0);
    EXPECT_TRUE(host().hasProcEvent());
}

TEST_F(TwinSyncHost, StandbyWordsAndFullServiceAtRelease)
{
    const struct {
        const char* extra;
        unsigned word;
    } cases[] = {
        {"", 0x80000104},
        {R"("standbyvoice":true)", 0x80000304},
        {R"("comport":" /dev/ttyS1 ","standbyvoice":false)", 0x88000104},
        {R"("comport":"/dev/ttyS1","standbyvoice":true)", 0x88000304},
        {R"("comport":"   ")", 0x80000304},  // blanks only: no serial talk; the voice key stays
    };
    for (const auto& c : cases) {
        ProcessorCore::instance().clear();
        row(Parm(c.extra));
        HostCall init = host().initialize(1, kCode);
        ASSERT_EQ(init.result, 0) << c.extra;
        EXPECT_TRUE(init.messages.empty());
        EXPECT_EQ(host().initialized(), 0);
        EXPECT_EQ(host().start().result, 0);
        EXPECT_EQ(host().stop(), 0);
        EXPECT_EQ(host().releaseAll(), 0);
        EXPECT_EQ(Words(), (std::vector<unsigned>{c.word, 0x1FB})) << c.extra;
    }
    // A release with nothing reported since the last one sends nothing more.
    ProcessorCore::instance().clear();
    EXPECT_EQ(host().releaseAll(), 0);
    EXPECT_TRUE(Words().empty());
}

TEST_F(TwinSyncHost, SettingsOfAWrongShapeGiveMessage102AndRunNothing)
{
    TempDir dir;
    const std::string marker = dir.file("x");
    const std::string cases[] = {
        R"({"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"},{"ip":"127.0.0.3"}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":2130706434}],"svrip":{"ip":"","mask":""}})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}]})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"10.77.0.100"}})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"10.77.0.100 ;touch )" + marker +
            R"(","mask":"255.255.255.0"}})",
        R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"10.77.0.100","mask":"255.255.255.0;touch )" +
            marker + R"("}})",
        R"x({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2$(touch )x" + marker + R"x()"}],"svrip":{"ip":"","mask":""}})x",
    };
    for (const std::string& parm : cases) {
        row(parm);
        HostCall init = host().initialize(1, kCode);
        EXPECT_EQ(init.result, -1) << parm;
        EXPECT_EQ(init.messages, std::vector<std::string>{kParmError}) << parm;
    }
    struct stat st {};
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "a command ran";

    // Neither address is this machine's: 102, and 112 in the log as a warning.
    const size_t before = Count(LogText(), "请正确配置热备IP，并在本机上检查该IP正常");
    row(R"({"ippair":[{"ip":"198.51.100.1"},{"ip":"198.51.100.2"}],"svrip":{"ip":"","mask":""}})");
    HostCall init = host().initialize(1, kCode);
    EXPECT_EQ(init.result, -1);
    EXPECT_EQ(init.messages, std::vector<std::string>{kParmError});
    EXPECT_EQ(Count(LogText(), "请正确配置热备IP，并在本机上检查该IP正常"), before + 1);

    EXPECT_EQ(host().initialize(1, kCode, false).result, -1);  // no message list
}

TEST_F(TwinSyncHost, ReloadReadsThePairAnewAndGreetsTheLocalGuard)
{
    UdpReceiver guard("127.0.0.1");
    const std::string greeting = std::string("\x04\x7f\x00\x00\x01\x01\x00", 7);
    // The module keeps keys a reading lacks: the voice off for the words below.
    row(Parm("\"standbyvoice\":false,\"svrredundport\":" + std::to_string(guard.port())));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    std::optional<Datagram> hello = guard.receive(2s);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->bytes.substr(0, 7), greeting);
    EXPECT_EQ(hello->bytes.size(), 9u);
    EXPECT_EQ(host().initialized(), 0);
    EXPECT_EQ(host().start().result, 0);

    // The new pair has no address of this machine: the reading keeps none from the last one.
    row(R"({"ippair":[{"ip":"198.51.100.1"},{"ip":"198.51.100.2"}],"svrip":{"ip":"","mask":""},"svrredundport":)" +
        std::to_string(guard.port()) + "}");
    HostCall reload = host().setParm("RELOAD", "", "");
    EXPECT_EQ(reload.result, -1);
    EXPECT_EQ(reload.messages, std::vector<std::string>{kParmError});
    EXPECT_FALSE(guard.receive(200ms).has_value());
    // No pair is left: full service is handed back, or the kept standby word would hold the
    // gateway standing by for good.
    EXPECT_EQ(Words(), (std::vector<unsigned>{0x80000104, 0x1FB}));

    row(R"({"ippair":[{"ip":"127.0.0.2"},{"ip":"127.0.0.1"}],"svrip":{"ip":"","mask":""},"svrredundport":)" +
        std::to_string(guard.port()) + "," + Ports() + "}");
    reload = host().setParm("reload", "", "");
    EXPECT_EQ(reload.result, 0);
    EXPECT_TRUE(reload.messages.empty());
    hello = guard.receive(2s);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->bytes.substr(0, 7), greeting);
    // The pair takes up again from the standby word, as at a start; a RELOAD that succeeds
    // keeps the word (nothing more is sent).
    EXPECT_EQ(Words(), (std::vector<unsigned>{0x80000104, 0x1FB, 0x80000104}));
    EXPECT_EQ(host().setParm("RELOAD", "", "").result, 0);
    EXPECT_EQ(Words(), (std::vector<unsigned>{0x80000104, 0x1FB, 0x80000104}));
}

// The Running gateway's row made unusable (a mask that is not one run of ones) and reloaded,
// then mended and reloaded: the plug-in the core had started starts again, talks with the twin
// and takes the Running role it is designated for ("ms" "m"), as it did before.
TEST_F(TwinSyncHost, AReloadAfterOneThatFailedStartsThePlugInAgain)
{
    const uint16_t talk = kel::test::freeUdpPort();
    kel::test::LiveProcess twin({"python3", std::string(KEL_SOURCE_DIR) + "/tests/peers/twin_peer.py", "serve",
                                 "--bind", "127.0.0.2", "--gateway", "127.0.0.1", "--port", std::to_string(talk),
                                 "--role", "2"});
    ASSERT_EQ(twin.readLine(10s).value_or(""), R"({"event": "ready"})") << twin.err();
    const std::string dataPort = std::to_string(kel::test::freeUdpPort());
    auto pair = [&](const std::string& svrip) {
        return R"({"ippair":[{"ip":"127.0.0.1","ms":"m"},{"ip":"127.0.0.2","ms":"s"}],"svrip":)" + svrip +
               R"(,"talkcyc":100,"talkport":)" + std::to_string(talk) + R"(,"dataport":)" + dataPort + "}";
    };
    const std::string usable = pair(R"({"ip":"","mask":""})");
    constexpr unsigned kRunning = 0x800001FB;
    auto running = [] { return !Words().empty() && Words().back() == kRunning; };

    row(usable);
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    EXPECT_EQ(host().initialized(), 0);
    EXPECT_EQ(host().start().result, 0);
    ASSERT_TRUE(kel::test::waitFor(running, 30s)) << ::testing::PrintToString(Words()) << twin.out();

    row(pair(R"({"ip":"10.77.0.100","mask":"255.0.255.0"})"));
    HostCall reload = host().setParm("RELOAD", "", "");
    EXPECT_EQ(reload.result, -1);
    EXPECT_EQ(reload.messages, std::vector<std::string>{kParmError});
    EXPECT_EQ(Words().back(), 0x1FBu) << "alone, with full service";

    row(usable);
    const size_t heard = twin.out().size();
    reload = host().setParm("RELOAD", "", "");
    EXPECT_EQ(reload.result, 0);
    EXPECT_TRUE(reload.messages.empty());
    EXPECT_TRUE(kel::test::waitFor([&] { return twin.out().find(R"("event": "frame")", heard) != std::string::npos; },
                                   10s))
        << "no talk after the mended reload";
    ASSERT_TRUE(kel::test::waitFor(running, 30s)) << ::testing::PrintToString(Words());
    // After the full service of the failed reload: the standby word of the mended load, then
    // the Running word of the role won in the talk.
    const std::vector<unsigned> words = Words();
    const auto alone = std::find(words.begin(), words.end(), 0x1FBu);
    ASSERT_GE(std::distance(alone, words.end()), 3) << ::testing::PrintToString(words);
    EXPECT_EQ(alone[1], 0x80000104u) << ::testing::PrintToString(words);
    EXPECT_TRUE(twin.write(R"({"cmd": "quit"})" "\n"));
}

// A "RELOAD" while the database is away, the row being fine: it waits for the database as the
// other processors do, with no configuration error (no message 102 for the core to raise) and
// only the wait's line in the log, not message 112 of a row without this machine's address.
TEST_F(TwinSyncHost, AReloadWhileTheDatabaseIsAwayWaitsWithoutAConfigurationError)
{
    row(Parm());
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    EXPECT_EQ(host().start().result, 0);
    const size_t before = LogText().size();
    kel::test::ServerAway away;
    away.Stop();
    HostCall reload = host().setParm("RELOAD", "", "");
    EXPECT_EQ(reload.result, -1);
    EXPECT_TRUE(reload.messages.empty()) << ::testing::PrintToString(reload.messages);
    const std::string wait = "the processor \"双机热备\" loads once it is there";
    ASSERT_TRUE(kel::test::waitFor([&] { return Count(LogText().substr(before), wait) == 1; }, 10s))
        << LogText().substr(before);
    const std::string added = LogText().substr(before);
    EXPECT_EQ(Count(added, "请正确配置热备IP"), 0u) << added;
    EXPECT_EQ(Count(added, kParmError), 0u) << added;
    EXPECT_EQ(Count(added, "\n"), 1u) << "the wait's line alone:\n" << added;
}

TEST_F(TwinSyncHost, CommandsAndEvents)
{
    row(Parm());
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    HostCall call = host().setParm("PING", "x", "y");
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.messages, std::vector<std::string>{std::string("\"") + kName + "\"不支持该命令:PING"});
    EXPECT_EQ(host().setParm("DEBUGON", "", "").result, 0);
    EXPECT_EQ(host().setParm("debugoff", "", "").result, 0);
    // The replication manager's answer: a minor instruction it does not know changes nothing.
    EXPECT_EQ(host().setParm("EQUIPCONF", "add_equip", "[{\"sta_n\":1,\"equip_no\":5}]").result, -1);

    CEventItem text;
    text.identify = "S1_x";
    text.event = "文本事件";
    CEventItem::SetEvtTypeTxt(text.flag);
    EXPECT_EQ(host().procEvent(text.toJsonText()), 1);  // to the replication manager
    text.confirm = 1;
    EXPECT_EQ(host().procEvent(text.toJsonText()), 0);
    EXPECT_EQ(host().procEvent(""), 0);
    EXPECT_EQ(host().procEvent("not json"), 0);
}

// A command the core hands down while the twin is silent: relayed, never acknowledged, and
// reported once when it expires, in the log and as the event the core raises for a command
// not carried out: a station event of this gateway's station (equipment 0, level 6, alarm
// scheme 3), which the core stores in sysevt under the station, where it stores its own.
TEST_F(TwinSyncHost, ARelayedCommandTheTwinNeverAcknowledgesIsReportedOnce)
{
    row(Parm("\"debug\":false"));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    EXPECT_EQ(host().initialized(), 0);
    EXPECT_EQ(host().start().result, 0);
    const std::string warning = "EquipNo=5, SETC, 1, on, operator=operator7";
    const std::string text = "发送设置命令超时丢弃，设备号=5, SETC, 1, on";
    const size_t before = Count(LogText(), warning);
    const auto down = kel::fetch<kel::ProcCode::DownPassSetParm>(host().dispatch());
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down(0, "operator7", 1, 5, "SETC", "1", "on"), 1);

    auto reports = [&text] {
        std::vector<kel::test::EquipUpdate> out;
        for (const kel::test::EquipUpdate& u : ProcessorCore::instance().updates()) {
            if (u.code == 15 && u.text.rfind(text, 0) == 0)
                out.push_back(u);
        }
        return out;
    };
    // 8001 ms, then the next sending of the queue (every 800 ms).
    ASSERT_TRUE(kel::test::waitFor([&] { return !reports().empty(); }, 15s));
    std::this_thread::sleep_for(2s);
    const auto events = reports();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sta, 1u);
    EXPECT_EQ(events[0].equip, 0u);
    EXPECT_EQ(events[0].status, 6u | (3u << 3)) << "level 6, alarm scheme 3";
    EXPECT_EQ(events[0].text, text + "|");
    // Not a system event of no station (code 11 stores those under station 0).
    for (const kel::test::RaisedEvent& r : ProcessorCore::instance().events())
        EXPECT_EQ(r.json.find(text), std::string::npos) << r.json;
    EXPECT_EQ(Count(LogText(), warning), before + 1) << LogText();
}

}  // namespace
}  // namespace twinsync
