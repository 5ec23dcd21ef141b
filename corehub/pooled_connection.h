// PooledConnection: one connection borrowed from the module's pool client for one piece of
// work and always handed back, also when the work throws. Discard() closes a connection that
// failed, so the pool drops it instead of lending it again.
#pragma once

#include <cppconn/connection.h>
#include <cppconn/exception.h>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/row_write.h"

class PooledConnection {
public:
    // Waits up to timeoutMs; get() is null without a pool client or a connection.
    explicit PooledConnection(int timeoutMs) : m_pool(getDbHold())
    {
        if (m_pool != nullptr)
            m_conn = m_pool->getConnection(timeoutMs);
    }
    ~PooledConnection()
    {
        if (m_conn != nullptr)
            m_pool->releaseConnection(m_conn);
    }
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;

    sql::Connection* get() const { return m_conn; }
    sql::Connection* operator->() const { return m_conn; }
    explicit operator bool() const { return m_conn != nullptr; }
    CDbhold* pool() const { return m_pool; }

    // After an error with a non-zero code: close the connection while it still calls itself
    // valid, so the pool discards it.
    void Discard()
    {
        if (m_conn != nullptr)
            DiscardConnection(*m_conn);
    }

private:
    CDbhold* m_pool;
    sql::Connection* m_conn = nullptr;
};
