// The pool client every module owns (CDbhold): it opens the pool library "libdbhold.so" by
// name, borrows and returns connections, and learns once what kind of server it talks to, so
// that SQL can pick its dialect and quote identifiers. Also the database-error report lines
// that every module prints. The pool itself is lib/dbhold/. Any thread may call any member;
// the server facts are learned under a lock once and are read-only afterwards.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/module_loader.h"

namespace sql {
class Connection;
class SQLException;
}  // namespace sql

// ---- database-error report lines (standard output) ----

// The code label of the second line: " (MySQL error code: " for module SQL, " (Database error
// code: " for the pool client, " (Error code: " for the pool library.
enum class SqlCodeLabel { MySQL, Database, Plain };

// "# ERR: SQLException in <unit>(<function>) on line <line>\n"
// "# ERR: <text><label><code>, SQLState: <state> )\n"
std::string SqlErrorReport(const std::string& unit, const std::string& function, int line,
                           const sql::SQLException& e, SqlCodeLabel label);
// "# ERR: runtime_error in <unit>(<function>) on line <line>\n# ERR: <text>\n"
std::string RuntimeErrorReport(const std::string& unit, const std::string& function, int line,
                               const std::exception& e);
void printSqlError(const std::string& unit, const std::string& function, int line,
                   const sql::SQLException& e, SqlCodeLabel label = SqlCodeLabel::MySQL);
void printRuntimeError(const std::string& unit, const std::string& function, int line,
                       const std::exception& e);
// The pool library's form for a failed connection attempt: "Error code: N\nSQLState: S\n".
void printConnectError(const sql::SQLException& e);
// Writes text as it is to standard output in one write, bypassing stdio buffers, so that
// these lines keep their order with outMsg lines.
void writeStdout(const std::string& text);

// ---- server kind: pure decisions from what the first connection reported ----

struct ServerKind {
    bool mysql = false;       // driver name contains "mysql" or "myodbc" (any case)
    bool postgresql = false;  // driver "psqlodbc" and version "PostgreSQL ..."
    bool kingbase = false;    // version "KingbaseES ..."
    bool dameng = false;      // version "DM Database Server ..."
    bool openGauss = false;   // version "... (openGauss ...) ..."
    bool gaussDB = false;     // version "... (GaussDB ...) ..."
};
ServerKind ClassifyServer(const std::string& driverName, const std::string& version);

// Encloses id in quote, doubling every quote inside it; for MySQL also splits at "." so that
// a.b names column b of table a. An empty quote (a server that does not quote) returns id.
std::string EscapeIdentifier(const std::string& id, const std::string& quote, bool mysql);

// Runs one query and gives the first column of its first row (nullopt when no row); throws
// sql::SQLException as the connector does.
using FirstCellQuery = std::function<std::optional<std::string>(const std::string& sql)>;
// "SELECT VERSION()", and on an error the V$VERSION banner query of Dameng and Oracle; when
// that fails too, the report (line 100) is printed and the version is "".
std::string LearnServerVersion(const FirstCellQuery& query);

// ---- the client ----

class CDbhold {
public:
    // Binds "libdbhold.so" (or another pool library, for tests) and its two functions.
    explicit CDbhold(const std::string& library = "libdbhold.so");
    virtual ~CDbhold();
    CDbhold(const CDbhold&) = delete;
    CDbhold& operator=(const CDbhold&) = delete;

    // A connection within timeout milliseconds, or null (no pool library, or the pool had
    // none in time). The first success also learns the server facts.
    sql::Connection* getConnection(int timeout);
    // Hands c back to the pool and sets it to null.
    void releaseConnection(sql::Connection*& c);

    // Each of these throws sql::SQLException until a connection has been obtained once.
    std::string getDriverName() const;
    bool isDriverMySQL() const;
    bool isDriverPostgreSQL() const;
    bool isKingbase() const;
    bool isDamengDB() const;
    bool isOpenGauss() const;
    bool isGaussDB() const;
    std::string escapeId(const std::string& id) const;

private:
    using GetFn = sql::Connection* (*)(int);
    using ReleaseFn = void (*)(sql::Connection*);

    void learnServer(sql::Connection* c);
    const ServerKind& kind() const;

    const std::string m_notConnected =
        "To inquire Type of database is invalid before the function getConnection is called";
    CModuleHandle m_library;
    GetFn m_get = nullptr;
    ReleaseFn m_release = nullptr;

    // Written once under m_learnLock, then only read; m_learned publishes them.
    std::mutex m_learnLock;
    std::atomic<bool> m_learned{false};
    std::string m_quote;
    std::string m_driverName;
    std::string m_version;
    ServerKind m_kind;
};
