// Registration of the web plug-in's routes (see web_routes.h).
#include "web_routes.h"

namespace webface {

void handle_get(httpkit::Routes&) {}

void handle_post(httpkit::Routes&) {}

}  // namespace webface
