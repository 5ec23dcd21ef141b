// The seam through which later parts of the web plug-in put their routes into the route
// table (web_routes.cpp): the host services (system information, version, images, service
// state, clock, power, hardware probe) give whole handlers; the history requests give the
// session operations behind "/dataread" and "/dataupdate", whose token and session checks and
// JSON answer are the route table's (as for "/equipvalue"). A route whose handler or operation
// is not set is not registered, so the kit answers it 404. Fill the fields in
// web_extensions.cpp; route_checks.h has the checks a handler needs (token, session,
// administrator, client address, JSON answer).
#pragma once

#include "auth_mng.h"
#include "httpkit/routes.h"

namespace webface {

struct WebExtensions {
    // Host services (their places in the route table in brackets).
    httpkit::Handler sysinfo;      // (3) GET "/sysinfo"
    httpkit::Handler version;      // (4) GET "/version"
    httpkit::Handler imageGet;     // (5) GET "/image/{{name...}}"
    httpkit::Handler service;      // (9) any "/service"
    httpkit::Handler timedatectl;  // (18) POST "/timedatectl"
    httpkit::Handler power;        // (19) POST "/power"
    httpkit::Handler hwquery;      // (21) POST "/hwquery"
    httpkit::Handler imagePost;    // (22) POST "/image"
    // History requests.
    SessionOp dataRead;    // (16) POST "/dataread"
    SessionOp dataUpdate;  // (17) POST "/dataupdate"
};

// What this build provides (read once per route table, before it serves).
WebExtensions GetWebExtensions();

}  // namespace webface
