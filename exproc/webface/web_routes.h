// The web plug-in's route table: handle_get registers the GET routes, handle_post the POST and
// any-method routes, in that order, on one table of the HTTP kit before it serves. The routes
// arrive with the session, request, host and history handlers; until then the table is empty
// and the kit answers every request 404.
#pragma once

#include "httpkit/routes.h"

namespace webface {

void handle_get(httpkit::Routes& routes);
void handle_post(httpkit::Routes& routes);

}  // namespace webface
