// The server thread of the web plug-in (see service_thread.h). The kit's workers serve; this
// thread only starts, retries and stops the server.
#include "service_thread.h"

#include <memory>

#include "common/module_frame.h"
#include "common/thread_sync.h"
#include "common/time_text.h"
#include "httpkit/server.h"
#include "real_time_mng.h"
#include "web_routes.h"
#include "webface_app.h"

namespace webface {

namespace {

// The port is read from the application on each call, so every retry uses the currently configured
// port. On failure the kit's reason is logged as a warning and a null pointer is returned.
std::shared_ptr<httpkit::Server> StartServer(const httpkit::Routes& routes, CWebFaceApp& app)
{
    httpkit::ServerOptions options;
    options.port = app.GetServicePort();
    std::string why;
    auto server = httpkit::Server::serve(routes, options, &why);
    if (server != nullptr)
        outMsg(app.Format(kMsgServerStarted, static_cast<int>(options.port)));
    else
        log_warn("web server not started: %s", why.c_str());
    return server;
}

}  // namespace

unsigned ServiceThreadProc(void* arg)
{
    auto* sync = static_cast<CThreadSync<CRealTimeMng>*>(arg);
    CWebFaceApp* app = webApp();
    // The stop may already have been signalled before the thread ran; without an application
    // object there is no port to serve.
    if (sync->isSignal() || app == nullptr)
        return 0;

    httpkit::Routes routes;
    handle_get(routes);
    handle_post(routes);

    std::shared_ptr<httpkit::Server> server = StartServer(routes, *app);
    if (server == nullptr) {
        app->ReportEvent(app->Format(kMsgServerFailed, static_cast<int>(app->GetServicePort())), true);
        // Later failures raise nothing more.
        while (!sync->waitSignal(kServerRetryMs)) {
            // waitSignal returns true as soon as the stop signal comes, which ends the retries
            // with server still null.
            server = StartServer(routes, *app);
            if (server != nullptr)
                break;
        }
    }
    // Reached with a running server, or with a null one after a stop during the retries, in which
    // case the signal is already set.
    while (!sync->waitSignal(kServerWaitMs)) {
    }
    if (server != nullptr) {
        // quit comes first so the workers stop serving; join then waits for them, and no route
        // handler runs once this thread has returned.
        server->quit();
        if (server->joinable())
            server->join();
        server.reset();
    }
    return 0;
}

}  // namespace webface
