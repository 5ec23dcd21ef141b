// The web plug-in in the real gateway: hubd loads libwebface.so from its exproc row through the
// core's processor host, the plug-in reads its "serviceport" and serves HTTP there (no routes
// yet: every path gets the kit's 404 with "Server: Brisko"), and Ctrl-C stops the server with
// the daemon. The port is a free one found at run time.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gateway_process.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;

TEST(WebGateway, PluginServesOnItsPortAndStopsWithTheDaemon)
{
    TestDb db;
    db.truncate({"equip", "ycp", "yxp", "exproc", "alarmproc", "sysevt"});
    const uint16_t port = kel::test::freeTcpPort();
    db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
            "VALUES (3, '网页服务', 'libwebface.so', ?, 0)",
            {"{\"serviceport\":" + std::to_string(port) + ",\"cyc\":1000}"});

    GatewayProcess gateway({}, {"libwebface.so"});
    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(kPatience)) << gateway.Console();
    const std::string line = "启动WEB服务(" + std::to_string(port) + ")";
    ASSERT_TRUE(waitFor([&] { return gateway.Console().find(line) != std::string::npos; }, kPatience))
        << gateway.Console();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/eventreq";
    kel::test::HttpAnswer a = kel::test::curl({url});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.headers["server"], "Brisko");

    const int status = gateway.Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(kel::test::tcpListening(port));
}

}  // namespace
