// Binding of the logger library and the formatting of log lines. The binding stops at the
// first missing piece and prints what the loader said, once, at module load.
#include "common/log_front.h"

#include <iostream>

namespace {

// Looks name up; on failure prints "Cannot load symbol '<name>': <loader text>".
template <class T>
T Bind(CModuleHandle& lib, const char* name)
{
    T fn = lib.Symbol<T>(name);
    if (fn == nullptr)
        std::cout << "Cannot load symbol '" << name << "': " << lib.LoaderError() << std::endl;
    return fn;
}

}  // namespace

CLog::CLog(const std::string& name, const std::string& secondName, const std::string& library)
{
    if (!m_library.Open(library, RTLD_LAZY)) {
        std::cout << m_library.LoaderError() << std::endl;
        return;
    }
    m_initLogger = Bind<InitLoggerFn>(m_library, "initLogger");
    if (m_initLogger == nullptr)
        return;
    m_releaseLogger = Bind<ReleaseLoggerFn>(m_library, "releaseLogger");
    if (m_releaseLogger == nullptr)
        return;
    m_doLog = Bind<DoLogFn>(m_library, "doLog");
    if (m_doLog == nullptr)
        return;
    initLogger(name, secondName);
}

CLog::~CLog()
{
    if (m_library.IsOpen()) {
        releaseLogger();
        m_initLogger = nullptr;
        m_releaseLogger = nullptr;
        m_doLog = nullptr;
        // The library's objects are gone once it is closed: drop our reference first.
        m_logger.reset();
        m_library.Close();
    }
    m_logger.reset();
}

void CLog::initLogger(const std::string& name, const std::string& secondName)
{
    if (m_initLogger == nullptr)
        return;
    if (m_logger != nullptr)
        releaseLogger();
    m_logger = m_initLogger(name, secondName);
}

void CLog::releaseLogger()
{
    if (m_logger != nullptr && m_releaseLogger != nullptr) {
        m_releaseLogger(m_logger);
        m_logger.reset();
    }
}

void CLog::log(int level, const char* fmt, va_list args) const
{
    if (!IsActive())
        return;
    m_doLog(m_logger, level, string_vformat(fmt, args));
}

void CLog::logText(int level, const std::string& text) const
{
    if (!IsActive())
        return;
    m_doLog(m_logger, level, text);
}
