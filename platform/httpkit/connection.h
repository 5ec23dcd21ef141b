// One accepted connection of the HTTP kit's server (internal to the kit): reads requests with
// the server's limits and time-outs, runs the route table and writes the answers, keep-alive
// included. The listener and the workers are in server.cpp.
// Threads: every step of one connection runs on its own strand, one at a time.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "httpkit/server.h"

namespace httpkit {

// What the listener and every connection of one server share.
struct ServerShared {
    Routes routes;
    ServerOptions options;
    std::atomic<size_t> open{0};
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerShared> shared);
    ~Connection();
    void run();

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void nextRequest();
    // Feeds what is already buffered to the parser: true once the header (or, when whole, the
    // whole request) is in or on an error (in ec), false when more must be read. A request that
    // arrived in one piece is so handled without a trip through the event loop per part.
    bool parseBuffered(bool whole, boost::beast::error_code& ec);
    void readHeader();
    void onHeader(boost::beast::error_code ec);
    void readBody();
    void onRequest();
    void fail(boost::beast::error_code ec);
    void send(Response& res, unsigned version, bool keepAlive);
    void sendError(int status, const std::string& text);
    // Writes m_answer: at once when the socket takes it whole, else as write() does.
    void writeAnswer(bool last);
    // After an answer: the end of the connection, or the next request (direct: the answer was
    // written within the current call).
    void afterWrite(bool last, bool direct);
    // Writes message, which keep (when set) or the connection itself holds until it is sent.
    template <class Message>
    void write(Message& message, std::shared_ptr<void> keep, bool last);
    // Ends the sending side, then reads and drops what the client still sends for a moment,
    // so that the last answer is not lost to a reset.
    void shutdown();
    void drain();
    void close();

    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    // The answer being written and the handlers' response: kept from one request to the next
    // so that their bodies' buffers are reused instead of allocated for every answer.
    boost::beast::http::response<boost::beast::http::string_body> m_answer;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>> m_serializer;
    Response m_response;
    std::shared_ptr<ServerShared> m_shared;
    std::string m_peer;
    uint16_t m_peerPort = 0;
    std::array<char, 4096> m_sink{};
};

}  // namespace httpkit
