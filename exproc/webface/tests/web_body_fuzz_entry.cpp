// The fuzz entries of the web API's JSON body handlers (web_body_fuzz_entry.h).
#include "web_body_fuzz_entry.h"

#include <json/value.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth_mng.h"
#include "common/json_text.h"
#include "httpkit/routes.h"
#include "processor_core.h"
#include "processor_host.h"
#include "web_routes.h"
#include "web_test_support.h"

namespace webface_test {

namespace {

using kel::test::ProcessorCore;

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// op reads and writes equipment 1-10; admin may do everything.
const char* const kOpCtx = R"({"adminrole":0,"entry":"","equipsegs":[{"seg":{"attrib":3,"bgn":1,"end":10}}]})";
const char* const kAdminCtx = R"({"adminrole":3,"entry":"home.xml"})";

void SetUsers()
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setUser("op", "secret", kOpCtx);
    core.setUser("admin", "123", kAdminCtx);
}

// The plug-in initialised once for the process, its route table, and a session of each user.
class WebRig {
public:
    WebRig() : m_host(webface::test::MakeInProcessHost())
    {
        SetUsers();
        m_host->initialize(1, 7);  // -1 without a database; the session manager exists either way
        webface::handle_get(m_routes);
        webface::handle_post(m_routes);
        for (const char* user : {"op", "admin"})
            Check(!Login(user).empty());
    }

    // A session's token; "" when the login was refused.
    std::string Login(const std::string& user)
    {
        const std::string pw = user == "admin" ? "123" : "secret";
        httpkit::Response res = Call("POST", "/login", {}, R"({"usr":")" + user + R"(","pwd":")" + pw + R"("})");
        if (res.status() != 200)
            return "";
        const std::string token = webface::test::Parse(res.body())["rtusercontext"]["token"].asString();
        m_tokens[user == "admin"] = token;
        return token;
    }

    httpkit::Response Call(const std::string& method, const std::string& path, httpkit::HeaderList headers,
                           std::string body)
    {
        httpkit::Request req(method, path, path, std::move(headers), std::move(body), "127.0.0.1", 40000);
        httpkit::Response res;
        m_routes.handle(req, res);
        CheckAnswer(res);
        Trim();
        return res;
    }

    // The request as the user's session sends it (logged in again should the session be gone).
    httpkit::Response As(const std::string& user, const std::string& method, const std::string& path,
                         const uint8_t* data, size_t size)
    {
        const std::string body(reinterpret_cast<const char*>(data), size);
        httpkit::Response res = Call(method, path, {{"usr", user}, {"token", m_tokens[user == "admin"]}}, body);
        if (res.status() == 401 && !Login(user).empty())
            res = Call(method, path, {{"usr", user}, {"token", m_tokens[user == "admin"]}}, body);
        return res;
    }

    int ProcEvent(const uint8_t* data, size_t size)
    {
        return m_host->procEvent(std::string(reinterpret_cast<const char*>(data), size));
    }

private:
    static void CheckAnswer(const httpkit::Response& res)
    {
        Check(res.status() == 200 || res.status() == 400 || res.status() == 401);
        // An empty answer is how a request that asks for nothing is answered.
        if (res.header("Content-Type") == "application/json" && !res.body().empty()) {
            Json::Value v;
            Check(ParseJsonText(res.body(), v));
        }
    }

    // The recording core keeps every command, event and query it was handed: forgotten now and
    // then so that a long run stays within its memory.
    void Trim()
    {
        if (++m_calls % 512 != 0)
            return;
        ProcessorCore& core = ProcessorCore::instance();
        if (core.commands().size() + core.events().size() + core.readQueries().size() < 4096)
            return;
        core.clear();
        SetUsers();
    }

    std::unique_ptr<kel::test::ProcessorHost> m_host;
    httpkit::Routes m_routes;
    std::string m_tokens[2];  // op, admin
    unsigned m_calls = 0;
};

WebRig& Rig()
{
    static WebRig rig;
    return rig;
}

}  // namespace

int FuzzLoginBody(const uint8_t* data, size_t size)
{
    WebRig& rig = Rig();
    httpkit::Response res = rig.Call("POST", "/login", {}, std::string(reinterpret_cast<const char*>(data), size));
    if (res.status() != 200)
        return 0;
    // A session was opened: its token works, and it is closed again so the caps never fill.
    const Json::Value answer = webface::test::Parse(res.body())["rtusercontext"];
    Check(answer["token"].isString() && answer["usr"].isString());
    httpkit::Response out = rig.Call("POST", "/logout",
                                     {{"usr", answer["usr"].asString()}, {"token", answer["token"].asString()}}, "");
    Check(out.status() == 200);
    return 0;
}

int FuzzSetParmBody(const uint8_t* data, size_t size)
{
    Rig().As("op", "POST", "/setparm", data, size);
    Rig().As("admin", "POST", "/setparm", data, size);
    return 0;
}

int FuzzDataReadBody(const uint8_t* data, size_t size)
{
    Rig().As("op", "POST", "/dataread", data, size);
    return 0;
}

int FuzzEquipValueBody(const uint8_t* data, size_t size)
{
    Rig().As("op", "POST", "/equipvalue", data, size);
    return 0;
}

int FuzzEventReq(const uint8_t* data, size_t size)
{
    WebRig& rig = Rig();
    rig.ProcEvent(data, size);
    rig.As("admin", "GET", "/eventreq", data, 0);
    rig.As("op", "GET", "/eventreq", data, 0);
    return 0;
}

}  // namespace webface_test
