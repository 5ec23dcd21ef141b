// A connection of the HTTP kit: the idle wait for a request's first byte (idle_timeout), the
// request itself within read_timeout (header, "100 Continue", body), the route table, the
// answer within write_timeout, and the refusals of requests that break a limit.
#include "connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <chrono>

namespace httpkit {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kDrainTime{500};
constexpr size_t kKeptAnswerBuffer = 256 * 1024;
constexpr const char* kServerName = "Brisko";

bool IsHttpSyntaxError(const beast::error_code& ec)
{
    return &ec.category() == &http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A header a handler set that would break the answer's framing (a line break or NUL in it)
// is left out.
bool SafeHeaderText(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

template <class Message>
void FillHeaders(Message& msg, const Response& res, unsigned version, bool keepAlive)
{
    msg.version(version);
    const int status = res.status();
    msg.result(static_cast<unsigned>(status >= 200 && status <= 999 ? status : 500));
    for (const auto& [name, value] : res.headers())
        if (!name.empty() && SafeHeaderText(name) && SafeHeaderText(value))
            msg.set(name, value);
    msg.set(http::field::server, kServerName);
    msg.keep_alive(keepAlive);
}

// 204 and 304 answers carry no body.
bool NoBodyStatus(unsigned status)
{
    return status == 204 || status == 304;
}

}  // namespace

Connection::Connection(tcp::socket&& socket, std::shared_ptr<ServerShared> shared)
    : m_stream(std::move(socket)), m_shared(std::move(shared))
{
    ++m_shared->open;
    beast::error_code ec;
    const tcp::endpoint peer = m_stream.socket().remote_endpoint(ec);
    if (!ec) {
        m_peer = peer.address().to_string();
        m_peerPort = peer.port();
    }
}

Connection::~Connection()
{
    --m_shared->open;
}

void Connection::run()
{
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->nextRequest(); });
}

void Connection::nextRequest()
{
    const ServerOptions& opts = m_shared->options;
    if (m_answer.body().capacity() > kKeptAnswerBuffer)
        std::string().swap(m_answer.body());  // a rare large answer's memory is not kept
    m_parser.emplace();
    m_parser->body_limit(opts.body_limit);
    m_parser->header_limit(static_cast<std::uint32_t>(opts.header_limit));
    if (m_buffer.size() > 0) {  // the next request is already here (pipelining)
        readHeader();
        return;
    }
    // Waiting for a request's first byte counts as idle; the request itself as reading.
    m_stream.expires_after(opts.idle_timeout);
    m_stream.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (ec)
            return self->close();
        self->m_buffer.commit(n);
        self->readHeader();
    });
}

bool Connection::parseBuffered(bool whole, beast::error_code& ec)
{
    for (;;) {
        if (whole ? m_parser->is_done() : m_parser->is_header_done())
            return true;
        if (m_buffer.size() == 0)
            return false;
        const size_t n = m_parser->put(m_buffer.data(), ec);
        m_buffer.consume(n);
        if (ec == http::error::need_more) {
            ec = {};
            return false;
        }
        if (ec)
            return true;
        if (n == 0)
            return false;
    }
}

void Connection::readHeader()
{
    m_stream.expires_after(m_shared->options.read_timeout);
    beast::error_code ec;
    if (parseBuffered(false, ec))
        return onHeader(ec);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
}

void Connection::onHeader(beast::error_code ec)
{
    if (ec)
        return fail(ec);
    const auto& req = m_parser->get();
    if (!m_parser->is_done() && sameName(std::string(req[http::field::expect]), "100-continue")) {
        auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
        http::async_write(m_stream, *cont, [self = shared_from_this(), cont](beast::error_code wec, size_t) {
            if (wec)
                return self->close();
            self->readBody();
        });
        return;
    }
    readBody();
}

void Connection::readBody()
{
    beast::error_code ec;
    if (parseBuffered(true, ec))
        return ec ? fail(ec) : onRequest();
    http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec)
            return self->fail(ec);
        self->onRequest();
    });
}

void Connection::onRequest()
{
    http::request<http::string_body> req = m_parser->release();
    const bool keepAlive = req.keep_alive();
    const unsigned version = req.version();
    std::string target(req.target());
    std::string path;
    if (!percentDecode(target.substr(0, target.find('?')), path) || path.empty())
        return sendError(400, "Bad request.");
    HeaderList headers;
    for (const auto& field : req)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    Request request(std::string(req.method_string()), std::move(target), std::move(path), std::move(headers),
                    std::move(req.body()), m_peer, m_peerPort);
    m_shared->routes.handle(request, m_response);
    send(m_response, version, keepAlive);
}

void Connection::fail(beast::error_code ec)
{
    if (ec == http::error::body_limit)
        return sendError(413, "Payload too large.");
    if (ec == http::error::header_limit)
        return sendError(431, "Request header fields too large.");
    if (IsHttpSyntaxError(ec))
        return sendError(400, "Bad request.");
    close();  // time-out, end of stream, reset: nobody to answer
}

void Connection::send(Response& res, unsigned version, bool keepAlive)
{
    if (!res.file().empty()) {
        http::file_body::value_type file;
        beast::error_code ec;
        file.open(res.file().c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            auto msg = std::make_shared<http::response<http::file_body>>();
            FillHeaders(*msg, res, version, keepAlive);
            if (NoBodyStatus(msg->result_int()))
                msg->result(http::status::ok);
            msg->body() = std::move(file);
            msg->prepare_payload();
            return write(*msg, msg, !keepAlive);
        }
        Response missing;
        missing.setStatus(404);
        missing.write("File not found.");
        return send(missing, version, keepAlive);
    }
    // The last answer's buffer goes back to the response, the new body to the answer: no copy
    // and, on a kept-alive connection, no new buffer.
    std::string body = std::move(m_answer.body());
    body.clear();
    m_answer = {};
    FillHeaders(m_answer, res, version, keepAlive);
    if (!NoBodyStatus(m_answer.result_int()))
        res.swapBody(body);
    m_answer.body() = std::move(body);
    m_answer.prepare_payload();
    writeAnswer(!keepAlive);
}

void Connection::writeAnswer(bool last)
{
    // Most answers fit the socket's send buffer: written at once, the connection goes on
    // without waiting for a worker to take the write's completion. What does not fit
    // continues from where it stopped, as any write.
    m_serializer.emplace(m_answer);
    beast::error_code ec;
    m_stream.socket().non_blocking(true, ec);
    if (!ec)
        http::write(m_stream.socket(), *m_serializer, ec);
    if (!ec)
        return afterWrite(last, true);
    if (ec != net::error::would_block && ec != net::error::try_again)
        return close();
    m_stream.expires_after(m_shared->options.write_timeout);
    http::async_write(m_stream, *m_serializer, [self = shared_from_this(), last](beast::error_code wec, size_t) {
        if (wec)
            return self->close();
        self->afterWrite(last, false);
    });
}

void Connection::afterWrite(bool last, bool direct)
{
    if (last)
        return shutdown();
    // A pipelined request already read would be answered from within this call: through the
    // event loop instead, so that a long pipeline does not nest ever deeper.
    if (direct && m_buffer.size() > 0)
        return net::post(m_stream.get_executor(), [self = shared_from_this()] { self->nextRequest(); });
    nextRequest();
}

void Connection::sendError(int status, const std::string& text)
{
    Response res;
    res.setStatus(status);
    res.write(text);
    send(res, 11, false);
}

template <class Message>
void Connection::write(Message& message, std::shared_ptr<void> keep, bool last)
{
    m_stream.expires_after(m_shared->options.write_timeout);
    http::async_write(m_stream, message, [self = shared_from_this(), keep = std::move(keep), last](beast::error_code ec, size_t) {
        if (ec)
            return self->close();
        if (last)
            return self->shutdown();
        self->nextRequest();
    });
}

void Connection::shutdown()
{
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        return close();
    m_buffer.clear();
    m_stream.expires_after(kDrainTime);
    drain();
}

void Connection::drain()
{
    m_stream.async_read_some(net::buffer(m_sink), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec)
            return self->close();
        self->drain();
    });
}

void Connection::close()
{
    beast::error_code ec;
    m_stream.socket().close(ec);
}

}  // namespace httpkit
