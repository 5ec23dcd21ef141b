// CDbhold and the database-error report lines. The server-kind patterns are compiled once
// here and applied once per module, when the first connection is learned; the members only
// read the stored answers. The connector is used only through its headers: its classes are
// reached through virtual calls and its exception is inline, so common links no connector.
#include "common/dbhold_client.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/metadata.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "common/string_util.h"

namespace {

// MySQL shares the final return with any value outside the enum, so the MySQL label is also the
// fallback.
const char* CodeLabelText(SqlCodeLabel label)
{
    switch (label) {
    case SqlCodeLabel::Database:
        return " (Database error code: ";
    case SqlCodeLabel::Plain:
        return " (Error code: ";
    case SqlCodeLabel::MySQL:
        break;
    }
    return " (MySQL error code: ";
}

std::string ReportHead(const char* kind, const std::string& unit, const std::string& function,
                       int line)
{
    return std::string("# ERR: ") + kind + " in " + unit + "(" + function + ") on line " +
           std::to_string(line) + "\n";
}

// True when the whole text matches and the pattern's first group took part.
bool MatchesWithGroup(const std::string& text, const char* pattern)
{
    // The pattern is compiled again on every call, and regex_match needs the whole text to match;
    // a pattern that fails to compile counts as no match instead of throwing.
    try {
        std::regex re(pattern, std::regex::ECMAScript);
        std::smatch m;
        return std::regex_match(text, m, re) && m.size() > 1 && m[1].matched;
    } catch (const std::regex_error&) {
        return false;
    }
}

// VERSION() is tried first; the banner query is used only when VERSION() throws.
const char* kVersionQuery = "SELECT VERSION()";
const char* kBannerQuery =
    "SELECT * FROM V$VERSION WHERE (BANNER like '%oracle%') OR (BANNER like '%DM Database%')";

}  // namespace

// ---- report lines ----

void writeStdout(const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A short write goes on with the bytes still left and EINTR retries, but a zero return or
        // any other error drops the rest of the text without a report.
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string SqlErrorReport(const std::string& unit, const std::string& function, int line,
                           const sql::SQLException& e, SqlCodeLabel label)
{
    // The second line reads, for example, "# ERR: <what()> (MySQL error code: 1146, SQLState:
    // 42S02 )\n"; the space before ")" is part of the format.
    return ReportHead("SQLException", unit, function, line) + "# ERR: " + e.what() +
           CodeLabelText(label) + std::to_string(e.getErrorCode()) + ", SQLState: " +
           e.getSQLState() + " )\n";
}

std::string RuntimeErrorReport(const std::string& unit, const std::string& function, int line,
                               const std::exception& e)
{
    return ReportHead("runtime_error", unit, function, line) + "# ERR: " + e.what() + "\n";
}

void printSqlError(const std::string& unit, const std::string& function, int line,
                   const sql::SQLException& e, SqlCodeLabel label)
{
    writeStdout(SqlErrorReport(unit, function, line, e, label));
}

void printRuntimeError(const std::string& unit, const std::string& function, int line,
                       const std::exception& e)
{
    writeStdout(RuntimeErrorReport(unit, function, line, e));
}

void printConnectError(const sql::SQLException& e)
{
    writeStdout("Error code: " + std::to_string(e.getErrorCode()) + "\nSQLState: " +
                e.getSQLState() + "\n");
}

// ---- server kind ----

ServerKind ClassifyServer(const std::string& driverName, const std::string& version)
{
    ServerKind k;
    k.mysql = ifindString(driverName, "mysql") || ifindString(driverName, "myodbc");
    // The emptiness test short-circuits before the regex, so PostgreSQL needs both the psqlodbc
    // driver and a version string.
    k.postgresql = ifindString(driverName, "psqlodbc") && !version.empty() &&
                   MatchesWithGroup(version, "^(PostgreSQL) .+$");
    k.kingbase = MatchesWithGroup(version, "^(Kingbase)ES .+$");
    k.dameng = MatchesWithGroup(version, "^(DM) Database Server .+$");
    // Each flag is set independently, so more than one can be true. openGauss allows an empty
    // prefix before "(" through "*", while GaussDB needs at least one prefix character through
    // "+".
    k.openGauss = MatchesWithGroup(version, "^[a-z\n -]*\\((openGauss)[^)]*\\).+$");
    k.gaussDB = MatchesWithGroup(version, "^[a-z\n -]+\\((GaussDB)[^)]*\\).+$");
    return k;
}

std::string EscapeIdentifier(const std::string& id, const std::string& quote, bool mysql)
{
    if (quote.empty())
        return id;
    // With quote "`", id "a`b" becomes "`a``b`"; for MySQL, "t.c" becomes "`t`.`c`".
    std::string inner = ReplaceAll(id, quote, quote + quote);
    if (mysql)
        inner = ReplaceAll(inner, ".", quote + "." + quote);
    return quote + inner + quote;
}

std::string LearnServerVersion(const FirstCellQuery& query)
{
    try {
        // A VERSION() that returns no row gives "" at once and does not fall back to the banner.
        return query(kVersionQuery).value_or("");
    } catch (const sql::SQLException&) {
        // Dameng (and Oracle) have no VERSION(); their banner view names the server.
    }
    try {
        return query(kBannerQuery).value_or("");
    } catch (const sql::SQLException& e) {
        printSqlError("dlif", "getConnection", 100, e, SqlCodeLabel::Database);
    }
    return "";
}

// ---- the client ----

CDbhold::CDbhold(const std::string& library)
{
    // The two function pointers are assigned only after both symbols are found; after any failure
    // both stay null, so getConnection returns null and releaseConnection does nothing.
    if (!m_library.Open(library)) {
        writeStdout(m_library.LoaderError() + "\n");
        return;
    }
    auto get = m_library.Symbol<GetFn>("getConnection");
    if (get == nullptr) {
        writeStdout("Cannot load symbol 'getConnection': " + m_library.LoaderError() + "\n");
        return;
    }
    auto release = m_library.Symbol<ReleaseFn>("releaseConnection");
    if (release == nullptr) {
        writeStdout("Cannot load symbol 'releaseConnection': " + m_library.LoaderError() + "\n");
        // Without a way back every borrowed connection would hold a pool slot for good and
        // drain the pool; such a library gives no connections at all.
        return;
    }
    m_get = get;
    m_release = release;
}

CDbhold::~CDbhold()
{
    // The pointers point into the library, so they are cleared before it is closed.
    m_get = nullptr;
    m_release = nullptr;
    m_library.Close();
}

sql::Connection* CDbhold::getConnection(int timeout)
{
    if (m_get == nullptr)
        return nullptr;
    sql::Connection* c = m_get(timeout);
    // The acquire load keeps later calls off the lock; learnServer checks again under the lock.
    // The connection is returned even when learning fails.
    if (c != nullptr && !m_learned.load(std::memory_order_acquire))
        learnServer(c);
    return c;
}

void CDbhold::releaseConnection(sql::Connection*& c)
{
    // m_release is null only when the constructor bound nothing, and then getConnection never
    // handed out a connection, so c is left as it is.
    if (m_release == nullptr)
        return;
    m_release(c);
    c = nullptr;
}

void CDbhold::learnServer(sql::Connection* c)
{
    std::lock_guard<std::mutex> lock(m_learnLock);
    // A relaxed load is enough here, because the thread that stored true held this same lock.
    if (m_learned.load(std::memory_order_relaxed))
        return;  // another thread learned it while this one waited
    try {
        sql::DatabaseMetaData* meta = c->getMetaData();  // owned by the connection
        std::string quote = meta->getIdentifierQuoteString();
        // A quote string of a single space means the server does not quote, so escapeId then
        // returns ids unchanged.
        m_quote = quote == " " ? "" : quote;
        m_driverName = meta->getDriverName();
    } catch (const sql::SQLException& e) {
        // Nothing learned; the next connection tries again.
        printSqlError("dlif", "getConnection", 100, e, SqlCodeLabel::Database);
        // m_learned stays false, so every getConnection call tries to learn again.
        return;
    }
    std::unique_ptr<sql::Statement> stmt;
    try {
        stmt.reset(c->createStatement());
    } catch (const sql::SQLException& e) {
        printSqlError("dlif", "getConnection", 108, e, SqlCodeLabel::Database);
    }
    // When no statement could be made, the version stays "" and the server still counts as
    // learned. Every version pattern then fails, so only the mysql flag can be true, for good.
    if (stmt) {
        m_version = LearnServerVersion([&stmt](const std::string& sql) -> std::optional<std::string> {
            // Each query's result set is owned here and freed before the next query runs on the
            // same statement.
            std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery(sql));
            if (rs && rs->next())
                return std::string(rs->getString(1));
            return std::nullopt;
        });
    }
    m_kind = ClassifyServer(m_driverName, m_version);
    // The release store publishes the fields written above to the acquire loads in the readers.
    m_learned.store(true, std::memory_order_release);
}

const ServerKind& CDbhold::kind() const
{
    // Every is... predicate goes through this check, so each of them throws until the first
    // successful learn.
    if (!m_learned.load(std::memory_order_acquire))
        throw sql::SQLException(m_notConnected);
    return m_kind;
}

std::string CDbhold::getDriverName() const
{
    if (!m_learned.load(std::memory_order_acquire))
        throw sql::SQLException("The driver name is invalid before the function getConnection is called");
    return m_driverName;
}

bool CDbhold::isDriverMySQL() const { return kind().mysql; }
bool CDbhold::isDriverPostgreSQL() const { return kind().postgresql; }
bool CDbhold::isKingbase() const { return kind().kingbase; }
bool CDbhold::isDamengDB() const { return kind().dameng; }
bool CDbhold::isOpenGauss() const { return kind().openGauss; }
bool CDbhold::isGaussDB() const { return kind().gaussDB; }

std::string CDbhold::escapeId(const std::string& id) const
{
    // The check is done here, so m_kind is read directly instead of through kind().
    if (!m_learned.load(std::memory_order_acquire))
        throw sql::SQLException("The called function escapeId is invalid before the function getConnection is called");
    return EscapeIdentifier(id, m_quote, m_kind.mysql);
}
