// The web plug-in's route table: handle_get registers the GET routes, handle_post the POST and
// any-method routes, in that order, on one table of the HTTP kit before it serves. The routes
// of the host services and the history requests join through web_extensions.h; the checks
// every route applies are route_checks.h's.
#pragma once

#include "httpkit/routes.h"

namespace webface {

void handle_get(httpkit::Routes& routes);
void handle_post(httpkit::Routes& routes);

}  // namespace webface
