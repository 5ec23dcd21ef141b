// The routes of the host services and the history requests (see web_extensions.h). None is
// built yet: their routes answer 404 until they are set here.
#include "web_extensions.h"

namespace webface {

WebExtensions GetWebExtensions()
{
    return WebExtensions{};
}

}  // namespace webface
