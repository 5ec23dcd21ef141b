// The database test of the role arbiter and the replication restart (database_check.h).
#include "database_check.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <memory>

#include "common/db_borrow.h"
#include "common/detached_command.h"
#include "common/module_frame.h"

namespace twinsync {

namespace {

constexpr int kConnectTimeoutMs = 8000;
// "LIMIT 1" reads on every server family ("LIMIT 0, 1" fails on the PostgreSQL family).
constexpr char kProbeQuery[] = "SELECT equip_no,equip_nm FROM equip LIMIT 1";

// Borrows a pooled connection for up to 8000 ms and runs the probe query. The result is false when
// no connection came, or when the driver threw an SQL error, which is logged first.
bool RunProbe(CDbhold* pool)
{
    CBorrowedConnection conn(pool, kConnectTimeoutMs);
    if (conn.get() == nullptr)
        return false;
    try {
        std::unique_ptr<sql::Statement> st(conn.get()->createStatement());
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery(kProbeQuery));
        // The rows are read to the end but not used: the test is only whether the query ran
        // through.
        while (rs->next()) {
        }
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError("exproc/twinsync/protocal", "DatabaseConnectable", 556, e);
        return false;
    }
}

}  // namespace

CDatabaseProbe::CDatabaseProbe(Clock clock) : m_clock(std::move(clock)) {}

bool CDatabaseProbe::Connectable(CDbhold* pool)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const TimePoint now = m_clock();
    if (!m_started) {
        m_started = true;
        // Backdating the last test by one interval makes the first call run the probe at once.
        m_last = now - kInterval;
    }
    if (now - m_last >= kInterval) {
        m_last = now;
        // A null pool counts as not connectable and runs no query. Either answer is kept and
        // returned unchanged until 120 s have passed again.
        m_result = pool != nullptr && RunProbe(pool);
    }
    return m_result;
}

int DatabaseConnectable()
{
    // A function-local static is built on the first call, thread-safe under C++11, and shared by
    // every later call.
    static CDatabaseProbe probe;
    return probe.Connectable(getDbHold()) ? 1 : 0;
}

bool RestartReplication(const std::string& user, const std::string& password, std::string* why)
{
    return RunDetached({kMysqlProgram, "-u" + user, "-Bse", kReplicationRestartSql}, why, {"MYSQL_PWD=" + password});
}

}  // namespace twinsync
