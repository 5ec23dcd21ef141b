// The module frame: the free functions through which a module's code reaches its one
// application object (module_app.h): settings, pool client, logger, the texts for a library
// that failed to load, the module's directory. The load and unload hooks live in
// module_frame.cpp. Path splitting is in split_path.h.
// The log functions take their format as a C string checked by the compiler: outside text is
// passed as an argument ("%s"), never as the format.
#pragma once

#include <cstdint>
#include <string>

#include "common/string_util.h"

class CModuleApp;
class CDbhold;
class CPendingRows;

// Defined by a module that has its own application class (see module_app.h).
CModuleApp* CreateModuleApp();
// Defined by a module that has threads of its own outside the application object to end
// before the unload hook deletes that object; by default nothing.
void BeforeModuleUnload();

// The module's application object; null before the load hook and after the unload hook.
CModuleApp* getApp();

std::string getCfgString(const std::string& section, const std::string& key);
int64_t getCfgInt(const std::string& section, const std::string& key, int64_t def);
bool getCfgBool(const std::string& section, const std::string& key, int def);
CDbhold* getDbHold();
// The module's holder of rows kept through a database outage (pending_rows.h); null without
// an application object or a pool client.
CPendingRows* getPendingRows();
std::string msgLoadDLLfailed(const std::string& name);
std::string msgLoadDLLSymbolFailed(const std::string& name);
// Directory of the module file, without a final "/".
std::string getModulePath();

// printf-style lines at levels 0 trace .. 4 error through the module's logger front; nothing
// when the module has none.
void log_trace(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
void log_debug(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
void log_info(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
void log_warn(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
void log_error(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
// Formats once, logs the finished text at level 0 (not read as a format again) and writes it
// to standard output as one "[%H:%M:%S] " line.
void trace(const char* fmt, ...) KEL_PRINTF_FORMAT(1, 2);
