// How one row's write to the database went, a row's bound values, and the two judgements
// every direct writer makes after a failed statement: whether the server (not the row) is at
// fault, so that the row is kept for another try, and closing a connection that failed with a
// code, so that the pool drops it. The core's event store (corehub/event_dump_sql.cpp) and the
// rows the plug-ins keep through an outage (pending_rows.h) judge alike.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sql {
class Connection;
class PreparedStatement;
class SQLException;
}  // namespace sql

// A bound value: a number (bound as a 64-bit integer) or a text.
using RowValue = std::variant<int64_t, std::string>;

// A row as the log shows it: "alarmrec ('短信', '甲', 1)", texts quoted, numbers bare.
std::string DescribeValues(const std::string& name, const std::vector<RowValue>& values);

// Binds values to stmt's placeholders in order.
void BindRowValues(sql::PreparedStatement& stmt, const std::vector<RowValue>& values);

// Written; refused for the row's own sake (reported, the row is dropped); or no server took it
// (no connection, the connection died, a lock time-out), so the caller keeps the row.
enum class RowWrite { Written, Rejected, Unreachable };

// A lock wait time-out (1205) or a deadlock (1213), or a connection that no longer calls
// itself valid (or cannot even say so).
bool ServerAtFault(sql::Connection& conn, const sql::SQLException& e);
// After an error with a non-zero code: DiscardConnection.
void CloseFailedConnection(sql::Connection& conn, const sql::SQLException& e);
// Closes conn while it still calls itself valid, so that the pool discards it instead of
// lending it again.
void DiscardConnection(sql::Connection& conn);
