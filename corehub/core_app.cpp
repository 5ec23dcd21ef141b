// CCoreHubApp: settings, the three locks, the driver module cache, the task queue, the text-log
// writer and the catalogue readers; also the core's CreateModuleApp, which the frame's load
// hook calls. The message table itself is in catalogue.cpp.
// CreateModuleApp lives in this file on purpose: every unit of the core reaches the object
// through getCoreHubApp() below, which pulls this object file into any program that links the
// core's archive, so the frame's weak default never stands in for it.
#include "corehub/core_app.h"

#include <unistd.h>

#include <cstdarg>

#include <spoolbuf.h>

#include "common/dbhold_client.h"
#include "common/dispatch_queue.h"
#include "common/ini_doc.h"
#include "common/kel_cfg.h"
#include "common/module_frame.h"
#include "common/time_text.h"
#include "corehub/catalogue.h"

namespace {

CCoreHubApp* pGlbCoreHubApp = nullptr;

// A module name from the database may name only a file in the core's own folder.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// The sections the gateway reads, besides the connection section [PARAMETER] CONFIGDB names.
// Every real configuration has one of them ([PARAMETER] at least).
const char* const kKnownSections[] = {"PARAMETER", "LOG", "DBHOLD", "ACCOUNT", "TDENGINE", "PATH", "MOCKFEED"};

bool HoldsKnownSection(const CIniDoc& ini)
{
    const char* connection = ini.GetValue("PARAMETER", "CONFIGDB", nullptr);
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& section : sections) {
        if (connection != nullptr && iequals(section.pItem, connection))
            return true;
        for (const char* known : kKnownSections) {
            if (iequals(section.pItem, known))
                return true;
        }
    }
    return false;
}

}  // namespace

CModuleApp* CreateModuleApp()
{
    return new CCoreHubApp();
}

CCoreHubApp* getCoreHubApp()
{
    return pGlbCoreHubApp;
}

unsigned CurrentThreadId()
{
    return static_cast<unsigned>(gettid());
}

std::string CoreKeptName(const std::string& what)
{
    const CModuleApp* app = getApp();
    const std::string module = app != nullptr && !app->GetModuleName().empty() ? app->GetModuleName() : "corehub";
    return module + "-" + what;
}

CCoreHubApp::CCoreHubApp()
{
    // Reader-preferring: a shared request is granted while a writer waits, so a thread that
    // holds the lock shared can take it shared again without deadlocking behind that writer.
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_READER_NP);
    pthread_rwlock_init(&m_equipLock, &attr);
    pthread_rwlockattr_destroy(&attr);
    if (pGlbCoreHubApp == nullptr)  // the load hook's object; a test may build others
        pGlbCoreHubApp = this;
}

CCoreHubApp::~CCoreHubApp()
{
    CCoreHubApp::Release();
    if (pGlbCoreHubApp == this)
        pGlbCoreHubApp = nullptr;
    pthread_rwlock_destroy(&m_equipLock);
}

void CCoreHubApp::Init()
{
    CModuleApp::Init();
    if (GetIni() != nullptr) {
        m_guardOffAllAbnormal = getCfgBool("PARAMETER", "GUARDOFF_ALL_ABNORMAL", 0);
        m_infoRemoveAlarms = getCfgBool("PARAMETER", "INFO_REMOVE_ALARMS", 0);
        // A file that is no configuration at all (random bytes, the wrong file) reads as one
        // without settings: every value at its default, the database included. Said once, by
        // the core, on the console where a new installation is watched.
        if (!HoldsKnownSection(*GetIni()))
            outMsg("the configuration file " + KelCfgPath() +
                   " holds no known section ([PARAMETER], [LOG], ...): every setting keeps its default");
    }
    if (!m_tasks)
        m_tasks = std::make_unique<dispatch_queue>("Kel Dispatch Queue", 1);
}

void CCoreHubApp::Release()
{
    // The queue first: a task still running may use the pool client or the logger.
    m_tasks.reset();
    {
        std::lock_guard<std::mutex> lock(m_moduleLock);
        m_modules.clear();  // each CModuleHandle closes its module
    }
    CModuleApp::Release();
}

std::string CCoreHubApp::escapeId(const std::string& id) const
{
    CDbhold* pool = getDbHold();
    return pool != nullptr ? pool->escapeId(id) : id;
}

// ---- locks -------------------------------------------------------------------------------

void CCoreHubApp::ServiceEnterCriticalSection()
{
    trace("ServiceEnterCriticalSection entering thread=%u", CurrentThreadId());
    m_serviceLock.lock();
    trace("ServiceEnterCriticalSection entered thread=%u", CurrentThreadId());
}

void CCoreHubApp::ServiceLeaveCriticalSection()
{
    trace("ServiceLeaveCriticalSection thread=%u", CurrentThreadId());
    m_serviceLock.unlock();
}

void CCoreHubApp::EquipEnterReadCriticalSection()
{
    pthread_rwlock_rdlock(&m_equipLock);
}

void CCoreHubApp::EquipLeaveReadCriticalSection()
{
    pthread_rwlock_unlock(&m_equipLock);
}

bool CCoreHubApp::EquipTryEnterReadCriticalSection()
{
    return pthread_rwlock_tryrdlock(&m_equipLock) == 0;
}

void CCoreHubApp::EquipEnterWriteCriticalSection()
{
    pthread_rwlock_wrlock(&m_equipLock);
}

void CCoreHubApp::EquipLeaveWriteCriticalSection()
{
    pthread_rwlock_unlock(&m_equipLock);
}

void CCoreHubApp::ParserEnterCriticalSection()
{
    m_parserLock.lock();
}

void CCoreHubApp::ParserLeaveCriticalSection()
{
    m_parserLock.unlock();
}

ServiceLockGuard::ServiceLockGuard() : m_app(getCoreHubApp())
{
    if (m_app != nullptr)
        m_app->ServiceEnterCriticalSection();
}

ServiceLockGuard::~ServiceLockGuard()
{
    if (m_app != nullptr)
        m_app->ServiceLeaveCriticalSection();
}

EquipReadGuard::EquipReadGuard() : m_app(getCoreHubApp())
{
    if (m_app != nullptr)
        m_app->EquipEnterReadCriticalSection();
}

EquipReadGuard::~EquipReadGuard()
{
    if (m_app != nullptr)
        m_app->EquipLeaveReadCriticalSection();
}

EquipWriteGuard::EquipWriteGuard() : m_app(getCoreHubApp())
{
    if (m_app != nullptr)
        m_app->EquipEnterWriteCriticalSection();
}

EquipWriteGuard::~EquipWriteGuard()
{
    if (m_app != nullptr)
        m_app->EquipLeaveWriteCriticalSection();
}

// ---- services ----------------------------------------------------------------------------

int CCoreHubApp::postTask(std::function<void()> task)
{
    if (!m_tasks)
        return 0;
    m_tasks->dispatch(std::move(task));
    return 1;
}

void* CCoreHubApp::LoadLibrary(const std::string& name)
{
    if (!IsPlainFileName(name))
        return nullptr;
    std::lock_guard<std::mutex> lock(m_moduleLock);
    auto found = m_modules.find(name);
    if (found != m_modules.end())
        return found->second.Native();
    // Never the loader's search path: the module must be one of the deliverables beside us.
    const std::string& dir = GetPath();
    CModuleHandle module((dir.empty() ? std::string(".") : dir) + "/" + name, RTLD_LAZY);
    if (!module.IsOpen())
        return nullptr;
    void* handle = module.Native();
    m_modules.emplace(name, std::move(module));
    return handle;
}

void CCoreHubApp::LoggerToFile(const std::string& file, const std::string& text)
{
    if (CSpoolBuf::file_Size(file) > kLogFileLimit)
        return;
    CSpoolBuf out;
    if (!out.open_for_append(file))
        return;
    out.write(TimeToStr(CTime()) + "\r\n" + text + "\r\n\r\n");
    out.close();
}

void CCoreHubApp::LogFault(const std::string& text)
{
    LoggerToFile("log_fault.txt", text);
}

void CCoreHubApp::LogToFile(const std::string& text)
{
    LoggerToFile("corehub.txt", text);
}

// ---- message catalogue -------------------------------------------------------------------

std::string CCoreHubApp::LoadString(unsigned id) const
{
    return loadString(static_cast<int>(id));
}

std::string CCoreHubApp::Format(unsigned id, ...) const
{
    va_list args;
    va_start(args, id);
    std::string text = vformatCatalogue(static_cast<int>(id), args);
    va_end(args);
    return text;
}
