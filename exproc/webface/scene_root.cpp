// The scene folder (see scene_root.h).
#include "scene_root.h"

#include "common/module_frame.h"

namespace webface {

std::string GetXMLRoot()
{
    static const std::string root = getCfgString("PATH", "SCENE");
    return root;
}

}  // namespace webface
