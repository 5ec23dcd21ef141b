// The route table: registration, matching in order, and the mapping of handler errors to
// answers. Percent-decoding of request paths lives here too, so the table and the decoding
// that precedes it are tested together.
#include "httpkit/routes.h"

#include <cstdio>

namespace httpkit {

namespace {

constexpr std::string_view kCaptureOpen = "{{";
constexpr std::string_view kCaptureClose = "...}}";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// clear() drops the headers, body and file the handler had already set, so the error text is the
// whole answer.
void Answer(Response& res, int status, const std::string& text)
{
    res.clear();
    res.setStatus(status);
    res.write(text);
}

}  // namespace

void Routes::add(const std::string& method, const std::string& path, Handler handler)
{
    Route route{method, path, std::string(), std::move(handler)};
    const size_t open = path.find(kCaptureOpen);
    // A capture needs the opening mark, a name of at least one character and "...}}" at the very
    // end. "/files/{{name...}}" has its mark at 7, which gives the path "/files/" and the name
    // "name". "/x/{{...}}" is exactly 3+2+5 long, so it stays an exact route matched literally.
    if (open != std::string::npos && path.size() > open + kCaptureOpen.size() + kCaptureClose.size() &&
        path.compare(path.size() - kCaptureClose.size(), kCaptureClose.size(), kCaptureClose) == 0) {
        route.path = path.substr(0, open);
        route.capture = path.substr(open + kCaptureOpen.size(),
                                    path.size() - open - kCaptureOpen.size() - kCaptureClose.size());
    }
    m_routes.push_back(std::move(route));
}

void Routes::handle(Request& req, Response& res) const
{
    // Starts each request from a fresh response, so nothing carries over from the answer before
    // it.
    res.clear();
    for (const Route& route : m_routes) {
        // The method is compared exactly, case included.
        if (!route.method.empty() && route.method != req.method())
            continue;
        if (route.capture.empty()) {
            if (req.path() != route.path)
                continue;
        } else {
            // At least one character must follow the prefix: "/files/" alone passes over this
            // route and goes on to later ones.
            if (req.path().size() <= route.path.size() ||
                req.path().compare(0, route.path.size(), route.path) != 0)
                continue;
            // The capture is set before the handler runs; with "/files/sub/a.json", param("name")
            // is "sub/a.json".
            req.setParam(route.capture, req.path().substr(route.path.size()));
        }
        try {
            route.handler(req, res);
        } catch (const HttpError& e) {
            Answer(res, e.status(), e.what());
        } catch (const std::exception& e) {
            fprintf(stderr, "httpkit: %s %s: %s\n", req.method().c_str(), req.path().c_str(), e.what());
            Answer(res, 500, "Internal server error.");
        } catch (...) {
            fprintf(stderr, "httpkit: %s %s: unknown exception\n", req.method().c_str(), req.path().c_str());
            Answer(res, 500, "Internal server error.");
        }
        // The first route that matches ends the search, even when its handler threw.
        return;
    }
    Answer(res, 404, "Not found.");
}

bool percentDecode(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two characters must follow the "%": in "a%4" the "%" is at 1, 1+2 >= 3, and decoding
            // fails.
            if (i + 2 >= text.size())
                return false;
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // "%2e" gives 2*16+14 = 46, which is ".".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Checked after decoding, so it rejects a literal NUL as well as "%00".
        if (c == '\0')
            return false;
        out.push_back(c);
    }
    return true;
}

}  // namespace httpkit
