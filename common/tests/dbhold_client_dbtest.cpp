// The pool client over the real pool library and the private MariaDB: the library opened by
// name reads the fixture's kel.cfg (enciphered login), the server is learned as MySQL, and
// identifiers quoted by escapeId work on the server. Also many threads learning at once.
#include "common/dbhold_client.h"

#include <cppconn/connection.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::string fixtureDatabase()
{
    std::ifstream env(std::string(std::getenv("KEL_TEST_DIR") ? std::getenv("KEL_TEST_DIR") : KEL_TEST_DIR) +
                      "/env");
    for (std::string line; std::getline(env, line);)
        if (line.rfind("TESTDB_NAME=", 0) == 0)
            return line.substr(12);
    return "";
}

std::string firstCell(sql::Connection* c, const std::string& query)
{
    std::unique_ptr<sql::Statement> st(c->createStatement());
    std::unique_ptr<sql::ResultSet> rs(st->executeQuery(query));
    return rs->next() ? std::string(rs->getString(1)) : "";
}

}  // namespace

TEST(DbholdClientDb, LearnsTheServerAndQuotesForIt)
{
    CDbhold client;
    EXPECT_THROW(client.isDriverMySQL(), sql::SQLException);
    sql::Connection* c = client.getConnection(8000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(firstCell(c, "SELECT DATABASE()"), fixtureDatabase());

    EXPECT_TRUE(client.isDriverMySQL());
    EXPECT_FALSE(client.isDriverPostgreSQL());
    EXPECT_FALSE(client.isKingbase());
    EXPECT_FALSE(client.isDamengDB());
    EXPECT_NE(client.getDriverName().find("MySQL"), std::string::npos);
    EXPECT_EQ(client.escapeId("a.b"), "`a`.`b`");

    // A name with a backtick, quoted by escapeId, survives a round trip, also qualified with
    // its schema (the dot splits database and table).
    const std::string table = client.escapeId("dbhold`odd");
    std::unique_ptr<sql::Statement> st(c->createStatement());
    st->execute("DROP TABLE IF EXISTS " + table);
    st->execute("CREATE TABLE " + table + " (" + client.escapeId("val") + " INT)");
    st->execute("INSERT INTO " + table + " VALUES (7)");
    EXPECT_EQ(firstCell(c, "SELECT val FROM " + client.escapeId(fixtureDatabase() + ".dbhold`odd")), "7");
    st->execute("DROP TABLE " + table);
    st.reset();

    client.releaseConnection(c);
    EXPECT_EQ(c, nullptr);
}

TEST(DbholdClientDb, ManyThreadsOnAFreshClientAllLearnTheSameServer)
{
    CDbhold client;
    std::atomic<int> mysql{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            sql::Connection* c = client.getConnection(8000);
            if (c != nullptr && client.isDriverMySQL() && client.escapeId("t") == "`t`")
                ++mysql;
            client.releaseConnection(c);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mysql.load(), 8);
}
