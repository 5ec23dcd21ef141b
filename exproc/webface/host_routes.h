// The host-service routes of the web plug-in: "/timedatectl" (host clock, host_time.h),
// "/service" (the gateway's service state), "/version" and "/sysinfo" (host_info.h),
// "/hwquery" (the probe library, host_watch.h), "/power" (the host's shutdown or restart,
// run by the frame when the plug-in is released) and the two "/image" routes (pictures of the
// scene folder). They enter the route table through web_extensions.h.
// Threads: HTTP workers.
#pragma once

#include <string>

#include "web_extensions.h"

namespace webface {

// The plug-in's version text.
std::string getVersion();
// The gateway's service-state JSON text from the core, or "" (logged) when the core gave no
// callback or its text does not fit 4096 bytes.
std::string getServiceState();

// Sets the handlers of the routes above.
void AddHostRoutes(WebExtensions& ext);

}  // namespace webface
