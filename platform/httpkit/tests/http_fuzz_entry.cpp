// The fuzz entry of the HTTP kit (http_fuzz_entry.h).
#include "http_fuzz_entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "httpkit/server.h"

namespace httpkit_test {

namespace {

using namespace std::chrono_literals;

// In the root's parent, beside the root: no answer may ever carry it.
constexpr const char* kOutsideMarker = "outside-the-root-7f3a";

void Check(bool promise, const char* what)
{
    if (promise)
        return;
    std::fprintf(stderr, "http fuzz entry: %s\n", what);
    std::abort();
}

// What the echoing routes send back, with every copy of the marker taken out: a marker in an
// answer can then only have come from the file outside the root, not from the request.
std::string Redacted(std::string text)
{
    const std::string marker = kOutsideMarker;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.replace(at, marker.size(), "[marker]");
    return text;
}

struct FuzzServer {
    std::filesystem::path folder;
    std::shared_ptr<httpkit::Server> server;

    FuzzServer()
    {
        folder = std::filesystem::temp_directory_path() / ("kel-httpfuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "root" / "sub");
        std::ofstream(folder / "secret.txt") << kOutsideMarker;
        std::ofstream(folder / "root" / "index.html") << "<p>index</p>";
        std::ofstream(folder / "root" / "sub" / "a.json") << "{}";
        std::filesystem::create_symlink(folder / "secret.txt", folder / "root" / "link.txt");

        httpkit::Routes routes;
        routes.get("/", [](httpkit::Request&, httpkit::Response& res) { res.write("home"); });
        routes.post("/echo", [](httpkit::Request& req, httpkit::Response& res) {
            res.setHeader("Content-Type", Redacted(req.header("content-type")));
            res.setHeader("X-Echo", Redacted(req.header("x-echo")));
            res.write(Redacted(req.body()));
        });
        const std::string root = (folder / "root").string();
        routes.get("/files/{{name...}}", [root](httpkit::Request& req, httpkit::Response& res) {
            res.writeFileUnder(root, req.param("name"));
        });
        routes.any("/fail/{{code...}}", [](httpkit::Request& req, httpkit::Response&) {
            throw httpkit::HttpError(std::atoi(req.param("code").c_str()), Redacted(req.param("code")));
        });
        httpkit::ServerOptions options;
        options.address = "127.0.0.1";
        options.workers = 2;
        options.body_limit = 8192;
        options.header_limit = 4096;
        options.read_timeout = 2s;
        options.idle_timeout = 2s;
        options.write_timeout = 2s;
        std::string why;
        server = httpkit::Server::serve(routes, options, &why);
        Check(server != nullptr, "no server");
    }
    ~FuzzServer()
    {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Sends the bytes on a fresh connection, ends the sending side and reads until the server
// closes. Nothing when the connection could not be made.
std::string Exchange(uint16_t port, const uint8_t* data, size_t size)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0, "no socket");
    // Longer than every limit of the server: a read that waits this long is a hang.
    timeval wait{8, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        // The server may answer and close before it read everything: a failed send ends it.
        for (size_t sent = 0; sent < size;) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // The fuzzer's own time-out alarm (SIGALRM every few seconds) interrupts a call on a
            // socket with a time-out, which is then never restarted.
            if (n < 0 && errno == EINTR)
                continue;
            Check(n == 0 || errno == ECONNRESET, errno == EAGAIN ? "the answer did not end within 8 s" : std::strerror(errno));
            break;
        }
    }
    close(fd);
    return answer;
}

}  // namespace

int FuzzHttpConnection(const uint8_t* data, size_t size)
{
    static FuzzServer fuzz;
    const std::string answer = Exchange(fuzz.server->port(), data, size);
    Check(answer.empty() || answer.rfind("HTTP/1.", 0) == 0, "an answer that is not HTTP");
    Check(answer.find(kOutsideMarker) == std::string::npos, "a file from outside the root");
    return 0;
}

}  // namespace httpkit_test
