// The judgements after a failed statement (row_write.h).
#include "common/row_write.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>

bool ServerAtFault(sql::Connection& conn, const sql::SQLException& e)
{
    const int code = e.getErrorCode();
    if (code == 1205 || code == 1213)  // lock wait time-out, deadlock
        return true;
    try {
        return !conn.isValid();
    } catch (const sql::SQLException&) {
        return true;
    }
}

void CloseFailedConnection(sql::Connection& conn, const sql::SQLException& e)
{
    if (e.getErrorCode() == 0)
        return;
    try {
        if (conn.isValid())
            conn.close();
    } catch (const sql::SQLException&) {
        // a connection that cannot even be closed is discarded by the pool anyway
    }
}
