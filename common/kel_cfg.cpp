// The INI path of the process. Read on every call (cheap, and a test may change the variable
// between two modules it loads).
#include "common/kel_cfg.h"

#include <cstdlib>

std::string KelCfgPath()
{
    const char* env = std::getenv("KEL_CFG");
    if (env != nullptr && *env != '\0')
        return env;
    return "/etc/kel/kel.cfg";
}
