// What the host-probe plug-ins share: a trace file through which a test sees every call the
// core makes into every instance (copies included, since they share the process's file
// table, not their globals), the instance's own file name, which steers its behaviour, and
// the one thread of its own a plug-in runs. Header-only: each plug-in compiles its own copy.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hostprobe {

// Appends "<code> <text>\n" to the file named by KEL_TEST_PLUGIN_TRACE, when it is set. One
// write with O_APPEND per line, so lines of concurrent instances never mix.
inline void Trace(unsigned code, const std::string& text)
{
    const char* path = std::getenv("KEL_TEST_PLUGIN_TRACE");
    if (path == nullptr || *path == '\0')
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = std::to_string(code) + " " + text + "\n";
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

// The path this instance's module was opened from.
inline std::string ModuleFile()
{
    static const int anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

// Whether the module's file name (not its folder) contains part.
inline bool FileNameHas(const char* part)
{
    const std::string file = ModuleFile();
    const size_t slash = file.rfind('/');
    return file.find(part, slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

// The "identify" of an event JSON text of len bytes (not terminated); "?" when unreadable.
inline std::string EventIdentify(const char* json, unsigned len)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value event;
    std::string errors;
    if (!reader->parse(json, json + len, &event, &errors) || !event["identify"].isString())
        return "?";
    return event["identify"].asString();
}

// A plug-in's one thread of its own, with its stop request. Its lines "thread begin" and
// "thread end" go to the trace, so a test sees whether every thread ended.
class OwnThread {
public:
    // Runs body on a new thread, unless one runs; trace writes the plug-in's trace lines.
    void Start(std::function<void()> body, std::function<void(const std::string&)> trace)
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> stop(m_stopLock);
            m_stopRequested = false;
        }
        m_thread = std::thread([body = std::move(body), trace = std::move(trace)] {
            trace("thread begin");
            body();
            trace("thread end");
        });
    }
    // Asks the thread to end and joins it; it may be inside a call into the core right now.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        {
            std::lock_guard<std::mutex> stop(m_stopLock);
            m_stopRequested = true;
        }
        m_stopSignal.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // For the body: waits up to span; true when the thread is asked to end.
    bool WaitForStop(std::chrono::milliseconds span)
    {
        std::unique_lock<std::mutex> lock(m_stopLock);
        return m_stopSignal.wait_for(lock, span, [this] { return m_stopRequested; });
    }

private:
    std::mutex m_threadLock;
    std::thread m_thread;
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stopRequested = false;
};

}  // namespace hostprobe
