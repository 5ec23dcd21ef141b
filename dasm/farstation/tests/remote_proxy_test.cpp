// The command relay: bodies served through the two routes (called directly with the peer
// address a connection would give), only to the station's own address and only once; the
// announcement's outcome, expiry one body per tick with a hand-moved clock, a station gone
// meanwhile; the real server with curl, a port held by someone else and then freed, a stop
// during the bind retry. What rides on the relay is relay_services_test.cpp.
#include <gtest/gtest.h>
#include <json/json.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "httpkit/http_types.h"
#include "link_bench.h"
#include "remote_proxy.h"
#include "remote_station.h"
#include "testsupport.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CRemoteStation;
using farstation::RemoteProxy;
using farstation::StationSettings;
using farstation::UdpEndpoint;

std::shared_ptr<CRemoteStation> HeardStation(const char* address, ManualClock& clock)
{
    auto station = std::make_shared<CRemoteStation>(7, 1, StationSettings{}, clock.fn());
    station->LearnEndpoint(UdpEndpoint(boost::asio::ip::make_address(address), 40000), 5000);
    return station;
}

httpkit::Request Get(uint32_t identify, const std::string& peer = "127.0.0.1",
                     const char* filter = "all")
{
    httpkit::HeaderList h{{"identify", std::to_string(identify)}};
    if (filter != nullptr)
        h.emplace_back("filter", filter);
    return httpkit::Request("GET", "/download", "/download", h, "", peer, 1234);
}

httpkit::Request Post(const std::string& identify, const std::string& body,
                      const std::string& peer = "127.0.0.1")
{
    return httpkit::Request("POST", "/upload", "/upload", {{"identify", identify}}, body, peer, 1);
}

struct Answer {
    int status;
    std::string body;
};

class Relay : public ::testing::Test {
protected:
    Relay() : proxy(Options()), station(HeardStation("127.0.0.1", clock)) {}

    RemoteProxy::Options Options()
    {
        RemoteProxy::Options o;
        o.clock = clock.fn();
        return o;
    }
    Answer Run(void (RemoteProxy::*handler)(const httpkit::Request&, httpkit::Response&),
               const httpkit::Request& req)
    {
        httpkit::Response res;
        (proxy.*handler)(req, res);
        return {res.status(), res.body()};
    }
    Answer Fetch(const httpkit::Request& req) { return Run(&RemoteProxy::HandleGet, req); }
    Answer Send(const httpkit::Request& req) { return Run(&RemoteProxy::HandlePost, req); }

    ManualClock clock;
    RemoteProxy proxy;
    std::shared_ptr<CRemoteStation> station;
    std::vector<int> done;
};

TEST_F(Relay, ABodyIsServedOnceToItsStationsAddressOnly)
{
    int computed = 0;
    const uint32_t get = proxy.download(station, R"({"Command":"TimerSyn"})", [&] {
        ++computed;
        return std::string("answer");
    }, [&](int c) { done.push_back(c); });
    ASSERT_NE(get, 0u);

    // Requests that must leave the body queued and its answer uncomputed.
    EXPECT_EQ(Fetch(Get(get, "127.0.0.1", nullptr)).status, 204);  // no filter
    EXPECT_EQ(Fetch(Get(get, "127.0.0.1", "")).status, 204);
    EXPECT_EQ(Fetch(Get(get, "127.0.0.2")).status, 204);         // another host
    EXPECT_EQ(Fetch(Get(get, "::ffff:127.0.0.2")).status, 204);
    EXPECT_EQ(Fetch(Get(get + 1)).status, 204);                   // unknown identify
    for (const char* bad : {"12x", "-1", " 5", "99999999999", ""})
        EXPECT_EQ(Send(Post(bad, "x")).status, 404) << bad;
    EXPECT_EQ(proxy.Queued(), 1u);
    EXPECT_EQ(computed, 0);

    // Its station's own address (also as a dual-stack socket shows it), then never again.
    Answer a = Fetch(Get(get, "::ffff:127.0.0.1"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "answer");
    EXPECT_EQ(Fetch(Get(get)).status, 204);
    EXPECT_EQ(computed, 1);
    EXPECT_TRUE(done.empty());  // served, not dropped

    // An empty answer is 204; an upload body fetched with GET is gone, its POST then 404.
    uint32_t empty = proxy.download(station, "r", [] { return std::string(); }, {});
    EXPECT_EQ(Fetch(Get(empty)).status, 204);
    std::vector<std::string> posted;
    uint32_t up = proxy.upload(station, "r", [&](const std::string& d) { posted.push_back(d); }, {});
    EXPECT_EQ(Send(Post(std::to_string(up), "data", "10.0.0.9")).status, 404);
    EXPECT_EQ(Send(Post(std::to_string(up), "data")).status, 200);
    EXPECT_EQ(posted, std::vector<std::string>{"data"});
    EXPECT_EQ(Send(Post(std::to_string(up), "data")).status, 404);
    up = proxy.upload(station, "r", [&](const std::string& d) { posted.push_back(d); }, {});
    EXPECT_EQ(Fetch(Get(up)).status, 204);
    EXPECT_EQ(Send(Post(std::to_string(up), "late")).status, 404);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(proxy.Queued(), 0u);

    // Nothing is queued without a station, a request or a function.
    EXPECT_EQ(proxy.download(nullptr, "r", [] { return std::string("x"); }, {}), 0u);
    EXPECT_EQ(proxy.download(station, "", [] { return std::string("x"); }, {}), 0u);
    EXPECT_EQ(proxy.upload(station, "r", {}, {}), 0u);
    EXPECT_EQ(proxy.Queued(), 0u);
}

TEST_F(Relay, AnnouncedToTheStationAndDroppedWith408)
{
    // The announcement: equipment 0, "ServiceRequest", where and how to ask, the request.
    std::set<uint32_t> ids;
    for (int i = 0; i < 10; ++i)
        ids.insert(proxy.download(station, "req", [] { return std::string("a"); },
                                  [&](int c) { done.push_back(c); }));
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(station->SetParmQueue().Count(), 10u);
    Json::Value minor;
    Json::Reader().parse(proxy.GetServiceCmdParm(77, "POST"), minor);
    EXPECT_EQ(minor["identify"].asUInt(), 77u);
    EXPECT_EQ(minor["method"].asString(), "POST");
    EXPECT_EQ(minor["port"].asUInt(), 6660u);

    // Not acknowledged in 4 s: the queue gives the announcements up, the bodies go with 408.
    clock.Advance(4001);
    station->SetParmQueue().ExpireItems();
    EXPECT_EQ(done, std::vector<int>(10, 408));
    EXPECT_EQ(proxy.Queued(), 0u);

    // Acknowledged but never fetched: expired after 120 s, one per tick, oldest first.
    done.clear();
    uint32_t first = proxy.download(station, "req", [] { return std::string("a"); },
                                    [&](int c) { done.push_back(c + 1); });
    clock.Advance(10000);
    for (int i = 0; i < 3; ++i)
        proxy.download(station, "req", [] { return std::string("a"); },
                       [&](int c) { done.push_back(c); });
    clock.Advance(110000);  // the first is 120 s old
    EXPECT_TRUE(proxy.DropOneExpired());
    EXPECT_EQ(done, std::vector<int>{409});
    EXPECT_FALSE(proxy.DropOneExpired());
    EXPECT_EQ(Fetch(Get(first)).status, 204);
    clock.Advance(15000);
    EXPECT_TRUE(proxy.DropOneExpired());
    EXPECT_TRUE(proxy.DropOneExpired());
    EXPECT_TRUE(proxy.DropOneExpired());
    EXPECT_FALSE(proxy.DropOneExpired());
    EXPECT_EQ(done, (std::vector<int>{409, 408, 408, 408}));
}

TEST_F(Relay, AStationGoneMeanwhileLeavesNothingToServe)
{
    const uint32_t get = proxy.download(station, "r", [] { return std::string("a"); },
                                        [&](int c) { done.push_back(c); });
    const uint32_t post = proxy.upload(station, "r", [](const std::string&) { FAIL(); },
                                       [&](int c) { done.push_back(c); });
    // The station's queue gives its items up as it goes: the bodies go with 408 at once.
    station.reset();
    EXPECT_EQ(done, (std::vector<int>{408, 408}));
    EXPECT_EQ(Fetch(Get(get)).status, 204);
    EXPECT_EQ(Send(Post(std::to_string(post), "x")).status, 404);

    // A relay deleted first finishes its bodies; the station's later outcome finds nothing.
    done.clear();
    station = HeardStation("127.0.0.1", clock);
    {
        RemoteProxy relay(Options());
        relay.download(station, "r", [] { return std::string("a"); },
                       [&](int c) { done.push_back(c); });
    }
    EXPECT_EQ(done, std::vector<int>{408});
    station.reset();
    EXPECT_EQ(done, std::vector<int>{408});
}

TEST(RelayServer, TheServiceDropsOneExpiredBodyPerTick)
{
    ManualClock clock;
    auto station = HeardStation("127.0.0.1", clock);
    RemoteProxy::Options o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.tick = 50ms;
    o.clock = clock.fn();
    RemoteProxy proxy(o);
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> dropped;
    for (int i = 0; i < 10; ++i)
        proxy.download(station, "r", [] { return std::string("a"); }, [&](int code) {
            EXPECT_EQ(code, 408);
            std::lock_guard<std::mutex> lock(m);
            dropped.push_back(std::chrono::steady_clock::now());
        });
    proxy.Start();
    clock.Advance(119000);
    std::this_thread::sleep_for(200ms);  // several ticks: nothing is old enough
    EXPECT_EQ(proxy.Queued(), 10u);
    clock.Advance(6000);  // 125 s
    ASSERT_TRUE(kel::test::waitFor([&] { return proxy.Queued() == 0; }, 10s));
    proxy.Stop();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(dropped.size(), 10u);
    for (size_t i = 1; i < dropped.size(); ++i)
        EXPECT_GE(dropped[i] - dropped[i - 1], 45ms) << i;  // one per tick
}

TEST(RelayServer, ServesOverHttpAfterItsPortIsFreedAndStopsDuringTheRetry)
{
    ManualClock clock;
    auto station = HeardStation("127.0.0.1", clock);
    // Someone else holds the port.
    const uint16_t port = kel::test::freeTcpPort();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    RemoteProxy::Options o;
    o.address = "127.0.0.1";
    o.port = port;
    o.retry = 50ms;
    std::vector<std::string> failures;
    std::mutex m;
    RemoteProxy proxy(o, [&](const std::string& t) {
        std::lock_guard<std::mutex> lock(m);
        failures.push_back(t);
    });
    proxy.Start();
    ASSERT_TRUE(kel::test::waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return !failures.empty();
    }, 5s));
    std::this_thread::sleep_for(200ms);  // several retries
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(failures, std::vector<std::string>{"网络服务启动失败，可能是端口（" +
                                                     std::to_string(port) + "）配置有误"});
    }
    EXPECT_EQ(proxy.ServingPort(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    proxy.Stop();  // ends the retry at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

    proxy.Start();
    std::this_thread::sleep_for(100ms);
    close(holder);
    ASSERT_TRUE(kel::test::waitFor([&] { return proxy.ServingPort() == port; }, 5s));

    const uint32_t get = proxy.download(station, "r", [] { return std::string("时间"); }, {});
    // Written by the proxy's service thread; the answer curl sees is no ordering the test
    // can lean on, so it is read under a lock.
    std::mutex gotLock;
    std::string gotText;
    auto keep = [&](const std::string& d) {
        std::lock_guard<std::mutex> lock(gotLock);
        gotText = d;
    };
    auto got = [&] {
        std::lock_guard<std::mutex> lock(gotLock);
        return gotText;
    };
    const uint32_t up = proxy.upload(station, "r", keep, {});
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto curl = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"curl", "-s", "-o", "-", "-w", "|%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        return kel::test::runProcess(argv, 10s).out;
    };
    EXPECT_EQ(curl({"-H", "identify: " + std::to_string(get), "-H", "filter: 1",
                    base + "/download"}), "时间|200");
    // A configuration package of a few MiB is taken; one past the limit is refused and the
    // body keeps waiting for a good one.
    kel::test::TempDir dir;
    const std::string big = dir.path() + "/big", huge = dir.path() + "/huge";
    std::ofstream(big, std::ios::binary) << std::string(3 * 1024 * 1024, 'c');
    std::ofstream(huge, std::ios::binary) << std::string(9 * 1024 * 1024, 'h');
    const std::string refused = curl({"-H", "identify: " + std::to_string(up), "--data-binary",
                                      "@" + huge, base + "/upload"});
    EXPECT_EQ(refused.substr(refused.rfind('|')), "|413");
    EXPECT_EQ(proxy.Queued(), 1u);
    EXPECT_TRUE(got().empty());
    const uint32_t pkg = proxy.upload(station, "r", keep, {});
    EXPECT_EQ(curl({"-H", "identify: " + std::to_string(pkg), "--data-binary", "@" + big,
                    base + "/upload"}), "|200");
    EXPECT_EQ(got().size(), 3u * 1024 * 1024);
    EXPECT_EQ(curl({"-H", "identify: " + std::to_string(up), "--data-binary", "payload",
                    base + "/upload"}), "|200");
    EXPECT_EQ(got(), "payload");
    EXPECT_EQ(curl({"-H", "identify: " + std::to_string(up), "--data-binary", "again",
                    base + "/upload"}), "|404");
    proxy.Stop();
    EXPECT_EQ(proxy.ServingPort(), 0);
}

}  // namespace
}  // namespace farstation_test
