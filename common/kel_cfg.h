// Where every module finds its INI file. One function, so that a test or the demo can point
// the whole process at another file through the environment; the readers themselves are in
// module_app.h.
#pragma once

#include <string>

// getenv("KEL_CFG") when it is set and not empty, else "/etc/kel/kel.cfg".
std::string KelCfgPath();
