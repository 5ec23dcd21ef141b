// CModuleApp: creation and release of the module's logger front, pool client and INI
// document, and the settings readers. Readers look the key up on every call; nothing is cached.
#include "common/module_app.h"

#include <unistd.h>

#include "common/cfg_value.h"
#include "common/dbhold_client.h"
#include "common/ini_doc.h"
#include "common/kel_cfg.h"
#include "common/log_front.h"
#include "common/pending_rows.h"

namespace {

// The core catalogue's words; a module with other words sets its own.
const char* const kLoadFailedText = "%s加载未成功";
const char* const kSymbolFailedText = "%s加载接口函数失败";

std::string FillName(const std::string& text, const std::string& name)
{
    std::string out = text;
    size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, name);
    return out;
}

}  // namespace

CModuleApp::CModuleApp() : m_loadFailedText(kLoadFailedText), m_symbolFailedText(kSymbolFailedText)
{
}

CModuleApp::~CModuleApp()
{
    CModuleApp::Release();
}

void CModuleApp::Init()
{
    InitLog();
    InitIni();  // before the pool: the holder of kept rows reads [PATH] KEEP
    InitPool();
}

void CModuleApp::InitLog()
{
    if (m_log == nullptr) {
        m_log = new CLog(m_moduleName, m_moduleName);
        // The first line of every module's log, so that a log that stays empty in a normal run
        // still says what it is for and where the module's output goes instead.
        m_log->logText(KEL_LOG_INFO, m_moduleName + " loaded by process " + std::to_string(getpid()) +
                                         ": its warnings and errors go here (its notes too, at [LOG] LEVEL 2 or "
                                         "below); the events it raises reach hubd's output and the event tables "
                                         "through the core");
    }
}

void CModuleApp::InitPool()
{
    if (m_dbHold == nullptr)
        m_dbHold = new CDbhold();
    if (m_pendingRows == nullptr) {
        // "<module file>-rows": a private copy of a module has a name of its own
        // ("libwebface.so.7"), so two instances never take each other's rows.
        CPendingRows::Seams seams;
        seams.kept = std::make_shared<CKeptFiles>(CKeptFiles::ConfiguredFolder(*this), m_moduleName + "-rows");
        m_pendingRows = new CPendingRows(m_dbHold, std::move(seams));
    }
}

void CModuleApp::InitIni()
{
    if (m_ini == nullptr) {
        std::string path = KelCfgPath();
        auto* doc = new CIniDoc();
        if (doc->LoadFile(path.c_str()) < 0) {
            LogIniLoadFailure(path);
            delete doc;
        } else {
            m_ini = doc;
        }
    }
}

void CModuleApp::LogIniLoadFailure(const std::string& path) const
{
    log_error("open config file(%s) failed", path.c_str());
}

void CModuleApp::Release()
{
    delete m_pendingRows;
    m_pendingRows = nullptr;
    if (m_dbHold != nullptr) {
        delete m_dbHold;
        m_dbHold = nullptr;
    }
    delete m_ini;
    m_ini = nullptr;
    delete m_log;
    m_log = nullptr;
}

std::string CModuleApp::getCfgString(const std::string& section, const std::string& key) const
{
    if (m_ini == nullptr)
        return std::string();
    const char* v = m_ini->GetValue(section.c_str(), key.c_str(), nullptr);
    return v != nullptr ? std::string(v) : std::string();
}

int64_t CModuleApp::getCfgInt(const std::string& section, const std::string& key, int64_t def) const
{
    if (m_ini == nullptr)
        return def;
    int64_t value = def;
    if (!ParseCfgInt(m_ini->GetValue(section.c_str(), key.c_str(), nullptr), value))
        return def;
    return value;
}

bool CModuleApp::getCfgBool(const std::string& section, const std::string& key, int def) const
{
    if (m_ini == nullptr)
        return def != 0;
    int b = ParseCfgBool(m_ini->GetValue(section.c_str(), key.c_str(), nullptr));
    return b < 0 ? def != 0 : b == 1;
}

std::string CModuleApp::msgLoadDLLfailed(const std::string& name) const
{
    return FillName(m_loadFailedText, name);
}

std::string CModuleApp::msgLoadDLLSymbolFailed(const std::string& name) const
{
    return FillName(m_symbolFailedText, name);
}

void CModuleApp::SetLoadFailureTexts(const std::string& loadFailed, const std::string& symbolFailed)
{
    m_loadFailedText = loadFailed;
    m_symbolFailedText = symbolFailed;
}
