// CCoreHubApp: the core library's one application object. Beyond the frame every module has
// (directory, module name, logger front, pool client, INI settings: common/module_app.h) it
// carries the three locks that order the core's threads, the cache of driver module handles,
// the one-worker task queue, the appending writer of the core's text logs and the catalogue
// readers. Created by the load hook, deleted at unload; it outlives every InitCoreHub /
// ReleaseAll cycle. Reach it through getCoreHubApp().
// Lock order of the whole core: service lock, then equipment lock; the parser lock last and
// only around one evaluation. Every member may be called from any thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/module_app.h"
#include "common/module_loader.h"

class dispatch_queue;

class CCoreHubApp : public CModuleApp {
public:
    CCoreHubApp();
    ~CCoreHubApp() override;

    // The frame's Init (logger, pool client, INI file), then GUARDOFF_ALL_ABNORMAL and
    // INFO_REMOVE_ALARMS of [PARAMETER] and the task queue "Kel Dispatch Queue".
    void Init() override;
    // Deletes the task queue (the running task finishes, queued ones are dropped), closes
    // every cached module, then the frame's Release (pool client, INI, logger).
    void Release() override;

    bool isGuardOffAllAbnormal() const { return m_guardOffAllAbnormal; }
    bool isInfoRemoveAlarms() const { return m_infoRemoveAlarms; }
    // The pool client's quoting of an SQL identifier for the connected server kind; throws
    // before the first connection (common/dbhold_client.h).
    std::string escapeId(const std::string& id) const;

    // ---- locks -------------------------------------------------------------------------
    // Recursive: initialise, start, stop, release and reload. Taken before the equipment lock.
    void ServiceEnterCriticalSection();
    void ServiceLeaveCriticalSection();
    // Shared for every equipment look-up and read, exclusive for load, reload and
    // configuration change. Shared requests go ahead of a waiting writer, so a thread holding
    // it shared may take it shared again (linkage rules do, from inside a value update); a
    // thread holding it exclusively must not take it again in either mode.
    void EquipEnterReadCriticalSection();
    void EquipLeaveReadCriticalSection();
    bool EquipTryEnterReadCriticalSection();
    void EquipEnterWriteCriticalSection();
    void EquipLeaveWriteCriticalSection();
    // Around one evaluation of the expression parser.
    void ParserEnterCriticalSection();
    void ParserLeaveCriticalSection();

    // ---- services ----------------------------------------------------------------------
    // Appends a task for the one worker, which runs tasks one at a time in order. 1 when
    // queued, 0 when there is no queue (the task does not run).
    int postTask(std::function<void()> task);
    // The handle of a driver module, opened once per exact name (RTLD_LAZY) and kept open
    // until Release, so a driver keeps its globals across reloads. The name must be a plain
    // file name (no "/"); it is opened from the core's own folder (GetPath(); a test points
    // that at its plug-ins with SetPath). Null when the name is not plain or the open fails;
    // a failure is not cached, so the next call tries again.
    void* LoadLibrary(const std::string& name);
    // Appends a time-stamped record to "log_fault.txt" / "corehub.txt" in the working
    // directory while the file is below 4 MiB.
    void LogFault(const std::string& text);
    void LogToFile(const std::string& text);
    // The record writer behind both: "%Y-%m-%d %H:%M:%S\r\n<text>\r\n\r\n" appended to file
    // when its size is at most kLogFileLimit; otherwise (or when it cannot be opened) nothing.
    static void LoggerToFile(const std::string& file, const std::string& text);
    static constexpr int64_t kLogFileLimit = 4194303;

    // ---- message catalogue (catalogue.h) -----------------------------------------------
    std::string LoadString(unsigned id) const;
    // The catalogue text as a printf format; "" for an unknown number.
    std::string Format(unsigned id, ...) const;

private:
    std::recursive_mutex m_serviceLock;
    pthread_rwlock_t m_equipLock;  // reader-preferring (see the constructor)
    std::mutex m_parserLock;

    std::mutex m_moduleLock;  // the cache is reached from start-up, reloads and run-time changes
    std::map<std::string, CModuleHandle> m_modules;

    std::unique_ptr<dispatch_queue> m_tasks;
    bool m_guardOffAllAbnormal = false;
    bool m_infoRemoveAlarms = false;
};

// The core's application object; null before the load hook and after the unload hook.
CCoreHubApp* getCoreHubApp();

// The calling thread's kernel identifier, as the core's traces print it ("thread=%u").
unsigned CurrentThreadId();

// The name of the core's files of one kind of rows kept across a stop (common/kept_file.h):
// "<core module file>-<what>", "corehub-<what>" while the module has no name.
std::string CoreKeptName(const std::string& what);

// Scoped holds of the application object's locks (nothing when there is no object).
class ServiceLockGuard {
public:
    ServiceLockGuard();
    ~ServiceLockGuard();
    ServiceLockGuard(const ServiceLockGuard&) = delete;
    ServiceLockGuard& operator=(const ServiceLockGuard&) = delete;

private:
    CCoreHubApp* m_app;
};

class EquipReadGuard {
public:
    EquipReadGuard();
    ~EquipReadGuard();
    EquipReadGuard(const EquipReadGuard&) = delete;
    EquipReadGuard& operator=(const EquipReadGuard&) = delete;

private:
    CCoreHubApp* m_app;
};

class EquipWriteGuard {
public:
    EquipWriteGuard();
    ~EquipWriteGuard();
    EquipWriteGuard(const EquipWriteGuard&) = delete;
    EquipWriteGuard& operator=(const EquipWriteGuard&) = delete;

private:
    CCoreHubApp* m_app;
};
