// The station's scene folder, where the web front end's sheets and images live: [PATH] SCENE
// of the configuration file, read once and kept for the life of the module. Requests name
// files relative to it; they are resolved with httpkit::resolveUnder, so none leaves it.
#pragma once

#include <string>

namespace webface {

// The folder text as configured ("" when not configured).
std::string GetXMLRoot();

}  // namespace webface
