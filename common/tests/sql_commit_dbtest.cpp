// CommitTransaction on the private MariaDB: work committed is seen by another connection, and a
// connection the server dropped before the commit raises an error instead of the connector's
// silent success, with nothing stored.
#include "common/sql_commit.h"

#include "common/dbhold_client.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string commitCell(sql::Connection* c, const std::string& query)
{
    std::unique_ptr<sql::Statement> st(c->createStatement());
    std::unique_ptr<sql::ResultSet> rs(st->executeQuery(query));
    return rs->next() ? std::string(rs->getString(1)) : "";
}

void commitRun(sql::Connection* c, const std::string& statement)
{
    std::unique_ptr<sql::Statement> st(c->createStatement());
    st->execute(statement);
}

}  // namespace

TEST(SqlCommitDb, CommitsAndRaisesWhenTheServerDroppedTheConnection)
{
    CDbhold client;
    sql::Connection* work = client.getConnection(8000);
    sql::Connection* other = client.getConnection(8000);
    ASSERT_NE(work, nullptr);
    ASSERT_NE(other, nullptr);
    commitRun(other, "CREATE TABLE IF NOT EXISTS sql_commit_probe (v INT)");
    commitRun(other, "DELETE FROM sql_commit_probe");

    work->setAutoCommit(false);
    commitRun(work, "INSERT INTO sql_commit_probe VALUES (1)");
    CommitTransaction(*work);
    EXPECT_EQ(commitCell(other, "SELECT GROUP_CONCAT(v) FROM sql_commit_probe"), "1");

    // Still in a transaction after the commit: a second row, then the server drops the session.
    commitRun(work, "INSERT INTO sql_commit_probe VALUES (2)");
    commitRun(other, "KILL CONNECTION " + commitCell(work, "SELECT CONNECTION_ID()"));
    EXPECT_THROW(CommitTransaction(*work), sql::SQLException);
    EXPECT_EQ(commitCell(other, "SELECT GROUP_CONCAT(v) FROM sql_commit_probe"), "1");

    commitRun(other, "DROP TABLE sql_commit_probe");
    client.releaseConnection(work);
    client.releaseConnection(other);
}
