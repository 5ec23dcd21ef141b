// CommitTransaction (sql_commit.h): a COMMIT statement instead of the connector's commit().
#include "common/sql_commit.h"

#include <cppconn/connection.h>
#include <cppconn/statement.h>

#include <memory>

void CommitTransaction(sql::Connection& conn)
{
    std::unique_ptr<sql::Statement> st(conn.createStatement());
    st->execute("COMMIT");
}
