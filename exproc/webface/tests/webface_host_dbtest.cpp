// libwebface.so as the core sees it, in the processor test host: Dispatch, ProcEvent, the entry
// points with the exproc row read from the private database, the parameter reload, unknown
// instructions, and the server thread (the port from proc_parm, a port held by another socket
// and freed, stop). The module is loaded once for the run, like the core loads it once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <memory>
#include <thread>

#include "common/event_item.h"
#include "shared_processor_host.h"
#include "testsupport.h"

namespace webface {
namespace {

using namespace std::chrono_literals;
using kel::test::HostCall;
using kel::test::ProcessorCore;
using kel::test::ProcessorHost;
using kel::test::SharedProcessorHost;
using kel::test::TestDb;
using kel::test::curl;
using kel::test::freeTcpPort;
using kel::test::tcpListening;
using kel::test::waitFor;

// The proc_code every row and initialize call uses unless a test passes another; kName is the
// proc_name, which the module puts into its messages and events.
constexpr unsigned kCode = 7;
const char* const kName = "网页服务";

// gtest takes ownership of the environment and sets it up before the first test; the pointer is
// kept only so the registration runs at static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SharedProcessorHost("libwebface.so"));

// A listening socket on all addresses; port 0 picks a free one.
class Listener {
public:
    // SO_REUSEADDR lets the socket bind a port that another socket has just closed. A failed bind
    // or listen marks the test failed but still builds the object, so port() may then report 0.
    explicit Listener(uint16_t port = 0)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << port;
        socklen_t len = sizeof a;
        // With port 0 the kernel picks the port at bind, so it is read back here; port() stays
        // valid after release().
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { release(); }
    // Closing the socket frees the port for the module's retries; setting -1 makes a second call,
    // including the one from the destructor, do nothing.
    void release()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

std::string Url(uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Only the alarm scheme varies, so the ProcEvent tests can show which scheme bits the module
// takes.
std::string EventJson(uint32_t alarmscheme)
{
    CEventItem e;
    e.identify = "E1_5";
    e.event = "设备告警";
    e.level = 3;
    e.alarmscheme = alarmscheme;
    return e.toJsonText();
}

// Standard output of this process into a file while it lives (console lines of the module).
class StdoutCapture {
public:
    // stdout is flushed before the switch so earlier buffered output goes to the old target. dup
    // keeps descriptor 1 for restore, dup2 points 1 at the file, and the extra descriptor is
    // closed because 1 now holds the file.
    StdoutCapture() : m_path(m_dir.file("stdout"))
    {
        fflush(stdout);
        m_saved = dup(1);
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Restoring first flushes what the module printed into the file before it is read; after this
    // call nothing more is captured.
    std::string text()
    {
        restore();
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // The -1 guard makes this run once, whether text() or the destructor calls it first.
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
    }
    kel::test::TempDir m_dir;
    std::string m_path;
    int m_saved = -1;
};

class WebFaceHost : public ::testing::Test {
protected:
    // The module stays loaded across tests, so each test starts with no exproc rows and no events
    // recorded by the core.
    void SetUp() override
    {
        ASSERT_TRUE(host().loaded()) << host().error();
        db.truncate({"exproc"});
        ProcessorCore::instance().clear();
    }
    // Stopping and releasing here keeps a server thread or manager from one test out of the next.
    void TearDown() override
    {
        host().stop();
        host().releaseAll();
    }
    static ProcessorHost& host() { return SharedProcessorHost::host(); }

    // REPLACE keyed on proc_code lets a test rewrite proc_parm before a reload.
    void row(const std::string& parm, unsigned code = kCode)
    {
        db.exec("REPLACE INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, ?, 'libwebface.so', ?)",
                {std::to_string(code), kName, parm});
    }
    // For example, 8081 gives {"serviceport":8081}.
    static std::string PortParm(uint16_t port) { return "{\"serviceport\":" + std::to_string(port) + "}"; }

    TestDb db;
};

TEST_F(WebFaceHost, DispatchAnswersKindsAndCodes)
{
    kel::test::ExpectProcessorDispatch(host(), false, true);  // the code-0 form only
}

TEST_F(WebFaceHost, ProcEventTakesSchemeBitOneOnceAManagerExists)
{
    // Scheme 3 contains the bit of value 1, yet without a manager the answer is 0.
    EXPECT_EQ(host().procEvent(EventJson(3)), 0);  // no manager yet
    row("");
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    // Scheme 2 lacks the bit of value 1 and gives 0, while schemes 3 and 1 have it and give 1.
    EXPECT_EQ(host().procEvent(EventJson(2)), 0);
    EXPECT_EQ(host().procEvent(EventJson(3)), 1);
    EXPECT_EQ(host().procEvent(EventJson(1)), 1);
    // An event with no alarm scheme, text that is not JSON and empty text all give 0.
    EXPECT_EQ(host().procEvent("{\"identify\":\"E1_5\"}"), 0);
    EXPECT_EQ(host().procEvent("not json"), 0);
    EXPECT_EQ(host().procEvent(""), 0);
    host().releaseAll();
    EXPECT_EQ(host().procEvent(EventJson(3)), 0);
}

TEST_F(WebFaceHost, InitializeNeedsAMessageList)
{
    row("");
    // With the third argument false, initialize fails with -1 and leaves no manager, as the next
    // line checks.
    EXPECT_EQ(host().initialize(1, kCode, false).result, -1);
    EXPECT_EQ(host().procEvent(EventJson(1)), 0);  // no manager was made
    EXPECT_EQ(host().initialize(1, kCode).result, 0);
}

TEST_F(WebFaceHost, ServicePortFromTheRowAndReloads)
{
    // Both ports are taken up front so that the move to the second port later lands on a port that
    // was free.
    const uint16_t first = freeTcpPort();
    const uint16_t second = freeTcpPort();
    row(PortParm(first));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    EXPECT_FALSE(tcpListening(first));  // initialised, not started
    EXPECT_EQ(host().start().result, 0);
    ASSERT_TRUE(waitFor([&] { return tcpListening(first); }, 5s));
    // The answer comes from the module's server itself: 404 from its empty route table and its own
    // server header.
    kel::test::HttpAnswer a = curl({Url(first)});  // an empty route table
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.headers["server"], "Brisko");

    // The key removed: a reload keeps the port it had, and starts again since it ran.
    row("{\"debug\":true}");
    // The instruction is given as reload, Reload and RELOAD in turn, so its case does not matter.
    EXPECT_EQ(host().setParm("reload", "", "").result, 0);
    ASSERT_TRUE(waitFor([&] { return tcpListening(first); }, 5s));
    // A string is not a port either.
    row("{\"serviceport\":\"" + std::to_string(second) + "\"}");
    EXPECT_EQ(host().setParm("Reload", "", "").result, 0);
    ASSERT_TRUE(waitFor([&] { return tcpListening(first); }, 5s));
    EXPECT_FALSE(tcpListening(second));

    // A new port: the old server stops, the new one listens.
    row(PortParm(second));
    EXPECT_EQ(host().setParm("RELOAD", "", "").result, 0);
    ASSERT_TRUE(waitFor([&] { return tcpListening(second); }, 5s));
    EXPECT_FALSE(tcpListening(first));

    // Stop must not sit out the server thread's full 4000 ms wait; 1500 ms leaves room for a slow
    // machine.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(host().stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1500ms);  // the 4000 ms wait ends at once
    EXPECT_FALSE(tcpListening(second));
}

TEST_F(WebFaceHost, ReloadOfAProcessorNeverStartedDoesNotStartIt)
{
    const uint16_t port = freeTcpPort();
    row(PortParm(port));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    // RELOAD right after initialize returns 0 with no message and starts nothing, since start was
    // never called.
    HostCall reload = host().setParm("RELOAD", "", "");
    EXPECT_EQ(reload.result, 0);
    EXPECT_TRUE(reload.messages.empty());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(tcpListening(port));
    EXPECT_EQ(host().procEvent(EventJson(1)), 1);  // initialised again: a manager exists
}

TEST_F(WebFaceHost, InstructionsOtherThanTheFourAreRefusedWithMessage106)
{
    row("");
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    // An unknown instruction gives -1 and exactly one message: the quoted proc name, then the
    // instruction.
    HostCall call = host().setParm("PING", "x", "y");
    EXPECT_EQ(call.result, -1);
    ASSERT_EQ(call.messages.size(), 1u);
    EXPECT_EQ(call.messages[0], std::string("\"") + kName + "\"不支持该命令:PING");

    // A long instruction: the text is cut to what a message slot holds, never dropped.
    call = host().setParm(std::string(40, 'x') + std::string(60, 'z') + "指令指令指令指令指令指令指令", "", "");
    EXPECT_EQ(call.result, -1);
    ASSERT_EQ(call.messages.size(), 1u);
    EXPECT_LE(call.messages[0].size(), 127u);
    EXPECT_GT(call.messages[0].size(), 120u);

    // DEBUGON and debugoff are accepted in either case and, like reload, add no message.
    EXPECT_EQ(host().setParm("DEBUGON", "", "").result, 0);
    EXPECT_EQ(host().setParm("debugoff", "", "").result, 0);
    EXPECT_TRUE(host().setParm("DEBUGON", "", "").messages.empty());
    host().releaseAll();
    // Once the manager is released, EQUIPCONF still answers 0.
    EXPECT_EQ(host().setParm("EQUIPCONF", "ADD_EQUIP", "[{\"equip_no\":5}]").result, 0);  // no manager
}

TEST_F(WebFaceHost, EquipmentChangesThroughTheEntry)
{
    // Equipment 5 exists before initialize; 6 is inserted only afterwards, so ADD_EQUIP has to
    // read it from the table.
    db.truncate({"equip", "ycp", "yxp"});
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 5, '配电柜')");
    row("");
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1, 6, '水泵')");
    EXPECT_EQ(host().setParm("EQUIPCONF", "ADD_EQUIP", R"([{"equip_no":6}])").result, 0);
    // A second ADD_EQUIP of 6 fails; equipment 7 in the next line fails as well and has no equip
    // row.
    EXPECT_EQ(host().setParm("EQUIPCONF", "ADD_EQUIP", R"([{"equip_no":6}])").result, -1);  // held already
    EXPECT_EQ(host().setParm("equipconf", "add_equip", R"([{"equip_no":7}])").result, -1);
    EXPECT_EQ(host().setParm("EQUIPCONF", "RMV_EQUIP", R"([{"equip_no":5},{"equip_no":6}])").result, 0);
    // 5 was removed one line earlier, so removing it again fails.
    EXPECT_EQ(host().setParm("EQUIPCONF", "RMV_EQUIP", R"([{"equip_no":5}])").result, -1);
    EXPECT_EQ(host().setParm("EQUIPCONF", "UPDATE_EQUIP", "not json").result, -1);
    // The equip table is emptied so later tests do not see these rows.
    db.truncate({"equip"});
}

TEST_F(WebFaceHost, PortHeldAtStartThenFreed)
{
    // The holder keeps the configured port busy, so the module's first bind fails.
    Listener holder;
    row(PortParm(holder.port()));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    // Capture starts after initialize, so the console text holds only what start and its retries
    // print.
    StdoutCapture out;
    host().start();

    ASSERT_TRUE(waitFor([] { return !ProcessorCore::instance().events().empty(); }, 3s));
    std::vector<kel::test::RaisedEvent> events = ProcessorCore::instance().events();
    ASSERT_EQ(events.size(), 1u);
    // The start failure is the single event raised, sent with toSystem 1.
    EXPECT_EQ(events[0].toSystem, 1u);
    std::unique_ptr<CEventItem> e(CEventItem::fromJson(events[0].json));
    ASSERT_NE(e, nullptr) << events[0].json;
    EXPECT_EQ(e->identify, "S1_libwebface.so");
    EXPECT_EQ(e->level, 4);
    EXPECT_EQ(e->alarmscheme, 15u);
    EXPECT_EQ(e->event, std::string(kName) + ":启动失败，可能是服务端口（" + std::to_string(holder.port()) + "）配置有误");
    EXPECT_EQ(e->proc, "请与供应商联系");

    // After 5 s of retries the port is freed; the server must bind within 2.5 s, and the retries
    // that failed meanwhile raise no further event.
    std::this_thread::sleep_for(5s);
    holder.release();
    const auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return tcpListening(holder.port()); }, 3s));
    EXPECT_LE(std::chrono::steady_clock::now() - freed, 2500ms);
    EXPECT_EQ(ProcessorCore::instance().events().size(), 1u);  // later failures raise nothing

    host().stop();
    const std::string console = out.text();
    const std::string line = "启动WEB服务(" + std::to_string(holder.port()) + ")\n";
    EXPECT_NE(console.find(line), std::string::npos) << console;
    // find equal to rfind means the start line appears exactly once, though binding was tried
    // several times.
    EXPECT_EQ(console.find(line), console.rfind(line)) << console;
}

TEST_F(WebFaceHost, StopWhileRetryingEndsAtOnce)
{
    Listener holder;
    row(PortParm(holder.port()));
    ASSERT_EQ(host().initialize(1, kCode).result, 0);
    host().start();
    ASSERT_TRUE(waitFor([] { return !ProcessorCore::instance().events().empty(); }, 3s));
    const auto begin = std::chrono::steady_clock::now();
    // A stop during the retry wait must return within 1 s.
    host().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    holder.release();
    // After release no retry may bind, which shows the retry loop ended with stop.
    std::this_thread::sleep_for(2500ms);  // a retry would have taken the port by now
    EXPECT_FALSE(tcpListening(holder.port()));
}

}  // namespace
}  // namespace webface
