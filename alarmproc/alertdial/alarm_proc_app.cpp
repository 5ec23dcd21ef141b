// The alarm plug-in's application object (alarm_proc_app.h): reading its alarmproc row,
// catalogue look-ups, the debug trace and the system-SMS checks. proc_parm's keys are read in
// proc_parm.cpp, the texts stand in alarm_messages.cpp.
#include "alarm_proc_app.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <cstdarg>
#include <functional>
#include <regex>

#include "alarm_carry.h"
#include "common/db_borrow.h"
#include "common/log_front.h"
#include "common/message_catalogue.h"
#include "common/module_frame.h"
#include "common/row_write.h"

namespace alertdial {

namespace {

constexpr int kConnTimeoutMs = 8000;
// Only the first row is read, so when several rows share the module name, the one with the lowest
// proc_code is applied.
constexpr char kRowByModule[] =
    "SELECT proc_code,proc_name,proc_module,proc_parm FROM alarmproc WHERE proc_module=? ORDER BY proc_code";
constexpr char kRowByCode[] = "SELECT proc_code,proc_name,proc_module,proc_parm FROM alarmproc WHERE proc_code=?";

}  // namespace

// The carry is made with the application object and lives as long as the module, so each alarm
// manager can hand its queue, waiting alarms and roster to the next.
CAlarmProcApp::CAlarmProcApp() : m_carry(std::make_unique<CAlarmCarry>()) {}

CAlarmProcApp::~CAlarmProcApp() = default;

RowRead CAlarmProcApp::InitParms()
{
    AlarmRow row;
    // A null code picks the query by module name.
    const RowRead read = FetchRow(nullptr, row);
    // Only a row actually read is applied; NoRow, NoDatabase and Failed leave the settings as they
    // were.
    if (read == RowRead::Read)
        ApplyRow(row);
    return read;
}

RowRead CAlarmProcApp::InitParmsByCode(unsigned procCode)
{
    AlarmRow row;
    const RowRead read = FetchRow(&procCode, row);
    if (read == RowRead::Read)
        ApplyRow(row);
    return read;
}

RowRead CAlarmProcApp::FetchRow(const unsigned* procCode, AlarmRow& row)
{
    if (procCode != nullptr)
        return ReadRow(kRowByCode, [&](sql::PreparedStatement& s) { s.setUInt(1, *procCode); }, row);
    const std::string module = GetModuleName();
    return ReadRow(kRowByModule, [&](sql::PreparedStatement& s) { s.setString(1, module); }, row);
}

void CAlarmProcApp::ApplyRow(const AlarmRow& row)
{
    m_settings.procName = row.name;
    m_settings.procCode = row.code;
    ApplyProcParm(row.parm, m_settings);
}

RowRead CAlarmProcApp::ReadRow(const char* query, const std::function<void(sql::PreparedStatement&)>& bind,
                               AlarmRow& row)
{
    // Without a pool client the result is Failed rather than NoDatabase, so callers do not treat
    // it as worth another try.
    if (getDbHold() == nullptr)
        return RowRead::Failed;
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    // A connection the pool cannot lend is NoDatabase, the outcome that a later reading may retry.
    if (conn.get() == nullptr)
        return RowRead::NoDatabase;
    try {
        std::unique_ptr<sql::PreparedStatement> stmt(conn.get()->prepareStatement(query));
        bind(*stmt);
        std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
        // An empty result is NoRow, not an error, and row is left untouched.
        if (!rs->next())
            return RowRead::NoRow;
        row.parm = rs->getString("proc_parm");
        row.name = rs->getString("proc_name");
        row.code = rs->getUInt("proc_code");
        return RowRead::Read;
    } catch (const sql::SQLException& e) {
        printSqlError("alarmproc/alertdial/alarmproc", "InitParms", 265, e);
        log_warn("read table 'alarmproc' failed");
        // ServerAtFault splits a server that went away (NoDatabase) from a query that failed on
        // its own (Failed). It is asked before CloseFailedConnection is given the same connection.
        const bool away = ServerAtFault(*conn.get(), e);
        CloseFailedConnection(*conn.get(), e);
        return away ? RowRead::NoDatabase : RowRead::Failed;
    }
}

std::string CAlarmProcApp::LoadString(int id) const
{
    return CatalogueText(AlarmMessages(), id);
}

std::string CAlarmProcApp::Format(int id, ...) const
{
    va_list args;
    va_start(args, id);
    std::string text = CatalogueFormat(AlarmMessages(), id, args);
    va_end(args);
    return text;
}

void CAlarmProcApp::OutputDebugMsg(const std::string& text) const
{
    if (!Debugging() || text.empty() || getLog() == nullptr)
        return;
    getLog()->logText(KEL_LOG_DEBUG, text);  // a finished text, never read as a format
}

bool CAlarmProcApp::BeSysSMSSrc(const std::string& number) const
{
    // Only the incoming number is trimmed; listed numbers are compared as stored, so " 10086 "
    // matches a listed "10086" but not a listed " 10086".
    const std::string n = trim(number);
    for (const std::string& listed : m_settings.serviceNumbers)
        if (listed == n)
            return true;
    return false;
}

void CAlarmProcApp::LogIniLoadFailure(const std::string&) const
{
    log_warn("Open config file failed");
}

bool CAlarmProcApp::BeSysSMSForward(const std::string& text) const
{
    const std::string& filter = m_settings.filter;
    if (filter.empty())
        return true;
    try {
        // The expression is compiled on every call, so a filter changed by a reload applies at
        // once.
        const std::regex expression(filter, std::regex::ECMAScript);
        return std::regex_search(text, expression);
    } catch (const std::regex_error&) {
        // A filter that does not compile, such as "a(b", is searched for as a literal substring.
        return text.find(filter) != std::string::npos;
    } catch (const std::exception&) {
        // the matcher ran out of room on a long text: no match
        return false;
    }
}

CAlarmProcApp* getAlarmApp()
{
    return getAppAs<CAlarmProcApp>();
}

}  // namespace alertdial

// The frame's load hook builds this module's object through this function.
CModuleApp* CreateModuleApp()
{
    // Filling the catalogue here on the load thread means later reads from the alarm and delivery
    // threads need no lock.
    alertdial::AlarmMessages();  // filled here, before any other thread of the module exists
    return new alertdial::CAlarmProcApp();
}
