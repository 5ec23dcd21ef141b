// The HTTP kit's server: serve() binds a listening TCP socket and serves a route table from
// worker threads (one per hardware thread unless set) without blocking the caller; quit() and
// join() end it. HTTP/1.1 with keep-alive; every answer carries "Server: Brisko".
//
// Limits, per server (ServerOptions), so that one client cannot hold the server:
//   - body_limit: a larger body (declared or sent) is answered 413 and the connection closed;
//   - header_limit: a larger request line plus headers is answered 431 and closed;
//   - read_timeout: a request must arrive whole (first byte to last) within it, else the
//     connection is closed without an answer (slow clients);
//   - idle_timeout: a kept-alive connection with no new request within it is closed;
//   - write_timeout: an answer must be taken by the client within it;
//   - max_connections: further connections are closed at once while that many are open.
// A malformed request, an escape that does not decode or a decoded NUL in the path is answered
// 400 and closed. Percent-escapes of the path are decoded before routing, so a handler sees
// "%2e%2e" as "..". "Expect: 100-continue" is answered before the body is read.
//
// Threads: serve, quit, join and the destructor from any thread but a worker; handlers run
// on the workers, several at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "httpkit/routes.h"

namespace httpkit {

struct ServerOptions {
    std::string address = "0.0.0.0";  // all local IPv4 addresses
    uint16_t port = 0;                 // 0: a free port the system picks (see Server::port)
    unsigned workers = 0;              // 0: one per hardware thread
    size_t body_limit = 1024 * 1024;
    size_t header_limit = 16 * 1024;
    std::chrono::milliseconds read_timeout{10000};
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds write_timeout{30000};
    size_t max_connections = 256;
};

class Server {
public:
    // Binds and starts serving; null when the socket cannot be opened, bound or made to listen
    // (a port in use, an address that is not local), with the reason in *why.
    static std::shared_ptr<Server> serve(Routes routes, const ServerOptions& options,
                                         std::string* why = nullptr);
    ~Server();  // quit() and join()
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The bound port (the one picked when the options asked for 0).
    uint16_t port() const;
    // Ends the workers' event loops: no further request is read or answered; handlers running
    // now finish first. Returns at once.
    void quit();
    bool joinable() const;
    // Waits for the workers to end, then closes the listening socket (the port is free again).
    void join();
    // Connections open now.
    size_t connections() const;

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace httpkit
