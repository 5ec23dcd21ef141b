// The HTTP kit's listener and workers: one io_context run by N threads, one strand per
// connection, the connection cap applied at accept. Connections are in connection.cpp.
#include "httpkit/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <thread>
#include <vector>

#include "connection.h"

namespace httpkit {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct Server::Impl {
    // The workers value is io_context's concurrency hint. The acceptor and the retry timer share
    // one strand, so the accept handler and the retry never run at the same time.
    explicit Impl(unsigned workers)
        : ioc(static_cast<int>(workers)), acceptor(net::make_strand(ioc)), retry(acceptor.get_executor())
    {
    }

    void accept()
    {
        // Each accepted socket gets a strand of its own, so each connection's steps run one at a
        // time.
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            // Closing the acceptor aborts the pending accept. Returning here stops the accept loop
            // instead of arming it again.
            if (ec == net::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors and the like: try again shortly instead of spinning.
                retry.expires_after(std::chrono::milliseconds(50));
                retry.async_wait([this](beast::error_code wec) {
                    if (!wec)
                        accept();
                });
                return;
            }
            // Over the cap, the socket is closed without any answer. The accept is armed again in
            // both cases.
            if (shared->open.load() >= shared->options.max_connections) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(socket), shared)->run();
            }
            // Arms exactly one new accept after each accepted or refused socket.
            accept();
        });
    }

    void work()
    {
        // An exception from a handler escapes run(). Calling run() again keeps the worker serving;
        // the loop ends when run() returns normally, either after stop() or when no work is left.
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                fprintf(stderr, "httpkit: worker: %s\n", e.what());
            }
        }
    }

    net::io_context ioc;
    tcp::acceptor acceptor;
    net::steady_timer retry;
    std::shared_ptr<ServerShared> shared;
    std::vector<std::thread> threads;
    uint16_t port = 0;
};

std::shared_ptr<Server> Server::serve(Routes routes, const ServerOptions& options, std::string* why)
{
    unsigned workers = options.workers;
    // hardware_concurrency() may return 0, so at least one worker is kept.
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    auto impl = std::make_unique<Impl>(workers);
    impl->shared = std::make_shared<ServerShared>();
    impl->shared->routes = std::move(routes);
    impl->shared->options = options;

    // Each step runs only if every step before it succeeded, and the first failure's code is the
    // one reported.
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(options.address, ec);
    const tcp::endpoint endpoint(address, options.port);
    if (!ec)
        impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    // Reads the real port back, which is the one the system picked when the port asked for was 0.
    if (!ec)
        impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) {
        // Formatted as address:port: reason, with the reason the system's message.
        if (why != nullptr)
            *why = options.address + ":" + std::to_string(options.port) + ": " + ec.message();
        return nullptr;
    }
    // The first accept is queued before the threads start, so run() has work and does not return
    // at once.
    impl->accept();
    for (unsigned i = 0; i < workers; ++i)
        impl->threads.emplace_back([raw = impl.get()] { raw->work(); });
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server()
{
    quit();
    join();
}

uint16_t Server::port() const
{
    return m_impl->port;
}

void Server::quit()
{
    // Makes run() return in each worker; handlers still queued are not run.
    m_impl->ioc.stop();
}

bool Server::joinable() const
{
    for (const std::thread& t : m_impl->threads)
        if (t.joinable())
            return true;
    return false;
}

void Server::join()
{
    bool all = true;
    for (std::thread& t : m_impl->threads) {
        // The calling thread is skipped, because a thread cannot join itself.
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        // A thread left unjoined keeps all false, and the acceptor then stays open.
        all = all && !t.joinable();
    }
    // With every worker gone nothing else touches the acceptor: free the port now.
    if (all) {
        beast::error_code ignored;
        m_impl->acceptor.close(ignored);
    }
}

size_t Server::connections() const
{
    return m_impl->shared->open.load();
}

}  // namespace httpkit
