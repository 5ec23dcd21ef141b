// CDbholdHistorySession: the SQL history writers' one pooled connection, its batch and read
// statements, and the report lines of database errors. The writers' logic is in
// datarec_mysql.cpp; the statement texts in sql_history_text.cpp.
#include "corehub/datarec/sql_history_session.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <istream>

#include "common/dbhold_client.h"
#include "common/sql_commit.h"

const char* const kSqlHistoryUnit = "corehub/datarec/datarec_mysql";

namespace {

void report(const char* op, int line, const sql::SQLException& e)
{
    printSqlError(kSqlHistoryUnit, op, line, e);
}

}  // namespace

CDbholdHistorySession::CDbholdHistorySession(CDbhold* pool, int timeoutMs) : m_pool(pool)
{
    // The connection is taken once here; with a null pool or no connection given, m_conn stays
    // null and the calls below fail without reaching the server.
    if (m_pool != nullptr)
        m_conn = m_pool->getConnection(timeoutMs);
}

CDbholdHistorySession::~CDbholdHistorySession()
{
    // The statements are dropped before the connection is given back to the pool.
    m_batch.reset();
    m_read.reset();
    if (m_pool != nullptr && m_conn != nullptr)
        m_pool->releaseConnection(m_conn);
}

bool CDbholdHistorySession::isValid()
{
    if (m_conn == nullptr)
        return false;
    try {
        return m_conn->isValid();
    } catch (const sql::SQLException&) {
        return false;
    }
}

void CDbholdHistorySession::closeConnection()
{
    if (m_conn == nullptr)
        return;
    // Statements go first; the connection is closed but stays in m_conn, so the destructor still
    // hands it back to the pool.
    m_batch.reset();
    m_read.reset();
    try {
        m_conn->close();
    } catch (const sql::SQLException&) {
        // Closed either way: the pool drops a connection that no longer answers.
    }
}

SqlHistoryForms CDbholdHistorySession::forms()
{
    // The session holds a connection, so the server's kind is known.
    return ChooseSqlHistoryForms(*m_pool);
}

std::string CDbholdHistorySession::quoteId(const std::string& id)
{
    try {
        return m_pool->escapeId(id);
    } catch (const sql::SQLException&) {
        return id;
    }
}

bool CDbholdHistorySession::probe(const char* op)
{
    if (m_conn == nullptr)
        return false;
    try {
        // Checks the connection only by creating and discarding a statement; no statement text is
        // sent.
        std::unique_ptr<sql::Statement> st(m_conn->createStatement());
        return st != nullptr;
    } catch (const sql::SQLException& e) {
        report(op, __LINE__, e);
        return false;
    }
}

bool CDbholdHistorySession::openBatch(const char* op)
{
    if (m_batch)
        return true;
    if (m_conn == nullptr)
        return false;
    try {
        // An exception from setQueryTimeout is reported, but a statement created before it is
        // kept, so openBatch still returns true.
        m_batch.reset(m_conn->createStatement());
        if (m_batch && forms().queryTimeout)
            m_batch->setQueryTimeout(kSqlQueryTimeoutSeconds);
    } catch (const sql::SQLException& e) {
        report(op, __LINE__, e);
    }
    return m_batch != nullptr;
}

void CDbholdHistorySession::closeBatch()
{
    m_batch.reset();
}

bool CDbholdHistorySession::setAutoCommit(bool on, const char* op)
{
    if (m_conn == nullptr)
        return false;
    // m_autoCommit holds the last mode set; a failed switch clears it, so the next call goes to
    // the server whichever mode is asked for.
    if (m_autoCommit == on)
        return true;
    try {
        m_conn->setAutoCommit(on);
        m_autoCommit = on;
        return true;
    } catch (const sql::SQLException& e) {
        m_autoCommit.reset();
        report(op, __LINE__, e);
        return false;
    }
}

CSqlHistorySession::Outcome CDbholdHistorySession::execute(const std::string& text, const char* op,
                                                           bool quietWithoutCode)
{
    Outcome o;
    // Without an open batch the outcome stays not ok with its default code, and nothing is
    // reported.
    if (!m_batch)
        return o;
    try {
        m_batch->execute(text);
        o.ok = true;
    } catch (const sql::SQLException& e) {
        o.code = e.getErrorCode();
        // Errors with code 0 are not reported when quietWithoutCode is set; the code is still
        // passed back in the outcome.
        if (o.code != 0 || !quietWithoutCode)
            report(op, __LINE__, e);
    }
    return o;
}

CSqlHistorySession::Outcome CDbholdHistorySession::commit(const char* op)
{
    Outcome o;
    if (m_conn == nullptr)
        return o;
    try {
        CommitTransaction(*m_conn);
        o.ok = true;
    } catch (const sql::SQLException& e) {
        // Every commit failure is reported, and its code is returned with the outcome.
        o.code = e.getErrorCode();
        report(op, __LINE__, e);
    }
    return o;
}

bool CDbholdHistorySession::rollback(const char* op)
{
    if (m_conn == nullptr)
        return false;
    try {
        m_conn->rollback();
        return true;
    } catch (const sql::SQLException& e) {
        report(op, __LINE__, e);
        return false;
    }
}

CSqlHistorySession::BlobRead CDbholdHistorySession::readBlob(const std::string& text,
                                                             unsigned char* buf,
                                                             unsigned long size, unsigned& len,
                                                             const char* op)
{
    // len is cleared first, so every outcome other than Read leaves it 0.
    len = 0;
    if (m_conn == nullptr)
        return BlobRead::Error;
    try {
        if (!m_read)
            m_read.reset(m_conn->createStatement());
        std::unique_ptr<sql::ResultSet> rs(m_read->executeQuery(text));
        // Only the first row's "data" column is read; no row or no blob gives NoRow rather than
        // Error.
        if (!rs || !rs->next())
            return BlobRead::NoRow;
        std::unique_ptr<std::istream> in(rs->getBlob("data"));
        if (!in)
            return BlobRead::NoRow;
        unsigned long got = 0;
        // A blob stream may hand its bytes over in pieces: read while bytes are wanted.
        while (got < size && in->good()) {
            in->read(reinterpret_cast<char*>(buf) + got, static_cast<std::streamsize>(size - got));
            got += static_cast<unsigned long>(in->gcount());
        }
        len = static_cast<unsigned>(got);
        return BlobRead::Read;
    } catch (const sql::SQLException& e) {
        // The failing statement text goes to stdout before the error report.
        writeStdout(text + "\n");
        report(op, __LINE__, e);
        return BlobRead::Error;
    }
}
