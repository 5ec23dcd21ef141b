// The routes of the host services and the history requests (see web_extensions.h). A route
// not set here answers 404.
#include "web_extensions.h"

#include "history_requests.h"
#include "host_routes.h"

namespace webface {

WebExtensions GetWebExtensions()
{
    WebExtensions ext;
    ext.dataRead = &AckDataRead;
    ext.dataUpdate = &AckDataUpdate;
    AddHostRoutes(ext);
    return ext;
}

}  // namespace webface
