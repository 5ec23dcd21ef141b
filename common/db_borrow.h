// A database connection borrowed from the module's pool client for one piece of work and
// handed back when the object goes out of scope, on every path (exceptions included).
// One object belongs to one thread.
#pragma once

#include "common/dbhold_client.h"

class CBorrowedConnection {
public:
    // Borrows from hold (may be null) within timeoutMs; check get() afterwards.
    CBorrowedConnection(CDbhold* hold, int timeoutMs)
        : m_hold(hold), m_conn(hold != nullptr ? hold->getConnection(timeoutMs) : nullptr)
    {
    }
    ~CBorrowedConnection()
    {
        if (m_hold != nullptr && m_conn != nullptr)
            m_hold->releaseConnection(m_conn);
    }
    CBorrowedConnection(const CBorrowedConnection&) = delete;
    CBorrowedConnection& operator=(const CBorrowedConnection&) = delete;

    sql::Connection* get() const { return m_conn; }
    CDbhold* hold() const { return m_hold; }

private:
    CDbhold* m_hold;
    sql::Connection* m_conn;
};
