// RemoteProxy: the command relay over HTTP. Exchanges too large for a UDP set-parameter pack
// wait here as command bodies; each is announced to its station as a "ServiceRequest" item
// of the station's set-parameter queue, and the station then fetches the answer with
// GET "/download" or posts its data with POST "/upload", quoting the body's identify.
// What rides on it (Talk's forwarded requests) is relay_services.cpp; the HTTP server is
// platform/httpkit.
// A body is served only to the address its station is heard from, and it holds its station
// weakly: a station removed meanwhile leaves a body that is answered as unknown and finished
// with 408. Identifies are random, non-zero and unique among the queued bodies.
// Threads: bodies are queued from any thread (the core's, scan and receive threads); the
// route handlers run on the kit's workers; the service thread binds the port, retries a
// failed bind and drops expired bodies. Body, upload and done functions are called without
// the queue lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_clock.h"

namespace httpkit {
class Request;
class Response;
class Server;
}  // namespace httpkit

namespace farstation {

class CRemoteStation;

class RemoteProxy {
public:
    using BodyFn = std::function<std::string()>;
    using UploadFn = std::function<void(const std::string& data)>;
    using DoneFn = std::function<void(int code)>;
    // Told once per failed start of the server, with message 123 (the driver raises event 25).
    using BindFailFn = std::function<void(const std::string& text)>;

    static constexpr int kDropped = 408;

    struct Options {
        std::string address = "0.0.0.0";
        uint16_t port = 6660;
        std::chrono::seconds expiry{120};
        std::chrono::milliseconds tick{4000};   // one expired body dropped per tick
        std::chrono::milliseconds retry{2000};  // a failed bind is tried again after it
        // Large enough for a station's configuration package.
        size_t bodyLimit = 8 * 1024 * 1024;
        SteadyClock clock;
    };

    RemoteProxy(Options options, BindFailFn bindFail = {});
    // Stops the service and finishes every queued body with 408.
    ~RemoteProxy();
    RemoteProxy(const RemoteProxy&) = delete;
    RemoteProxy& operator=(const RemoteProxy&) = delete;

    // Queue a body and announce it to the station (method "GET" or "POST"); nothing happens
    // without a station, a request or the function. The identify, 0 when nothing was queued.
    uint32_t download(const std::shared_ptr<CRemoteStation>& station, const std::string& request,
                      BodyFn body, DoneFn done);
    uint32_t upload(const std::shared_ptr<CRemoteStation>& station, const std::string& request,
                    UploadFn upload, DoneFn done);

    static std::string GetServiceCmd() { return "ServiceRequest"; }
    // The announcement's minor instruction: {"identify":..,"method":..,"port":..}.
    std::string GetServiceCmdParm(uint32_t identify, const std::string& method) const;

    // Starts (again) the service thread; Stop ends it at once, also during a bind retry.
    int Start();
    int Stop();
    // The port being served, 0 while not serving.
    uint16_t ServingPort() const;

    // The routes' handlers, tested without a socket.
    void HandleGet(const httpkit::Request& req, httpkit::Response& res);
    void HandlePost(const httpkit::Request& req, httpkit::Response& res);
    // Drops the oldest body past the expiry (at most one); true when one was dropped.
    bool DropOneExpired();
    size_t Queued() const;
    // The identifies queued, oldest first.
    std::vector<uint32_t> Identifies() const;

private:
    struct CmdBody {
        uint32_t identify = 0;
        std::weak_ptr<CRemoteStation> station;
        std::string request;
        BodyFn body;
        UploadFn upload;
        DoneFn done;
        SteadyTime created;
    };
    enum class Take { kServed, kUnknown, kRefused };

    uint32_t AddCmdBody(const std::shared_ptr<CRemoteStation>& station, const std::string& request,
                        BodyFn body, UploadFn upload, DoneFn done);
    void Announce(const std::shared_ptr<CRemoteStation>& station, uint32_t identify,
                  const char* method, const std::string& request);
    // Removes the body of that identify when its station still exists and is heard from the
    // peer's address; a body whose station is gone is removed into `gone`.
    Take TakeBody(const std::string& identifyText, const std::string& peer, CmdBody& out,
                  CmdBody& gone);
    void ServiceThread();
    // Waits for d or the stop flag; true when stopped.
    bool WaitStop(std::chrono::milliseconds d);

    // The queue is shared with the announcements' outcome callbacks, which the stations'
    // queues may call after the relay is gone (they then find nothing to finish).
    struct Queue {
        std::mutex lock;
        std::vector<CmdBody> bodies;
    };
    // Removes the body of that identify and finishes it with 408.
    static void Finish(Queue& q, uint32_t identify);

    const Options m_options;
    const BindFailFn m_bindFail;
    const std::shared_ptr<Queue> m_q = std::make_shared<Queue>();

    std::mutex m_stopLock;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    std::thread m_thread;
    std::atomic<uint16_t> m_servingPort{0};
};

}  // namespace farstation
