// The HTTP kit's route table: routes keyed by method (GET, POST, any other name, or any method)
// and path, kept in registration order. A path is matched exactly, or, when it ends in
// "{{name...}}", by the text before that mark followed by at least one character, which the
// request then carries as param(name). The first route whose method and path accept a request
// runs; a request no route accepts gets 404 "Not found.". The table is copyable and is filled
// before serving; handle() may then run on several threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpkit/http_types.h"

namespace httpkit {

using Handler = std::function<void(Request&, Response&)>;

class Routes {
public:
    void get(const std::string& path, Handler handler) { add("GET", path, std::move(handler)); }
    void post(const std::string& path, Handler handler) { add("POST", path, std::move(handler)); }
    // Every method.
    void any(const std::string& path, Handler handler) { add("", path, std::move(handler)); }
    // method "" accepts every method; otherwise the method must match exactly.
    void add(const std::string& method, const std::string& path, Handler handler);
    size_t size() const { return m_routes.size(); }

    // Runs the matching handler on a fresh response. An HttpError becomes its status and text;
    // any other exception 500 "Internal server error." (its text printed to standard error);
    // no matching route 404 "Not found.". res is replaced by the error answer in those cases.
    void handle(Request& req, Response& res) const;

private:
    struct Route {
        std::string method;  // "" any
        std::string path;    // exact path, or the text before the capture
        std::string capture; // capture name; "" for an exact route
        Handler handler;
    };
    std::vector<Route> m_routes;
};

// Decodes every %XX escape of text into out. False (out unspecified) for a "%" not followed
// by two hex digits or an escape that decodes to a NUL byte. "+" stays "+".
bool percentDecode(std::string_view text, std::string& out);

}  // namespace httpkit
