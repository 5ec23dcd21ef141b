// The module frame's globals, load and unload hooks and free functions. Each module links its
// own copy (hidden visibility), so pGlbApp is the module's own pointer. The pointer is written
// only by the hooks and read without a lock.
#include "common/module_frame.h"

#include <dlfcn.h>

#include <cstdarg>

#include "common/log_front.h"
#include "common/module_app.h"
#include "common/split_path.h"
#include "common/time_text.h"

namespace {

CModuleApp* pGlbApp = nullptr;

void LogAt(int level, const char* fmt, va_list args) KEL_PRINTF_FORMAT(2, 0);
void LogAt(int level, const char* fmt, va_list args)
{
    if (pGlbApp == nullptr || pGlbApp->getLog() == nullptr)
        return;
    pGlbApp->getLog()->log(level, fmt, args);
}

}  // namespace

// Modules with their own application class define a strong CreateModuleApp.
__attribute__((weak)) CModuleApp* CreateModuleApp()
{
    return new CModuleApp();
}

// Priority 102: before every ordinary static initialiser of the module, so the application
// object exists when they run.
__attribute__((constructor(102))) void on_load()
{
    CModuleApp* app = CreateModuleApp();
    pGlbApp = app;
    if (app == nullptr)
        return;
    // Any address of the module's own code names the module's file.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&on_load), &info) != 0 && info.dli_fname != nullptr) {
        SplitPathParts parts = SplitPath(info.dli_fname);
        app->SetPath(parts.dir);
        app->SetModuleName(parts.name + parts.ext);
    }
    app->Init();
}

__attribute__((weak)) void BeforeModuleUnload()
{
}

// No priority: the module's static objects are destroyed by the C++ runtime's own entry among
// the unload functions, which runs after the unprioritised entries of the module's objects
// (and before every prioritised one). So the release below still finds them, and a static
// first used by the release is destroyed with the module, not left registered for the
// process's exit with its destructor unmapped.
__attribute__((destructor)) void on_unload()
{
    BeforeModuleUnload();
    if (pGlbApp == nullptr)
        return;
    CModuleApp* app = pGlbApp;
    delete app;
    pGlbApp = nullptr;
}

CModuleApp* getApp()
{
    return pGlbApp;
}

std::string getCfgString(const std::string& section, const std::string& key)
{
    return pGlbApp != nullptr ? pGlbApp->getCfgString(section, key) : std::string();
}

int64_t getCfgInt(const std::string& section, const std::string& key, int64_t def)
{
    return pGlbApp != nullptr ? pGlbApp->getCfgInt(section, key, def) : def;
}

bool getCfgBool(const std::string& section, const std::string& key, int def)
{
    return pGlbApp != nullptr ? pGlbApp->getCfgBool(section, key, def) : def != 0;
}

CDbhold* getDbHold()
{
    return pGlbApp != nullptr ? pGlbApp->getDbHold() : nullptr;
}

CPendingRows* getPendingRows()
{
    return pGlbApp != nullptr ? pGlbApp->PendingRows() : nullptr;
}

std::string msgLoadDLLfailed(const std::string& name)
{
    return pGlbApp != nullptr ? pGlbApp->msgLoadDLLfailed(name) : name;
}

std::string msgLoadDLLSymbolFailed(const std::string& name)
{
    return pGlbApp != nullptr ? pGlbApp->msgLoadDLLSymbolFailed(name) : name;
}

std::string getModulePath()
{
    return pGlbApp != nullptr ? pGlbApp->GetPath() : std::string();
}

#define KEL_LOG_FUNCTION(fn, level)       \
    void fn(const char* fmt, ...)         \
    {                                     \
        va_list args;                     \
        va_start(args, fmt);              \
        LogAt(level, fmt, args);          \
        va_end(args);                     \
    }

KEL_LOG_FUNCTION(log_trace, KEL_LOG_TRACE)
KEL_LOG_FUNCTION(log_debug, KEL_LOG_DEBUG)
KEL_LOG_FUNCTION(log_info, KEL_LOG_INFO)
KEL_LOG_FUNCTION(log_warn, KEL_LOG_WARN)
KEL_LOG_FUNCTION(log_error, KEL_LOG_ERROR)

void trace(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = string_vformat(fmt, args);
    va_end(args);
    if (pGlbApp != nullptr && pGlbApp->getLog() != nullptr)
        pGlbApp->getLog()->logText(KEL_LOG_TRACE, text);
    outMsg(text);
}
