// The judgements after a failed statement (row_write.h).
#include "common/row_write.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>

// Lock-wait time-outs and deadlocks always count as the server's fault. Any other error is judged
// by the connection itself: if it still calls itself valid, the row is to blame. If isValid
// throws, the server is blamed.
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

// Numbers are written bare and texts in single quotes, joined by ", ": name "t" with values {7,
// "x"} gives "t (7, 'x')".
std::string DescribeValues(const std::string& name, const std::vector<RowValue>& values)
{
    std::string out = name + " (";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ", ";
        if (const auto* number = std::get_if<int64_t>(&values[i]))
            out += std::to_string(*number);
        else
            out += "'" + std::get<std::string>(values[i]) + "'";
    }
    return out + ")";
}

// Value i goes to placeholder i+1 because placeholders count from 1. Anything that is not an
// int64_t is bound as a string.
void BindRowValues(sql::PreparedStatement& stmt, const std::vector<RowValue>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const auto at = static_cast<unsigned>(i + 1);
        if (const auto* number = std::get_if<int64_t>(&values[i]))
            stmt.setInt64(at, *number);
        else
            stmt.setString(at, std::get<std::string>(values[i]));
    }
}

// An error with code 0 leaves the connection open, so the pool may lend it again.
void CloseFailedConnection(sql::Connection& conn, const sql::SQLException& e)
{
    if (e.getErrorCode() != 0)
        DiscardConnection(conn);
}

// Both isValid and close are inside the try, so discarding never throws into the error path that
// calls it.
void DiscardConnection(sql::Connection& conn)
{
    try {
        if (conn.isValid())
            conn.close();
    } catch (const sql::SQLException&) {
        // a connection that cannot even be closed is discarded by the pool anyway
    }
}
