// Opening a processor's or alarm plug-in's module (plugin_module.h): from the core's folder,
// or as a fresh private copy that is removed right after the open.
#include "corehub/plugin_module.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/module_frame.h"
#include "common/module_loader.h"
#include "common/string_util.h"
#include "corehub/core_app.h"

namespace {

std::string CoreFolder()
{
    CCoreHubApp* app = getCoreHubApp();
    const std::string dir = app != nullptr ? app->GetPath() : std::string();
    return dir.empty() ? std::string(".") : dir;
}

// Opens a fresh copy of source named name. The copy goes into a folder made for this one open
// (mode 0700, an unguessable name) inside the core's folder, which lies on a file system that
// may map code, unlike a temporary folder mounted without exec. Both go again before returning.
bool OpenPrivateCopy(const std::string& source, const std::string& name, CModuleHandle& handle)
{
    std::string pattern = CoreFolder() + "/.module-copy-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        log_error("no private folder for a copy of %s", source.c_str());
        return false;
    }
    const std::string folder(buffer.data());
    const std::string copy = folder + "/" + name;
    std::error_code error;
    bool opened = false;
    if (std::filesystem::copy_file(source, copy, error))
        opened = handle.Open(copy, RTLD_LAZY);
    else
        log_error("cannot copy %s: %s", source.c_str(), error.message().c_str());
    // The open module stays usable without its file; nothing is left to be opened later.
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return opened;
}

}  // namespace

bool IsPlainModuleName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool OpenPluginModule(const std::string& module, unsigned procCode, bool copy,
                      CModuleHandle& handle)
{
    if (!IsPlainModuleName(module)) {
        log_error("module name refused, not a plain file name: %s", module.c_str());
        return false;
    }
    const std::string source = CoreFolder() + "/" + module;
    const bool opened =
        copy ? OpenPrivateCopy(source, string_format("%s.%u", module.c_str(), procCode), handle)
             : handle.Open(source, RTLD_LAZY);
    if (!opened && !handle.Error().empty())
        log_error("%s", handle.Error().c_str());
    return opened;
}
