// The HTTP kit's request and response as route handlers see them, and the error object a
// handler raises. A handler never touches a socket: the connection (connection.cpp) builds the
// Request, runs the route table (routes.h) and writes the Response, so handlers and the route
// table are tested without a network. No Beast header here.
// Threads: one Request and one Response belong to the one worker thread that runs the handler.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class Request {
public:
    Request() = default;
    // path: the target's path, percent-escapes already decoded, without the query.
    Request(std::string method, std::string target, std::string path, HeaderList headers,
            std::string body, std::string peerAddress = {}, uint16_t peerPort = 0);

    // The method as the client sent it ("GET", "POST", ...).
    const std::string& method() const { return m_method; }
    // The request target as sent (escapes and query included).
    const std::string& target() const { return m_target; }
    // The decoded path the route table matched.
    const std::string& path() const { return m_path; }
    // The first header of that name, compared without regard to ASCII case; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    const HeaderList& headers() const { return m_headers; }
    // The whole body (bounded by the server's body limit).
    const std::string& body() const { return m_body; }
    // The connection's peer: its IP address as text and its port.
    const std::string& peerAddress() const { return m_peerAddress; }
    uint16_t peerPort() const { return m_peerPort; }
    // The part of the path a "{{name...}}" route captured; "" for another name.
    std::string param(std::string_view name) const;
    void setParam(std::string name, std::string value);

private:
    std::string m_method;
    std::string m_target;
    std::string m_path;
    HeaderList m_headers;
    std::string m_body;
    std::string m_peerAddress;
    uint16_t m_peerPort = 0;
    std::pair<std::string, std::string> m_param;
};

class Response {
public:
    // Status 200, no header of its own, empty body: what a handler that writes nothing answers.
    int status() const { return m_status; }
    // A status outside 200-999 is answered 500; 204 and 304 are sent without the body.
    void setStatus(int status) { m_status = status; }
    // Replaces a header of the same name (any case) or adds it. "Server" and the length are
    // the kit's; a name or value with a line break or NUL is left out of the answer.
    void setHeader(const std::string& name, const std::string& value);
    std::string header(std::string_view name) const;
    const HeaderList& headers() const { return m_headers; }
    // Appends to the body.
    void write(std::string_view text) { m_body.append(text); }
    const std::string& body() const { return m_body; }
    // Exchanges the body with other (the connection hands the answer to the socket this way
    // and gives back the buffer of the last answer, so that a kept-alive connection reuses it).
    void swapBody(std::string& other) { m_body.swap(other); }
    // Back to a new Response (status 200, no header, empty body, no file); the body keeps its
    // capacity.
    void clear();

    // File answers: the file's bytes with the content type of its extension (mime_types.h).
    // A path that names no regular file raises HttpError 404 "File not found.".
    void writeFile(const std::string& path);
    // The same for name taken as a path under root: a name that is empty or absolute, or that
    // leads outside root once ".." and symbolic links are resolved, raises the same 404.
    void writeFileUnder(const std::string& root, const std::string& name);
    // The file a file answer sends ("" for a body answer).
    const std::string& file() const { return m_file; }

private:
    int m_status = 200;
    HeaderList m_headers;
    std::string m_body;
    std::string m_file;
};

// Raised by a handler: the kit answers with the status and the text as the whole body.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& text) : std::runtime_error(text), m_status(status) {}
    int status() const { return m_status; }

    static HttpError bad_request(const std::string& text) { return {400, text}; }
    static HttpError unauthorized(const std::string& text) { return {401, text}; }
    static HttpError not_found(const std::string& text) { return {404, text}; }
    static HttpError internal_server_error(const std::string& text) { return {500, text}; }

private:
    int m_status;
};

// The path of name taken under root, with ".." and symbolic links resolved: false when name is
// empty or absolute, root does not exist, or the result would lie outside root (or be root).
bool resolveUnder(const std::string& root, const std::string& name, std::string& out);

// ASCII case-insensitive equality of header names.
bool sameName(std::string_view a, std::string_view b);

}  // namespace httpkit
