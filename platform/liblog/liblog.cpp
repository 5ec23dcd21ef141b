// The logger library behind every module's logger front: one spdlog logger per name, writing
// to a rotating file "<DIR>/<second name>.log" and to standard error (standard output carries
// the daemon's own console lines). Settings, read once per logger from the system INI file:
// [LOG] DIR (default /var/log/kel; when it cannot be used, console only), LEVEL (0 trace .. 6
// off, default 2 info), CONSOLE (default 1).
// A text is always logged as an argument, never as a format: event texts and JSON carry
// braces. Nothing here throws across the boundary.
// Loggers are kept out of spdlog's global registry: modules release their loggers from their
// unload hooks, which at process exit run after ordinary static objects (that registry among
// them) are gone. For the same reason only initLogger and the flusher touch this library's own
// table. Warnings and errors are flushed at once, everything else by the flusher once a second,
// so a process that is killed loses at most its last second of info lines.
#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "common/cfg_value.h"
#include "common/ini_doc.h"
#include "common/kel_cfg.h"

#define KEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kFileSize = 10 * 1024 * 1024;
constexpr size_t kFileCount = 5;

struct Settings {
    std::string dir = "/var/log/kel";
    int level = 2;
    bool console = true;
};

Settings ReadSettings()
{
    Settings s;
    CIniDoc ini;
    std::string path = KelCfgPath();
    if (ini.LoadFile(path.c_str()) < 0)
        return s;
    if (const char* dir = ini.GetValue("LOG", "DIR", nullptr); dir != nullptr && *dir != '\0')
        s.dir = dir;
    int64_t level = s.level;
    if (ParseCfgInt(ini.GetValue("LOG", "LEVEL", nullptr), level) && level >= 0 && level <= 6)
        s.level = static_cast<int>(level);
    if (int b = ParseCfgBool(ini.GetValue("LOG", "CONSOLE", nullptr)); b >= 0)
        s.console = b == 1;
    return s;
}

// Creates missing folders of dir, one level at a time.
bool MakeDirs(const std::string& dir)
{
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::mutex& TableLock()
{
    static std::mutex m;
    return m;
}

// One logger per name, so that two modules of one name share one file and its rotation.
std::map<std::string, std::weak_ptr<spdlog::logger>>& Table()
{
    static std::map<std::string, std::weak_ptr<spdlog::logger>> t;
    return t;
}

// One thread that flushes every live logger once a second. It is made by the first initLogger,
// after the table, so at process exit (or when the library is closed) it is stopped and joined
// before the table goes.
class Flusher {
public:
    Flusher() : m_thread([this] { Run(); }) {}
    ~Flusher()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

private:
    static constexpr auto kPeriod = std::chrono::seconds(1);

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, kPeriod, [this] { return m_stop; })) {
            lock.unlock();
            FlushAll();
            lock.lock();
        }
    }
    // The loggers are taken out of the table first: a flush writes to a file and must not
    // hold up a module that is creating its logger.
    static void FlushAll()
    {
        std::vector<std::shared_ptr<spdlog::logger>> live;
        {
            std::lock_guard<std::mutex> lock(TableLock());
            for (auto& [name, weak] : Table()) {
                if (auto logger = weak.lock())
                    live.push_back(std::move(logger));
            }
        }
        for (auto& logger : live) {
            try {
                logger->flush();
            } catch (...) {
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the members it uses exist
};

std::shared_ptr<spdlog::logger> Create(const std::string& name, const std::string& fileName)
{
    Settings s = ReadSettings();
    std::vector<spdlog::sink_ptr> sinks;
    if (s.console)
        sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>());
    if (!s.dir.empty() && MakeDirs(s.dir)) {
        try {
            std::string base = !fileName.empty() ? fileName : !name.empty() ? name : "kel";
            std::string file = s.dir + "/" + base + ".log";
            sinks.push_back(
                std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kFileSize, kFileCount));
        } catch (const std::exception&) {
            // An unwritable file leaves the console; the module still runs.
        }
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v");
    logger->set_level(static_cast<spdlog::level::level_enum>(s.level));
    logger->flush_on(spdlog::level::warn);
    return logger;
}

}  // namespace

KEL_EXPORT std::shared_ptr<spdlog::logger> initLogger(const std::string& name,
                                                      const std::string& secondName)
{
    try {
        std::shared_ptr<spdlog::logger> logger;
        {
            std::lock_guard<std::mutex> lock(TableLock());
            auto& table = Table();
            if (auto existing = table[name].lock())
                return existing;
            logger = Create(name, secondName);
            table[name] = logger;
        }
        static Flusher flusher;  // outside the table lock, which its thread takes
        return logger;
    } catch (...) {
        return nullptr;
    }
}

KEL_EXPORT void releaseLogger(std::shared_ptr<spdlog::logger> logger)
{
    if (logger == nullptr)
        return;
    try {
        logger->flush();
    } catch (...) {
    }
}

KEL_EXPORT void doLog(std::shared_ptr<spdlog::logger> logger, int level, const std::string& text)
{
    if (logger == nullptr)
        return;
    if (level < 0)
        level = 0;
    if (level > 6)
        level = 6;
    try {
        // The string_view overload writes the text as it is, with no format parsing.
        logger->log(static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(text));
    } catch (...) {
    }
}
