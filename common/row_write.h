// How one row's write to the database went, and the two judgements every direct writer makes
// after a failed statement: whether the server (not the row) is at fault, so that the row is
// kept for another try, and closing a connection that failed with a code, so that the pool
// drops it. The core's event store (corehub/event_dump_sql.cpp) and the rows the plug-ins keep
// through an outage (pending_rows.h) judge alike.
#pragma once

namespace sql {
class Connection;
class SQLException;
}  // namespace sql

// Written; refused for the row's own sake (reported, the row is dropped); or no server took it
// (no connection, the connection died, a lock time-out), so the caller keeps the row.
enum class RowWrite { Written, Rejected, Unreachable };

// A lock wait time-out (1205) or a deadlock (1213), or a connection that no longer calls
// itself valid (or cannot even say so).
bool ServerAtFault(sql::Connection& conn, const sql::SQLException& e);
// After an error with a non-zero code: closes conn while it still calls itself valid, so that
// the pool discards it instead of lending it again.
void CloseFailedConnection(sql::Connection& conn, const sql::SQLException& e);
