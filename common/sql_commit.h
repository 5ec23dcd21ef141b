// Ending a transaction so that a lost connection shows. The connector's own commit() hands
// the client library's answer to nobody: on a connection the server has already dropped it
// returns as if the work were stored, while nothing was. A COMMIT statement goes the way of
// every other statement and raises the client's "server gone" or "lost connection" error.
#pragma once

namespace sql {
class Connection;
}

// Commits the connection's open transaction; throws sql::SQLException when it did not happen.
void CommitTransaction(sql::Connection& conn);
