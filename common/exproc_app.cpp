// CExProcApp: the object itself (creation, release and the exit command), its settings (the
// exproc row and proc_parm), texts, debug output and the processor's own events. The entry
// points in their reference form are in exproc_entries.cpp, the exchange with the core in
// exproc_dispatch.cpp.
#include "common/exproc_app.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <cstdarg>
#include <cstdio>
#include <functional>

#include "common/db_borrow.h"
#include "common/dbhold_client.h"
#include "common/detached_command.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/msg_rtn.h"
#include "common/row_write.h"

namespace {

constexpr char kRowByCode[] =
    "SELECT proc_code,proc_name,proc_module,proc_parm FROM exproc WHERE proc_code=?";
constexpr char kRowByModule[] =
    "SELECT proc_code,proc_name,proc_module,proc_parm FROM exproc WHERE proc_module=? ORDER BY proc_code";

}  // namespace

int CExProcManager::EquipConf(const std::string&, const std::string&, CMsgRtn*)
{
    return -1;
}

void CExProcManager::AddEvent(const CEventItem&) {}

CExProcApp::CExProcApp() = default;

// The wait's worker is ended first, so its load cannot create a new manager after DropManager has
// deleted the current one.
CExProcApp::~CExProcApp()
{
    StopDatabaseWait();
    DropManager();
    CExProcApp::Release();
}

void CExProcApp::Release()
{
    CModuleApp::Release();
    std::string command;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        // Swapping under the lock clears the command and runs it outside the lock. A second
        // Release, such as the destructor's after an explicit one, finds it empty and starts
        // nothing.
        command.swap(m_exitCmd);
    }
    if (command.empty())
        return;
    // Detached and in a session of its own, so the command outlives the gateway it stops.
    std::vector<std::string> argv = command == "shutdown"
                                        ? std::vector<std::string>{"shutdown", "-P", "now"}
                                        : std::vector<std::string>{"reboot"};
    std::string why;
    if (!RunDetached(argv, &why))
        fprintf(stderr, "%s: %s not started: %s\n", GetModuleName().c_str(), argv[0].c_str(), why.c_str());
}

void CExProcApp::LogIniLoadFailure(const std::string&) const
{
    log_warn("Open config file failed");
}

std::unique_ptr<CExProcManager> CExProcApp::CreateManager()
{
    return nullptr;
}

void CExProcApp::DropManager()
{
    std::lock_guard<std::recursive_mutex> lock(m_entryLock);
    // The pointer is exchanged to null first, so Manager() shows no manager while this one is
    // being torn down.
    CExProcManager* manager = m_manager.exchange(nullptr);
    if (manager == nullptr)
        return;
    // Stop returns only after the manager's threads have ended, so ReleaseAll never frees what a
    // running thread still uses.
    manager->Stop();
    manager->ReleaseAll();
    delete manager;
}

// ---- settings -------------------------------------------------------------------------------

bool CExProcApp::InitParms(unsigned proc_code)
{
    std::string parm;
    // In the by-module form the row supplies proc_code, so the proc_code argument is not stored.
    if (m_rowByModule.load()) {
        ReadProcRowByModule(parm);
    } else {
        SetProcCode(proc_code);
        ReadProcRowByCode(proc_code, parm);
    }
    Json::Value parms;
    // A row that was not found leaves parm empty, which does not parse. The settings, including
    // the debug flag, then keep their current values.
    if (ParseParmObject(parm, parms))
        ApplyParms(parms);
    return true;
}

void CExProcApp::ApplyParms(const Json::Value& parms)
{
    // Starting from the current flag means an absent or non-boolean "debug" key leaves the flag
    // unchanged.
    bool debug = isDebug();
    if (ReadBoolKey(parms, "debug", debug))
        SetDebug(debug);
}

namespace {

// Runs one row query with one bound parameter; the first row's name, code and parm. noServer
// tells a read that found no server (no connection, or one the server failed) from one that
// found no such row or a statement error.
bool ReadRow(CDbhold* pool, const char* query, const std::function<void(sql::PreparedStatement&)>& bind,
             unsigned& code, std::string& name, std::string& parm, bool& noServer)
{
    noServer = false;
    CBorrowedConnection conn(pool, CExProcApp::kConnectTimeoutMs);
    if (conn.get() == nullptr) {
        // A missing pool client also gives no connection, but it counts as no server only when a
        // pool exists.
        noServer = pool != nullptr;
        return false;
    }
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(query));
        bind(*st);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        if (!rs->next())
            return false;
        code = rs->getUInt(1);
        name = rs->getString(2);
        // Column 3, proc_module, is selected but not read.
        parm = rs->getString(4);
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError("exproc", "InitParms", 306, e);
        // ServerAtFault judges from the exception whether the server failed or only this
        // statement. Only the former makes the load wait for the database.
        noServer = ServerAtFault(*conn.get(), e);
        return false;
    }
}

}  // namespace

bool CExProcApp::ReadProcRowByCode(unsigned proc_code, std::string& parm)
{
    unsigned code = 0;
    std::string name;
    bool noServer = false;
    const bool read = ReadRow(getDbHold(), kRowByCode,
                              [proc_code](sql::PreparedStatement& st) { st.setUInt(1, proc_code); }, code, name,
                              parm, noServer);
    // This is stored whether or not the read succeeded, so each read replaces what the previous
    // one found.
    m_rowFoundNoServer.store(noServer);
    if (!read)
        return false;
    SetProcName(name);
    return true;
}

bool CExProcApp::ReadProcRowByModule(std::string& parm)
{
    const std::string module = GetModuleName();
    unsigned code = 0;
    std::string name;
    bool noServer = false;
    const bool read = ReadRow(getDbHold(), kRowByModule,
                              [&module](sql::PreparedStatement& st) { st.setString(1, module); }, code, name, parm,
                              noServer);
    m_rowFoundNoServer.store(noServer);
    if (!read)
        return false;
    // Unlike the by-code read, the proc code comes from the row found, which is the lowest
    // proc_code for this module.
    SetProcCode(code);
    SetProcName(name);
    return true;
}

bool CExProcApp::ParseParmObject(const std::string& text, Json::Value& out)
{
    Json::Value value;
    if (!ParseJsonText(text, value) || !value.isObject())
        return false;
    out = std::move(value);
    return true;
}

bool CExProcApp::ReadUnsignedKey(const Json::Value& obj, const char* key, uint32_t& field, uint32_t floor)
{
    const Json::Value& v = obj[key];
    if (!v.isUInt())
        return false;
    uint32_t value = v.asUInt();
    // With floor 5, a value of 3 stores 5 and a value of 9 stores 9. A negative, missing or string
    // value returns false and leaves field as it was.
    field = value < floor ? floor : value;
    return true;
}

bool CExProcApp::ReadBoolKey(const Json::Value& obj, const char* key, bool& field)
{
    const Json::Value& v = obj[key];
    if (!v.isBool())
        return false;
    field = v.asBool();
    return true;
}

bool CExProcApp::ReadStringKey(const Json::Value& obj, const char* key, std::string& field)
{
    const Json::Value& v = obj[key];
    if (!v.isString())
        return false;
    field = v.asString();
    return true;
}

std::string CExProcApp::getSettingFile() const
{
    std::string dir = getCfgString("PATH", "SETTING");
    if (dir.empty())
        return dir;
    // For example, "cfg" and "cfg/" both give "cfg/setting.json".
    if (dir.back() != '/')
        dir += '/';
    return dir + "setting.json";
}

std::string CExProcApp::escapeId(const std::string& id) const
{
    CDbhold* pool = getDbHold();
    // Without a pool client, the id is returned unquoted.
    return pool != nullptr ? pool->escapeId(id) : id;
}

// ---- texts, debug output, events --------------------------------------------------------------

void CExProcApp::SetMessages(MessageTable texts)
{
    m_messages = std::move(texts);
    // Both ids must be present. One alone sets no load-failure texts.
    if (m_messages.count(121) != 0 && m_messages.count(122) != 0)
        SetLoadFailureTexts(m_messages.at(121), m_messages.at(122));
}

std::string CExProcApp::LoadString(int id) const
{
    return CatalogueText(m_messages, id);
}

std::string CExProcApp::Format(int id, ...) const
{
    va_list args;
    va_start(args, id);
    // The argument list is handed on as a va_list, so va_end runs only after CatalogueFormat has
    // used it.
    std::string text = CatalogueFormat(m_messages, id, args);
    va_end(args);
    return text;
}

void CExProcApp::OutputDebugMsg(const std::string& text) const
{
    if (isDebug() && !text.empty())
        log_debug("%s", text.c_str());
}

bool CExProcApp::ReportEvent(const std::string& text, bool withProcName, unsigned station) const
{
    if (exproc::fpUpEvent == nullptr)
        return false;
    CEventItem event;
    // For example, with station 0, a kept station of 3 and module name "m", this gives "S3_m".
    event.identify = "S" + std::to_string(station != 0 ? station : LocalStaNo()) + "_" + GetModuleName();
    event.level = m_eventStyle.level;
    event.alarmscheme = m_eventStyle.alarmscheme;
    event.flag = m_eventStyle.flag;
    event.event = withProcName ? GetProcName() + ":" + text : text;
    event.proc = LoadString(m_texts.supplierNote);
    std::string json = event.toJsonText();
    if (json.empty())
        return false;
    // A non-zero return from the core means it took the event.
    return exproc::fpUpEvent(1, reinterpret_cast<unsigned char*>(json.data()),
                             static_cast<unsigned>(json.size())) != 0;
}

// ---- accessors --------------------------------------------------------------------------------

std::string CExProcApp::GetProcName() const
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_procName;
}

void CExProcApp::SetProcName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    m_procName = name;
}

void CExProcApp::appendExitCmd(const std::string& command)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    m_exitCmd = command;
}

std::string CExProcApp::GetExitCmd() const
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_exitCmd;
}

CExProcApp* getExProcApp()
{
    return getAppAs<CExProcApp>();
}

std::string ExProcQuotedId(const std::string& id)
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->escapeId(id) : id;
}

void AddMsgCut(CMsgRtn* rtn, const std::string& text)
{
    if (rtn == nullptr)
        return;
    constexpr size_t kMax = CMsgRtn::kSlotSize - 1;
    if (text.size() <= kMax) {
        rtn->AddMsg(text.c_str());
        return;
    }
    size_t cut = kMax;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    rtn->AddMsg(text.substr(0, cut).c_str());
}
