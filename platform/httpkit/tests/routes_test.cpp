// The HTTP kit without a network: route matching and order, the answers to handler errors,
// percent-decoding, header look-up in any case, the MIME table and file answers confined to a
// root folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "httpkit/mime_types.h"
#include "httpkit/routes.h"
#include "testsupport.h"

namespace {

using httpkit::HttpError;
using httpkit::Request;
using httpkit::Response;
using httpkit::Routes;

Request Make(const std::string& method, const std::string& path, httpkit::HeaderList headers = {})
{
    return Request(method, path, path, std::move(headers), "", "127.0.0.1", 1234);
}

// Builds a fresh table with each kind of route (exact path, any method, tail capture) and each way
// a handler can end: a normal write, an empty answer, an HttpError after writing, a standard
// exception, a thrown non-exception value, and one header set twice in different case.
Routes Table()
{
    Routes r;
    r.get("/a", [](Request&, Response& res) { res.write("get a"); });
    r.post("/a", [](Request&, Response& res) { res.write("post a"); });
    r.any("/any", [](Request& req, Response& res) { res.write("any " + req.method()); });
    // The {{name...}} capture takes the whole remaining tail, slashes included, so
    // "/image/dir/sub/x.png" gives "dir/sub/x.png".
    r.get("/image/{{name...}}", [](Request& req, Response& res) { res.write("image " + req.param("name")); });
    r.get("/empty", [](Request&, Response&) {});
    // Writes before it throws, so the tests can check that the 401 answer drops "partial" and
    // carries only the error text.
    r.get("/denied", [](Request&, Response& res) {
        res.write("partial");
        throw HttpError::unauthorized("unauthorized");
    });
    r.get("/boom", [](Request&, Response&) { throw std::runtime_error("Input is not valid base64-encoded data."); });
    // Throws an int rather than a std::exception, to show that any thrown value still becomes a
    // 500.
    r.get("/int", [](Request&, Response&) { throw 42; });
    // Content-Type is set twice under different case, and the header test expects a single header
    // holding the later value.
    r.get("/status", [](Request&, Response& res) {
        res.setStatus(204);
        res.setHeader("content-type", "x/y");
        res.setHeader("Content-Type", "application/json");
    });
    return r;
}

TEST(HttpRoutes, MatchByMethodAndPathInOrder)
{
    const Routes routes = Table();
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/a", 200, "get a"},
        {"POST", "/a", 200, "post a"},
        {"PUT", "/a", 404, "Not found."},       // neither the GET nor the POST route takes it
        {"DELETE", "/any", 200, "any DELETE"},
        {"BREW", "/any", 200, "any BREW"},
        {"GET", "/a/", 404, "Not found."},      // exact paths only
        {"GET", "/A", 404, "Not found."},
        {"GET", "/image/x.png", 200, "image x.png"},
        {"GET", "/image/dir/sub/x.png", 200, "image dir/sub/x.png"},
        {"GET", "/image/", 404, "Not found."},  // a capture takes at least one character
        {"POST", "/image/x.png", 404, "Not found."},
        {"GET", "/empty", 200, ""},
        {"GET", "/denied", 401, "unauthorized"},
        {"GET", "/boom", 500, "Internal server error."},
        {"GET", "/int", 500, "Internal server error."},
        {"GET", "/nowhere", 404, "Not found."},
    };
    // Each case gets a new Request and Response against the one const table, so matching must not
    // change the table between cases.
    for (const Case& c : cases) {
        Request req = Make(c.method, c.path);
        Response res;
        routes.handle(req, res);
        EXPECT_EQ(res.status(), c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.body(), c.body) << c.method << " " << c.path;
    }
}

TEST(HttpRoutes, ErrorAnswerReplacesWhatTheHandlerWrote)
{
    Request req = Make("GET", "/denied");
    Response res;
    res.setHeader("X-Old", "1");
    // The header set on the Response before handle() is also gone afterwards, so the error answer
    // replaces every header, not only those the handler set.
    Table().handle(req, res);
    EXPECT_TRUE(res.headers().empty());
    EXPECT_EQ(res.body(), "unauthorized");
}

TEST(HttpRoutes, HeadersAreFoundInAnyCaseAndSetOnce)
{
    // "token" appears twice. Look-up ignores case and returns the first, so "abc" wins over
    // "second".
    Request req = Make("GET", "/status", {{"Token", "abc"}, {"usr", "op"}, {"token", "second"}});
    EXPECT_EQ(req.header("token"), "abc");
    EXPECT_EQ(req.header("TOKEN"), "abc");
    EXPECT_EQ(req.header("Usr"), "op");
    // A missing header reads as an empty string, so hasHeader is the way to test whether it is
    // present.
    EXPECT_EQ(req.header("password"), "");
    EXPECT_FALSE(req.hasHeader("password"));
    EXPECT_EQ(req.peerAddress(), "127.0.0.1");

    Response res;
    Table().handle(req, res);
    EXPECT_EQ(res.status(), 204);
    ASSERT_EQ(res.headers().size(), 1u);
    EXPECT_EQ(res.header("CONTENT-TYPE"), "application/json");
}

TEST(HttpRoutes, PercentDecoding)
{
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"/plain", true, "/plain"},
        {"/image/%2e%2e/%2E%2e/etc/x.png", true, "/image/../../etc/x.png"},
        {"/a%2Fb", true, "/a/b"},
        {"/%E4%B8%AD", true, "/中"},
        {"/a+b", true, "/a+b"},
        {"/bad%zz", false, ""},
        {"/short%2", false, ""},
        {"/end%", false, ""},
        {"/nul%00x", false, ""},
    };
    // out is compared only when decoding succeeds. Escaped dots still decode to "..", so keeping
    // paths inside a root is left to writeFileUnder. '+' stays as it is, and bad, cut-off or NUL
    // escapes fail.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(httpkit::percentDecode(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(HttpRoutes, MimeTable)
{
    // The type comes from the last extension in any case. A dot that appears only in a folder
    // name, as in "dir.v2/noext", gives no extension.
    EXPECT_EQ(httpkit::mimeType("/a/b.png"), "image/png");
    EXPECT_EQ(httpkit::mimeType("B.SVG"), "image/svg+xml");
    EXPECT_EQ(httpkit::mimeType("x.JPeG"), "image/jpeg");
    EXPECT_EQ(httpkit::mimeType("page.xml"), "application/xml");
    EXPECT_EQ(httpkit::mimeType("app.js"), "application/javascript");
    EXPECT_EQ(httpkit::mimeType("noext"), "application/octet-stream");
    EXPECT_EQ(httpkit::mimeType("dir.v2/noext"), "application/octet-stream");
    EXPECT_EQ(httpkit::mimeType("x.unknown"), "application/octet-stream");
}

TEST(HttpRoutes, FileAnswersStayUnderTheirRoot)
{
    kel::test::TempDir tmp;
    namespace fs = std::filesystem;
    fs::create_directories(tmp.file("root/sub"));
    std::ofstream(tmp.file("root/sub/a.png")) << "png";
    std::ofstream(tmp.file("secret.png")) << "secret";
    // link.png lies under the root but points outside it. The loop below expects it to be refused,
    // so containment is checked on the resolved target.
    fs::create_symlink(tmp.file("secret.png"), tmp.file("root/link.png"));

    Response ok;
    // "sub/../sub/a.png" still resolves inside the root, so it is served, and file() holds the
    // canonical path.
    ok.writeFileUnder(tmp.file("root"), "sub/../sub/a.png");
    EXPECT_EQ(fs::path(ok.file()), fs::canonical(tmp.file("root/sub/a.png")));
    EXPECT_EQ(ok.header("Content-Type"), "image/png");

    // Climbing out, a symlink out, an empty name, a folder, a missing file and an absolute path
    // all give the same 404 "File not found.", so the answer does not tell the cases apart.
    for (const char* name : {"../secret.png", "sub/../../secret.png", "link.png", "", "sub",
                             "missing.png", "/etc/hostname"}) {
        Response res;
        try {
            res.writeFileUnder(tmp.file("root"), name);
            ADD_FAILURE() << name << " was answered: " << res.file();
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status(), 404) << name;
            EXPECT_STREQ(e.what(), "File not found.") << name;
        }
    }
    Response missing;
    // writeFile, which takes no root, also throws HttpError for a file that does not exist.
    EXPECT_THROW(missing.writeFile(tmp.file("none.png")), HttpError);
}

}  // namespace
