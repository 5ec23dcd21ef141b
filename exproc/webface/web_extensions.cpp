// The routes of the host services and the history requests (see web_extensions.h). The host
// services are not built yet: their routes answer 404 until they are set here.
#include "web_extensions.h"

#include "history_requests.h"

namespace webface {

WebExtensions GetWebExtensions()
{
    WebExtensions ext;
    ext.dataRead = &AckDataRead;
    ext.dataUpdate = &AckDataUpdate;
    return ext;
}

}  // namespace webface
