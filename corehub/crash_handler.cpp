// The snapshot file's path, and the call site of the crash handler, whose handler belongs to
// the runtime subsystem.
#include "corehub/crash_handler.h"

#include "corehub/core_app.h"

void catch_signals()
{
    // Filled by runtime: installs the fault handler.
}

std::string GetMapFile()
{
    CCoreHubApp* app = getCoreHubApp();
    std::string dir = app != nullptr ? app->GetPath() : std::string();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "memmap.bin";
}
