// Reading the TDengine store's settings (tdeng_settings.h) through the module's frame.
#include "corehub/datarec/tdeng_settings.h"

#include "common/module_frame.h"
#include "corehub/datarec/tdeng_pool.h"

namespace {

// An empty string counts as unset, so a key that is present but blank still gets the fallback.
std::string cfgTextOr(const char* section, const char* key, const char* fallback)
{
    std::string v = getCfgString(section, key);
    return v.empty() ? std::string(fallback) : v;
}

}  // namespace

TdengSettings ReadTdengSettings()
{
    TdengSettings s;
    s.host = cfgTextOr("TDENGINE", "host", "localhost");
    const int64_t port = getCfgInt("TDENGINE", "port", 0);
    // A port outside 0..65535 becomes 0, the client's default.
    s.port = port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    // Clamped here too, like the pool does.
    s.keepDays = TdengKeepDays(getCfgInt("PARAMETER", "CURDATARECDAYS", 1100));
    s.user = cfgTextOr("TDENGINE", "user", "brisko");
    s.password = cfgTextOr("TDENGINE", "password", "QTmil@4027");
    return s;
}
