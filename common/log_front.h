// CLog: a module's logger front over the logger library "liblog.so", opened at run time. It
// writes nothing itself: it formats a line and hands level and text to the library's doLog.
// A missing library or function is reported once on standard output and logging stays off.
// The library's three functions are plain (unmangled) names with C++ argument types; the
// logger object crosses only as a shared_ptr, so no spdlog header is needed here.
// After construction only const members run, so any thread may log at any time.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "common/module_loader.h"
#include "common/string_util.h"

namespace spdlog {
class logger;
}

using KelLoggerPtr = std::shared_ptr<spdlog::logger>;
// What "liblog.so" exports, looked up by these names.
using InitLoggerFn = KelLoggerPtr (*)(const std::string& name, const std::string& secondName);
using ReleaseLoggerFn = void (*)(KelLoggerPtr logger);
using DoLogFn = void (*)(KelLoggerPtr logger, int level, const std::string& text);

enum KelLogLevel { KEL_LOG_TRACE = 0, KEL_LOG_DEBUG = 1, KEL_LOG_INFO = 2, KEL_LOG_WARN = 3, KEL_LOG_ERROR = 4 };

class CLog {
public:
    // Every module passes its module name as both names. library is the file to open; only
    // tests pass another one.
    CLog(const std::string& name, const std::string& secondName,
         const std::string& library = "liblog.so");
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    void initLogger(const std::string& name, const std::string& secondName);
    void releaseLogger();
    bool IsActive() const { return m_doLog != nullptr && m_logger != nullptr; }

    // printf-style; the text is measured first, so a line of any length arrives whole.
    void log(int level, const char* fmt, va_list args) const KEL_PRINTF_FORMAT(3, 0);
    // A finished text, never read as a format.
    void logText(int level, const std::string& text) const;

    void trace(const char* fmt, va_list args) const KEL_PRINTF_FORMAT(2, 0) { log(KEL_LOG_TRACE, fmt, args); }
    void debug(const char* fmt, va_list args) const KEL_PRINTF_FORMAT(2, 0) { log(KEL_LOG_DEBUG, fmt, args); }
    void info(const char* fmt, va_list args) const KEL_PRINTF_FORMAT(2, 0) { log(KEL_LOG_INFO, fmt, args); }
    void warn(const char* fmt, va_list args) const KEL_PRINTF_FORMAT(2, 0) { log(KEL_LOG_WARN, fmt, args); }
    void error(const char* fmt, va_list args) const KEL_PRINTF_FORMAT(2, 0) { log(KEL_LOG_ERROR, fmt, args); }

private:
    CModuleHandle m_library;
    InitLoggerFn m_initLogger = nullptr;
    ReleaseLoggerFn m_releaseLogger = nullptr;
    DoLogFn m_doLog = nullptr;
    KelLoggerPtr m_logger;
};
