// The command relay (remote_proxy.h): the body queue, the announcements, the two routes and
// the service thread with its bind retry and expiry.
#include "remote_proxy.h"

#include <json/json.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/time_text.h"
#include "farstation_app.h"
#include "httpkit/http_types.h"
#include "httpkit/routes.h"
#include "httpkit/server.h"
#include "remote_station.h"

namespace farstation {
namespace {

// Fills all four bytes from getrandom, which may return fewer bytes than asked. An interrupted
// call is repeated and any other error throws; AddCmdBody passes the exception on with the queue
// lock released by its guard.
uint32_t RandomU32()
{
    uint32_t v = 0;
    size_t got = 0;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    while (got < sizeof v) {
        const ssize_t n = getrandom(p + got, sizeof v - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<size_t>(n);
    }
    return v;
}

// A decimal u32 and nothing else.
bool ParseIdentify(const std::string& text, uint32_t& out)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    // from_chars accepts no sign or spaces and reports a value above 4294967295 as out of range.
    // The end check rejects trailing text, so "42x" fails.
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// The address a station is heard from, as the kit prints a peer's ("" when never heard).
std::string HeardFrom(const CRemoteStation& station)
{
    UdpEndpoint endpoint;
    uint16_t localPort = 0;
    if (!station.GetReplyEndpoint(endpoint, localPort))
        return {};
    boost::asio::ip::address a = endpoint.address();
    // An IPv4-mapped address is reduced to dotted form, so it compares equal with PeerAddress's
    // result for the same host.
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = a.to_v6().to_v4();
    return a.to_string();
}

std::string PeerAddress(const std::string& peer)
{
    // An IPv4 client of a dual-stack socket shows as ::ffff:a.b.c.d.
    static const std::string kMapped = "::ffff:";
    if (peer.compare(0, kMapped.size(), kMapped) == 0 && peer.find('.') != std::string::npos)
        return peer.substr(kMapped.size());
    return peer;
}

}  // namespace

RemoteProxy::RemoteProxy(Options options, BindFailFn bindFail)
    : m_options(std::move(options)), m_bindFail(std::move(bindFail))
{
}

RemoteProxy::~RemoteProxy()
{
    // Stop joins the service thread, which quits the server, so no route handler can take a body
    // while the rest are finished. Their done functions then run with 408 outside the queue lock.
    Stop();
    std::vector<CmdBody> left;
    {
        std::lock_guard<std::mutex> lock(m_q->lock);
        left.swap(m_q->bodies);
    }
    for (CmdBody& b : left) {
        if (b.done)
            b.done(kDropped);
    }
}

// ---- queue ----

uint32_t RemoteProxy::AddCmdBody(const std::shared_ptr<CRemoteStation>& station,
                                 const std::string& request, BodyFn body, UploadFn upload,
                                 DoneFn done)
{
    CmdBody b;
    b.station = station;
    b.request = request;
    b.body = std::move(body);
    b.upload = std::move(upload);
    b.done = std::move(done);
    // DropOneExpired measures the expiry from this creation time on the configured clock.
    b.created = ReadClock(m_options.clock);
    std::lock_guard<std::mutex> lock(m_q->lock);
    // Drawn under the lock, so no two queued bodies share one.
    do {
        // Zero is redrawn because download and upload return 0 to mean nothing was queued.
        b.identify = RandomU32();
    } while (b.identify == 0 ||
             std::any_of(m_q->bodies.begin(), m_q->bodies.end(),
                         [&](const CmdBody& q) { return q.identify == b.identify; }));
    m_q->bodies.push_back(std::move(b));
    // The identify is read back from the queued element, since b has been moved from.
    return m_q->bodies.back().identify;
}

std::string RemoteProxy::GetServiceCmdParm(uint32_t identify, const std::string& method) const
{
    Json::Value v;
    v["identify"] = identify;
    v["method"] = method;
    // The port actually served (a configured 0 takes a free one).
    const uint16_t serving = m_servingPort.load();
    // Until the server is bound, this falls back to the configured port.
    v["port"] = serving != 0 ? serving : m_options.port;
    return WriteCompactJson(v);
}

void RemoteProxy::Announce(const std::shared_ptr<CRemoteStation>& station, uint32_t identify,
                           const char* method, const std::string& request)
{
    // An acknowledged announcement leaves the body waiting for the station's request.
    std::weak_ptr<Queue> queue = m_q;
    // The body is queued before it is announced, so a station that answers at once finds it. When
    // the station's queue reports the announcement unacknowledged, the body is finished with 408.
    // The weak pointer makes a late outcome after the relay is gone do nothing.
    station->AddSetParm(0, GetServiceCmd(), GetServiceCmdParm(identify, method), request,
                        [queue, identify](bool acked) {
                            std::shared_ptr<Queue> q = queue.lock();
                            if (!acked && q)
                                Finish(*q, identify);
                        });
}

uint32_t RemoteProxy::download(const std::shared_ptr<CRemoteStation>& station,
                               const std::string& request, BodyFn body, DoneFn done)
{
    // Returns 0 and queues nothing without a station, a request or a body function.
    if (!station || request.empty() || !body)
        return 0;
    const uint32_t id = AddCmdBody(station, request, std::move(body), {}, std::move(done));
    Announce(station, id, "GET", request);
    return id;
}

uint32_t RemoteProxy::upload(const std::shared_ptr<CRemoteStation>& station,
                             const std::string& request, UploadFn upload, DoneFn done)
{
    if (!station || request.empty() || !upload)
        return 0;
    const uint32_t id = AddCmdBody(station, request, {}, std::move(upload), std::move(done));
    Announce(station, id, "POST", request);
    return id;
}

void RemoteProxy::Finish(Queue& q, uint32_t identify)
{
    DoneFn done;
    {
        // done is moved out under the lock and called after it. A body already served, expired or
        // dropped is not found, and nothing is called.
        std::lock_guard<std::mutex> lock(q.lock);
        auto it = std::find_if(q.bodies.begin(), q.bodies.end(),
                               [identify](const CmdBody& b) { return b.identify == identify; });
        if (it == q.bodies.end())
            return;
        done = std::move(it->done);
        q.bodies.erase(it);
    }
    if (done)
        done(kDropped);
}

size_t RemoteProxy::Queued() const
{
    std::lock_guard<std::mutex> lock(m_q->lock);
    return m_q->bodies.size();
}

std::vector<uint32_t> RemoteProxy::Identifies() const
{
    std::vector<uint32_t> ids;
    std::lock_guard<std::mutex> lock(m_q->lock);
    for (const CmdBody& b : m_q->bodies)
        ids.push_back(b.identify);
    return ids;
}

bool RemoteProxy::DropOneExpired()
{
    const SteadyTime now = ReadClock(m_options.clock);
    CmdBody dropped;
    {
        std::lock_guard<std::mutex> lock(m_q->lock);
        // Bodies are appended, so the first match is the oldest expired one. The age is truncated
        // to whole seconds: with the 120 s default, a body aged 119.9 s stays and one aged 120 s
        // is dropped at the next tick.
        auto it = std::find_if(m_q->bodies.begin(), m_q->bodies.end(), [&](const CmdBody& b) {
            return std::chrono::duration_cast<std::chrono::seconds>(now - b.created) >=
                   m_options.expiry;
        });
        if (it == m_q->bodies.end())
            return false;
        dropped = std::move(*it);
        m_q->bodies.erase(it);
    }
    if (dropped.done)
        dropped.done(kDropped);
    return true;
}

// ---- routes ----

RemoteProxy::Take RemoteProxy::TakeBody(const std::string& identifyText, const std::string& peer,
                                        CmdBody& out, CmdBody& gone)
{
    uint32_t identify = 0;
    // An identify that does not parse is treated like one not queued.
    if (!ParseIdentify(identifyText, identify))
        return Take::kUnknown;
    std::lock_guard<std::mutex> lock(m_q->lock);
    auto it = std::find_if(m_q->bodies.begin(), m_q->bodies.end(),
                           [identify](const CmdBody& b) { return b.identify == identify; });
    if (it == m_q->bodies.end())
        return Take::kUnknown;
    std::shared_ptr<CRemoteStation> station = it->station.lock();
    // A body whose station is gone is removed into gone, for the caller to finish with 408 once
    // the lock is released.
    if (!station) {
        gone = std::move(*it);
        m_q->bodies.erase(it);
        return Take::kUnknown;
    }
    // Another host that learned or guessed the identify gets nothing, and the body waits
    // for its station.
    const std::string heard = HeardFrom(*station);
    // A station never heard from has no address to match, so its bodies are refused. A refused
    // body stays queued until it is served or dropped.
    if (heard.empty() || heard != PeerAddress(peer))
        return Take::kRefused;
    out = std::move(*it);
    m_q->bodies.erase(it);
    return Take::kServed;
}

void RemoteProxy::HandleGet(const httpkit::Request& req, httpkit::Response& res)
{
    // 204 answers every request that gets no content: a missing identify or filter header, an
    // unknown or refused identify, or a body function returning empty text. In that last case the
    // body has still been removed and its done function is not called.
    res.setStatus(204);
    const std::string identify = req.header("identify");
    if (identify.empty() || req.header("filter").empty())
        return;
    CmdBody body, gone;
    const Take take = TakeBody(identify, req.peerAddress(), body, gone);
    if (gone.done)
        gone.done(kDropped);
    if (take != Take::kServed || !body.body)
        return;
    // The body function runs on the kit's worker without the queue lock.
    const std::string answer = body.body();
    if (answer.empty())
        return;
    res.setStatus(200);
    res.setHeader("Content-Type", "text/plain");
    res.write(answer);
}

void RemoteProxy::HandlePost(const httpkit::Request& req, httpkit::Response& res)
{
    // 404 unless the identify is served to a body with an upload function; the posted bytes go to
    // that function before the 200.
    res.setStatus(404);
    const std::string identify = req.header("identify");
    if (identify.empty())
        return;
    CmdBody body, gone;
    const Take take = TakeBody(identify, req.peerAddress(), body, gone);
    if (gone.done)
        gone.done(kDropped);
    if (take != Take::kServed || !body.upload)
        return;
    body.upload(req.body());
    res.setStatus(200);
}

// ---- service thread ----

int RemoteProxy::Start()
{
    // Stop first, so a second Start never leaves two service threads.
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = false;
    }
    m_thread = std::thread([this] { ServiceThread(); });
    return 1;
}

int RemoteProxy::Stop()
{
    {
        // The flag is set under the lock and then signalled, so a WaitStop between its check and
        // its wait still wakes. Joining waits for the thread to leave a retry wait or a tick, and
        // the flag is cleared again afterwards.
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    m_stopCv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = false;
    }
    return 1;
}

uint16_t RemoteProxy::ServingPort() const
{
    return m_servingPort.load();
}

bool RemoteProxy::WaitStop(std::chrono::milliseconds d)
{
    std::unique_lock<std::mutex> lock(m_stopLock);
    // The predicate covers spurious wakes and a flag already set on entry; the result is the
    // flag's state when the wait ends.
    return m_stopCv.wait_for(lock, d, [this] { return m_stop; });
}

void RemoteProxy::ServiceThread()
{
    httpkit::Routes routes;
    routes.get("/download", [this](httpkit::Request& q, httpkit::Response& r) { HandleGet(q, r); });
    routes.post("/upload", [this](httpkit::Request& q, httpkit::Response& r) { HandlePost(q, r); });
    httpkit::ServerOptions options;
    options.address = m_options.address;
    options.port = m_options.port;
    options.body_limit = m_options.bodyLimit;
    options.workers = 2;

    bool reported = false;
    std::shared_ptr<httpkit::Server> server;
    // The bind is retried every retry interval until it succeeds or Stop is called. The failure is
    // logged and reported to the bind-failure function only on the first failed attempt of this
    // run.
    while (!server) {
        std::string why;
        server = httpkit::Server::serve(routes, options, &why);
        if (server)
            break;
        if (!reported) {
            reported = true;
            const std::string text = FormatMsg(kMsgRelayStartFailed, static_cast<int>(m_options.port));
            log_warn("%s (%s)", text.c_str(), why.c_str());
            if (m_bindFail)
                m_bindFail(text);
        }
        if (WaitStop(m_options.retry))
            return;
    }
    // Publishes the actual port for the announcements; it differs from the configured one when
    // that is 0.
    m_servingPort = server->port();
    outMsg(FormatMsg(kMsgRelayStarted, static_cast<int>(server->port())));

    // Each tick drops at most one expired body. Once stopped, the port reads 0 again before the
    // server is quit and joined.
    while (!WaitStop(m_options.tick))
        DropOneExpired();
    m_servingPort = 0;
    server->quit();
    server->join();
}

}  // namespace farstation
