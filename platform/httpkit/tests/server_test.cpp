// The HTTP kit's server on 127.0.0.1 with curl and raw sockets as clients: routes, headers,
// bodies, peer address, keep-alive, file answers, decoding before routing, the limits (body,
// headers, slow and idle clients, connection cap), malformed requests, a port held by another
// socket, quit and join. Every server takes a port the system picks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "httpkit/server.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;
using httpkit::Request;
using httpkit::Response;
using httpkit::Routes;
using httpkit::Server;
using httpkit::ServerOptions;
using kel::test::curl;
using kel::test::HttpAnswer;
using kel::test::runProcess;
using kel::test::waitFor;

// Builds a loopback URL at the server's actual port, which Serve leaves to the system to pick.
std::string Url(const Server& s, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

// A raw TCP client for what curl will not send.
class Raw {
public:
    // Connects at once. A failed connect is recorded for connected() instead of being thrown, so a
    // test can also expect failure, as the port test does after join.
    explicit Raw(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Destroying a Raw is how a test ends its connection. ConnectionCap relies on this to free a
    // slot.
    ~Raw() { close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. The
    // result is true only when one call took the whole text.
    bool send(const std::string& text) { return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
    // Reads until the peer closes or the time passes; closed() tells which.
    std::string read(std::chrono::milliseconds patience)
    {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now()).count());
            // Waits at most the time left, but never less than 1 ms, so a remainder that rounds to
            // 0 does not spin. A timeout or error loops back to the deadline check.
            if (poll(&p, 1, std::max(left, 1)) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            // recv returning 0 (an orderly close) or an error both count as closed, and reading
            // stops at once.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_connected = false;
    // Set only by read and never cleared, so closed() stays true once the peer has gone.
    bool m_closed = false;
};

// root is captured by value for the /image route, so tests that give no folder get an empty root.
Routes TestRoutes(const std::string& root = "")
{
    Routes r;
    r.get("/hello", [](Request& req, Response& res) {
        res.setHeader("Content-Type", "text/plain");
        res.write("hello " + req.header("X-Name") + " from " + req.peerAddress());
    });
    r.post("/echo", [](Request& req, Response& res) { res.write(req.method() + ":" + req.body()); });
    r.any("/port", [](Request& req, Response& res) { res.write(std::to_string(req.peerPort())); });
    r.get("/path/{{rest...}}", [](Request& req, Response& res) { res.write(req.path() + "|" + req.param("rest")); });
    r.get("/image/{{name...}}", [root](Request& req, Response& res) { res.writeFileUnder(root, req.param("name")); });
    r.get("/boom", [](Request&, Response&) { throw std::runtime_error("Input is not valid base64-encoded data."); });
    // Takes its status from X-Status, so tests can try values HTTP cannot send (42, 1000) and a
    // 204 that must carry no body. The CRLF inside X-Split checks that such a header is dropped
    // instead of being split into an injected Set-Cookie.
    r.get("/odd", [](Request& req, Response& res) {
        res.setStatus(std::stoi(req.header("X-Status")));
        res.setHeader("X-Split", "a\r\nSet-Cookie: injected");
        res.setHeader("X-Fine", "yes");
        res.write("body");
    });
    return r;
}

// Forces loopback and port 0 whatever the options say, so each server gets a free port. On failure
// the reason from serve() is reported and null is returned, which callers stop on with
// ASSERT_TRUE.
std::shared_ptr<Server> Serve(Routes routes, ServerOptions opts = {})
{
    opts.address = "127.0.0.1";
    opts.port = 0;
    std::string why;
    auto server = Server::serve(std::move(routes), opts, &why);
    EXPECT_NE(server, nullptr) << why;
    return server;
}

TEST(HttpServer, RoutesHeadersBodiesAndPeer)
{
    auto s = Serve(TestRoutes());
    ASSERT_TRUE(s);

    // curl sends "x-name" in lower case while the handler asks for "X-Name", so this also checks
    // look-up in any case.
    HttpAnswer a = curl({"-H", "x-name: kel", Url(*s, "/hello")});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello kel from 127.0.0.1");
    EXPECT_EQ(a.headers["server"], "Brisko");
    EXPECT_EQ(a.headers["content-type"], "text/plain");

    a = curl({"--data-binary", "a=1&b=中", Url(*s, "/echo")});
    EXPECT_EQ(a.body, "POST:a=1&b=中");
    // /echo has only a POST route, so PUT falls through to 404, and even that answer carries the
    // server header.
    a = curl({"-X", "PUT", "--data-binary", "x", Url(*s, "/echo")});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.headers["server"], "Brisko");
    a = curl({Url(*s, "/boom")});
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "Internal server error.");
    a = curl({"-X", "DELETE", Url(*s, "/port")});
    EXPECT_EQ(a.status, 200);

    // What a handler sets that HTTP cannot carry.
    a = curl({"-H", "X-Status: 204", Url(*s, "/odd")});
    // The handler wrote "body", but a 204 answer is sent without one.
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.headers["x-fine"], "yes");
    EXPECT_EQ(a.headers.count("x-split"), 0u);
    EXPECT_EQ(a.headers.count("set-cookie"), 0u);
    // Codes outside the valid range turn into a 500 instead of being sent.
    EXPECT_EQ(curl({"-H", "X-Status: 42", Url(*s, "/odd")}).status, 500);
    EXPECT_EQ(curl({"-H", "X-Status: 1000", Url(*s, "/odd")}).status, 500);
    EXPECT_EQ(curl({"-H", "X-Status: 418", Url(*s, "/odd")}).body, "body");

    // Keep-alive: two requests of one curl run share one connection (one peer port).
    kel::test::ProcessResult two = runProcess({"curl", "-sS", Url(*s, "/port"), "-w", "\\n", Url(*s, "/port")}, 30s);
    // curl's -w writes a newline after each transfer, so each line holds one /port answer, the
    // client's port. Equal lines mean the two requests shared one connection.
    std::istringstream lines(two.out);
    std::string p1, p2;
    std::getline(lines, p1);
    std::getline(lines, p2);
    EXPECT_FALSE(p1.empty());
    EXPECT_EQ(p1, p2) << two.out;
}

TEST(HttpServer, FileAnswersAndDecodingBeforeRouting)
{
    kel::test::TempDir tmp;
    std::filesystem::create_directories(tmp.file("root"));
    std::ofstream(tmp.file("root/Pic.SVG")) << "<svg/>";
    std::ofstream(tmp.file("secret.png")) << "secret";
    auto s = Serve(TestRoutes(tmp.file("root")));
    ASSERT_TRUE(s);

    HttpAnswer a = curl({Url(*s, "/image/Pic.SVG")});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["content-type"], "image/svg+xml");
    EXPECT_EQ(a.headers["server"], "Brisko");
    EXPECT_EQ(a.body, "<svg/>");

    a = curl({Url(*s, "/image/none.png")});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "File not found.");

    // The handler sees the decoded path, so its containment check sees the "..".
    a = curl({"--path-as-is", Url(*s, "/path/%2e%2e/x%20y")});
    // "%2e%2e" and "%20" are decoded before routing. path() shows "/path/../x y" without resolving
    // it, and the tail capture receives "../x y".
    EXPECT_EQ(a.body, "/path/../x y|../x y");
    // Escaped dots, an escaped slash and literal dots all reach writeFileUnder as "../secret.png"
    // and are refused there with its 404, not by the router.
    for (const char* path : {"/image/%2e%2e/secret.png", "/image/%2E%2E%2Fsecret.png", "/image/../secret.png"}) {
        a = curl({"--path-as-is", Url(*s, path)});
        EXPECT_EQ(a.status, 404) << path;
        EXPECT_EQ(a.body, "File not found.") << path;
    }
    // A bad escape and an escaped NUL are refused with 400 before any handler runs.
    a = curl({"--path-as-is", Url(*s, "/path/%zz")});
    EXPECT_EQ(a.status, 400);
    a = curl({"--path-as-is", Url(*s, "/path/a%00b")});
    EXPECT_EQ(a.status, 400);
}

// One kept-alive connection: requests that arrive together are answered in order, a request
// cut anywhere is waited for, and each answer has its own body whatever the one before held
// (the connection reuses its answer buffers).
TEST(HttpServer, PipelinedSplitAndSuccessiveAnswersOnOneConnection)
{
    Routes routes = TestRoutes();
    routes.get("/size", [](Request& req, Response& res) { res.write(std::string(std::stoul(req.header("X-Size")), 's')); });
    auto s = Serve(std::move(routes));
    ASSERT_TRUE(s);
    Raw raw(s->port());
    ASSERT_TRUE(raw.connected());
    // Reads until the answers with these bodies are in (or 5 s have passed), then checks them.
    auto expect = [&](const std::vector<std::string>& bodies) {
        std::string out;
        // Checks that the answers arrived in order and in full. Each body's Content-Length line
        // must appear after the end of the previous answer, followed by all its bytes. This relies
        // on Content-Length being the last header the server writes.
        auto whole = [&] {
            size_t from = 0;
            for (const std::string& body : bodies) {
                const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
                const size_t at = out.find(head, from);
                if (at == std::string::npos || out.size() < at + head.size() + body.size())
                    return false;
                from = at + head.size() + body.size();
            }
            return true;
        };
        // Up to 250 reads of 20 ms, about 5 s in all, stopping early once every answer is in or
        // the server has closed.
        for (int i = 0; i < 250 && !whole() && !raw.closed(); ++i)
            out += raw.read(20ms);
        // One more short read, so any bytes after the expected answers reach the final check.
        out += raw.read(20ms);  // nothing more may follow
        for (const std::string& body : bodies) {
            const std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            const size_t at = out.find(head);
            // Each pass erases up to the end of the answer it just checked, so this tests that
            // every answer in turn starts with a 200 status line.
            ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out.substr(0, 200);
            ASSERT_NE(at, std::string::npos) << body.size() << ": " << out.substr(0, 200);
            EXPECT_EQ(out.substr(at + head.size(), body.size()), body);
            out.erase(0, at + head.size() + body.size());
        }
        // Anything left over is an extra answer or stray bytes from an earlier one.
        EXPECT_EQ(out, "");
    };
    auto get = [](size_t n) { return "GET /size HTTP/1.1\r\nHost: x\r\nX-Size: " + std::to_string(n) + "\r\n\r\n"; };

    // Three requests, two with bodies, in one write.
    raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + get(20000) +
             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
    // The 20000-byte answer sits between the two echoes, so a mix-up in pipelined order or body
    // length would show here.
    expect({"POST:hello", std::string(20000, 's'), "POST:ab"});
    // Cut in the header, then in the body.
    const std::string split = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabcdef";
    // The request is 57 bytes. Cut 10 falls in the request line, cut 40 in the Content-Length
    // header and cut 54 three bytes into the body. The 50 ms pause lets the server see the first
    // part alone.
    for (size_t cut : {10u, 40u, static_cast<unsigned>(split.size() - 3)}) {
        raw.send(split.substr(0, cut));
        std::this_thread::sleep_for(50ms);
        raw.send(split.substr(cut));
        expect({"POST:abcdef"});
    }
    // Falling sizes: nothing of the longer answer before shows in the shorter one.
    for (size_t n : {300000u, 16000u, 100u, 0u, 5u}) {
        // Sizes run from 300000 down to 0 and then 5. A reused buffer that kept old bytes would
        // leave them after the shorter body, and the empty-remainder check would fail.
        raw.send(get(n));
        expect({std::string(n, 's')});
    }
    EXPECT_FALSE(raw.closed());
}

TEST(HttpServer, BodyAndHeaderLimits)
{
    ServerOptions opts;
    // With a 4 MiB limit, the 3 MiB body passes, while the 100 MiB body and the five 1 MiB chunks
    // do not.
    opts.body_limit = 4 * 1024 * 1024;
    auto s = Serve(TestRoutes(), opts);
    ASSERT_TRUE(s);
    kel::test::TempDir tmp;

    // A body within the limit, sent after "100 Continue".
    std::string three(3 * 1024 * 1024, 'x');
    std::ofstream(tmp.file("three")) << three;
    HttpAnswer a = curl({"-H", "Expect: 100-continue", "--data-binary", "@" + tmp.file("three"), Url(*s, "/echo")});
    EXPECT_EQ(a.status, 200);
    // /echo answers "POST:" plus the body, hence 5 bytes more.
    EXPECT_EQ(a.body.size(), three.size() + 5);

    // 100 MB: refused from its declared length, without reading it.
    std::ofstream(tmp.file("big")).close();
    // Makes a zero-filled 100 MiB file without the test writing its bytes.
    std::filesystem::resize_file(tmp.file("big"), 100u * 1024 * 1024);
    a = curl({"--data-binary", "@" + tmp.file("big"), Url(*s, "/echo")});
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.headers["server"], "Brisko");
    {
        Raw raw(s->port());
        // Declares 100 MiB but sends only 64 KiB. The 413 and the close must therefore come from
        // the declared length, before the rest could arrive.
        raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n" + std::string(65536, 'y'));
        const std::string out = raw.read(3s);
        EXPECT_EQ(out.rfind("HTTP/1.1 413", 0), 0u) << out;
        EXPECT_TRUE(raw.closed());
    }
    // A chunked body over the limit is cut where it passes it.
    {
        Raw raw(s->port());
        std::string chunk(1024 * 1024, 'z');
        raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Each chunk is 0x100000 bytes, which is 1 MiB. Four chunks exactly reach the 4 MiB limit,
        // so the limit is passed inside the fifth.
        for (int i = 0; i < 5; ++i)
            raw.send("100000\r\n" + chunk + "\r\n");
        const std::string out = raw.read(3s);
        EXPECT_EQ(out.rfind("HTTP/1.1 413", 0), 0u) << out.substr(0, 100);
    }

    // Header floods: many headers, or one huge one.
    std::ofstream flood(tmp.file("headers"));
    // 2000 header lines of about 30 bytes each, some 60 KB in all, none of them large by itself.
    for (int i = 0; i < 2000; ++i)
        flood << "X-Fill-" << i << ": " << std::string(20, 'h') << "\n";
    flood.close();
    // "-H @file" makes curl read one header per line from the file.
    a = curl({"-H", "@" + tmp.file("headers"), Url(*s, "/hello")});
    EXPECT_EQ(a.status, 431);
    {
        Raw raw(s->port());
        // A single 100000-byte header line must also be refused with 431.
        raw.send("GET /hello HTTP/1.1\r\nX-Huge: " + std::string(100000, 'h') + "\r\n\r\n");
        const std::string out = raw.read(3s);
        EXPECT_EQ(out.rfind("HTTP/1.1 431", 0), 0u) << out.substr(0, 100);
    }
    EXPECT_EQ(curl({Url(*s, "/hello")}).status, 200);  // still serving
}

TEST(HttpServer, MalformedRequestsGet400AndOthersAreServed)
{
    auto s = Serve(TestRoutes());
    ASSERT_TRUE(s);
    // Each request is wrong in one way: the request line, the version, a header without a colon, a
    // non-numeric length, a non-hex chunk size, a bad escape, an escaped NUL.
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /hello HTTP/9.9\r\n\r\n",
        "GET /hello HTTP/1.1\r\nNo colon here\r\n\r\n",
        "POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET /hel%zzlo HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const char* text : requests) {
        Raw raw(s->port());
        ASSERT_TRUE(raw.connected());
        raw.send(text);
        const std::string out = raw.read(3s);
        EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << text << " -> " << out;
        EXPECT_NE(out.find("Server: Brisko"), std::string::npos) << out;
        // After a 400 the server closes the connection instead of waiting for more requests.
        EXPECT_TRUE(raw.closed()) << text;
    }
    EXPECT_EQ(curl({Url(*s, "/hello")}).status, 200);
}

TEST(HttpServer, SlowAndIdleClientsAreCutWhileAnotherIsServed)
{
    ServerOptions opts;
    opts.workers = 1;  // the slow clients must not hold the only worker
    // slow sends a byte every 50 ms, so only a limit on the whole request, not on each read, can
    // cut it. idle never sends. kept goes idle after its answer.
    opts.read_timeout = 400ms;
    opts.idle_timeout = 400ms;
    auto s = Serve(TestRoutes(), opts);
    ASSERT_TRUE(s);

    Raw idle(s->port());
    Raw slow(s->port());
    Raw kept(s->port());
    ASSERT_TRUE(idle.connected() && slow.connected() && kept.connected());
    kept.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    std::atomic<bool> stop{false};
    // Sends a header byte every 50 ms: each read is quick, the request never ends.
    std::thread trickle([&] {
        slow.send("GET /hello HTTP/1.1\r\n");
        while (!stop && slow.send("X"))
            std::this_thread::sleep_for(50ms);
    });
    const auto begin = std::chrono::steady_clock::now();
    // With a single worker, this request is served while the three other connections are open, so
    // open connections do not hold the worker.
    EXPECT_EQ(curl({Url(*s, "/hello")}).status, 200);

    const std::string keptOut = kept.read(5s);  // its answer, then closed when idle
    EXPECT_EQ(keptOut.rfind("HTTP/1.1 200", 0), 0u) << keptOut;
    EXPECT_TRUE(kept.closed());
    slow.read(5s);
    EXPECT_TRUE(slow.closed());
    idle.read(5s);
    EXPECT_TRUE(idle.closed());
    // Checked against 350 ms, below the 400 ms limits, so that no connection was cut early.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 350ms);
    // Stops the trickle and joins it before slow goes out of scope, since the thread uses it.
    stop = true;
    trickle.join();
    EXPECT_EQ(curl({Url(*s, "/hello")}).status, 200);
}

TEST(HttpServer, ConnectionCap)
{
    ServerOptions opts;
    opts.max_connections = 2;
    auto s = Serve(TestRoutes(), opts);
    ASSERT_TRUE(s);
    // Kept on the heap so that reset() can close this connection in the middle of the test.
    auto first = std::make_unique<Raw>(s->port());
    Raw second(s->port());
    // Waits until the server counts both connections, so third is the one over the cap.
    ASSERT_TRUE(waitFor([&] { return s->connections() == 2; }, 5s));
    Raw third(s->port());
    // The kernel accepts third, but the server closes it, which read records as closed.
    third.read(3s);
    EXPECT_TRUE(third.closed());
    first.reset();
    // Closing first frees a slot, and the next curl is served.
    ASSERT_TRUE(waitFor([&] { return s->connections() < 2; }, 5s));
    EXPECT_EQ(curl({Url(*s, "/hello")}).status, 200);
}

TEST(HttpServer, WorkersServeConcurrently)
{
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    Routes r;
    // Each request waits until both are inside. If the two ran one after the other, the first
    // would wait the full 5 s and answer "alone".
    r.get("/meet", [&](Request&, Response& res) {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        // Both requests must be inside at once, on two workers.
        res.write(cv.wait_for(lock, 5s, [&] { return inside >= 2; }) ? "met" : "alone");
    });
    ServerOptions opts;
    opts.workers = 2;
    auto s = Serve(std::move(r), opts);
    ASSERT_TRUE(s);
    HttpAnswer a1, a2;
    // One curl on a thread and one on the test thread, so both requests are in flight at once.
    std::thread t([&] { a1 = curl({Url(*s, "/meet")}); });
    a2 = curl({Url(*s, "/meet")});
    t.join();
    EXPECT_EQ(a1.body, "met");
    EXPECT_EQ(a2.body, "met");
}

TEST(HttpServer, PortHeldByAnotherSocketThenFreed)
{
    // Binds a system-picked port on all addresses and listens on it, so the server cannot take
    // that port.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    ServerOptions opts;
    // Reuses the held port. opts keeps its default address here, unlike in Serve.
    opts.port = ntohs(a.sin_port);

    std::string why;
    // serve() fails while the port is held, and its reason names the port.
    EXPECT_EQ(Server::serve(TestRoutes(), opts, &why), nullptr);
    EXPECT_NE(why.find(std::to_string(opts.port)), std::string::npos) << why;
    close(holder);
    // Once the holder is closed, the same port can be taken at once.
    auto s = Server::serve(TestRoutes(), opts, &why);
    ASSERT_NE(s, nullptr) << why;
    EXPECT_EQ(s->port(), opts.port);
    EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(opts.port) + "/hello"}).status, 200);

    // Quit and join end the workers and free the port.
    s->quit();
    EXPECT_TRUE(s->joinable());
    s->join();
    EXPECT_FALSE(s->joinable());
    Raw after(opts.port);
    // After join, a connect to the port fails, so the listening socket is gone.
    EXPECT_FALSE(after.connected());
}

}  // namespace
