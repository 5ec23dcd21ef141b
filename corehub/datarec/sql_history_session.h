// The seam between the SQL history writers and the database: what they do with their one
// pooled connection (a batch statement for writes, a read statement for the day-curve query,
// autocommit, commit). CDbholdHistorySession is the real one, over a connection of the
// module's pool client; tests put a recording double in its place. Database errors are
// printed here in the system's report form (unit "corehub/datarec/datarec_mysql") and
// swallowed. A session belongs to the writer that owns it, on one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "corehub/datarec/sql_history_text.h"

class CDbhold;

namespace sql {
class Connection;
class Statement;
}  // namespace sql

class CSqlHistorySession {
public:
    struct Outcome {
        bool ok = false;
        int code = 0;  // the server's error code of a failure (0 when none was given)
    };
    enum class BlobRead { Error, NoRow, Read };

    virtual ~CSqlHistorySession() = default;

    virtual bool hasConnection() const = 0;
    // Held, and the connection still answers.
    virtual bool isValid() = 0;
    // Closes the held connection, so that the pool discards it when it is handed back.
    virtual void closeConnection() = 0;
    // The statement forms of the connected server; only with a connection.
    virtual SqlHistoryForms forms() = 0;
    virtual std::string quoteId(const std::string& id) = 0;

    // Creates a statement and deletes it again: false without a connection or on an error.
    virtual bool probe(const char* op) = 0;

    // The batch statement: created with the server's query time-out where it takes one.
    virtual bool hasBatch() const = 0;
    virtual bool openBatch(const char* op) = 0;
    virtual void closeBatch() = 0;
    // Switches autocommit; a switch to the state already set sends nothing.
    virtual bool setAutoCommit(bool on, const char* op) = 0;
    // Runs sql on the batch statement. quietWithoutCode: a failure that carries no error code
    // is not printed.
    virtual Outcome execute(const std::string& sql, const char* op, bool quietWithoutCode = false) = 0;
    virtual Outcome commit(const char* op) = 0;
    virtual bool rollback(const char* op) = 0;

    // Runs a query on the read statement and copies at most size bytes of column "data" of
    // its first row into buf.
    virtual BlobRead readBlob(const std::string& sql, unsigned char* buf, unsigned long size,
                              unsigned& len, const char* op) = 0;
};

class CDbholdHistorySession : public CSqlHistorySession {
public:
    // Takes one connection from pool within timeoutMs (none when pool is null or busy).
    explicit CDbholdHistorySession(CDbhold* pool, int timeoutMs = 8000);
    // Deletes both statements and hands the connection back.
    ~CDbholdHistorySession() override;

    bool hasConnection() const override { return m_conn != nullptr; }
    bool isValid() override;
    void closeConnection() override;
    SqlHistoryForms forms() override;
    std::string quoteId(const std::string& id) override;
    bool probe(const char* op) override;
    bool hasBatch() const override { return m_batch != nullptr; }
    bool openBatch(const char* op) override;
    void closeBatch() override;
    bool setAutoCommit(bool on, const char* op) override;
    Outcome execute(const std::string& sql, const char* op, bool quietWithoutCode) override;
    Outcome commit(const char* op) override;
    bool rollback(const char* op) override;
    BlobRead readBlob(const std::string& sql, unsigned char* buf, unsigned long size,
                      unsigned& len, const char* op) override;

private:
    CDbhold* m_pool;
    sql::Connection* m_conn = nullptr;
    std::unique_ptr<sql::Statement> m_batch;
    std::unique_ptr<sql::Statement> m_read;
    std::optional<bool> m_autoCommit;  // unknown until this session first sets it
};

// The unit name of this store's database-error reports.
extern const char* const kSqlHistoryUnit;
