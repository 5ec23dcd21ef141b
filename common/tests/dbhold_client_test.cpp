// The pool client without a server: the server-kind decision fed with driver names and
// version texts, identifier quoting, the version fallback for servers without VERSION(), the
// database-error report lines, and the refusals before the first connection.
#include "common/dbhold_client.h"

#include <cppconn/exception.h>
#include <gtest/gtest.h>

#include <string>

// ClassifyServer sets the server-kind flags from the driver name and the version text; each row
// states all six expected flags.
TEST(DbholdClient, ServerKindFromDriverNameAndVersion)
{
    struct Case {
        const char* driver;
        const char* version;
        bool mysql, postgresql, kingbase, dameng, openGauss, gaussDB;
    };
    // A MariaDB version text still counts as MySQL under a MySQL driver name or the MySQL ODBC
    // library. No row expects more than one flag.
    const Case cases[] = {
        {"MySQL Connector/C++", "10.11.19-MariaDB-0+deb12u1", true, false, false, false, false, false},
        {"MySQL Connector/C++", "8.0.36", true, false, false, false, false, false},
        {"MYODBC8W.DLL", "8.0.33", true, false, false, false, false, false},
        {"psqlodbcw.so", "PostgreSQL 12.4 on x86_64-pc-linux-gnu", false, true, false, false, false, false},
        {"PSQLODBC35W.DLL", "PostgreSQL 9.6.2", false, true, false, false, false, false},
        // PostgreSQL needs both the ODBC driver and the banner.
        {"MySQL Connector/C++", "PostgreSQL 12.4", true, false, false, false, false, false},
        {"psqlodbcw.so", "", false, false, false, false, false, false},
        {"psqlodbcw.so", "PostgreSQL", false, false, false, false, false, false},
        {"psqlodbcw.so", "KingbaseES V008R006C005B0023 on x86_64", false, false, true, false, false, false},
        {"dmodbc", "DM Database Server 64 V8", false, false, false, true, false, false},
        {"dmodbc", "DM Database Server x64 V7.6.1.112-Build(2021.10.22-150016)ENT ", false, false, false, true,
         false, false},
        {"psqlodbcw.so", "(openGauss 3.0.0 build 02c14696) compiled at 2022-04-01 18:12:00 commit 0", false,
         false, false, false, true, false},
        {"psqlodbcw.so", "gaussdb (GaussDB Kernel V500R001C20 build 0d0a9b1f) compiled at 2021-09-14", false,
         false, false, false, false, true},
        // Whole-text matches only, case as written.
        {"other", "The DM Database Server 8", false, false, false, false, false, false},
        {"other", "kingbasees V8", false, false, false, false, false, false},
    };
    // Every flag of a row is compared, so a row that wrongly sets a second kind also fails.
    for (const auto& c : cases) {
        ServerKind k = ClassifyServer(c.driver, c.version);
        // Names the row in any failure message.
        SCOPED_TRACE(std::string(c.driver) + " / " + c.version);
        EXPECT_EQ(k.mysql, c.mysql);
        EXPECT_EQ(k.postgresql, c.postgresql);
        EXPECT_EQ(k.kingbase, c.kingbase);
        EXPECT_EQ(k.dameng, c.dameng);
        EXPECT_EQ(k.openGauss, c.openGauss);
        EXPECT_EQ(k.gaussDB, c.gaussDB);
    }
}

// EscapeIdentifier takes the identifier, the server's quote string and whether the server is
// MySQL.
TEST(DbholdClient, IdentifierQuoting)
{
    struct Case {
        const char* id;
        const char* quote;
        bool mysql;
        const char* out;
    };
    // A quote inside a name is doubled. Example: "x`.y" splits at the dot into x` and y, the
    // backtick doubles to `x```, and y becomes `y`. A server with no quote string gets the name
    // unchanged, and an empty name becomes two quotes.
    const Case cases[] = {
        {"equip", "`", true, "`equip`"},
        {"a.b", "`", true, "`a`.`b`"},
        {"we`ird", "`", true, "`we``ird`"},
        {"x`.y", "`", true, "`x```.`y`"},
        {"a.b", "\"", false, "\"a.b\""},  // only MySQL splits at the dot
        {"a\"b", "\"", false, "\"a\"\"b\""},
        {"a.b", "", true, "a.b"},  // a server that does not quote
        {"", "`", true, "``"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeIdentifier(c.id, c.quote, c.mysql), c.out) << c.id;
}

TEST(DbholdClient, VersionFallsBackToTheBannerView)
{
    std::vector<std::string> asked;
    // Plays a server without VERSION(): that query throws, and the banner query answers.
    auto dameng = [&](const std::string& sql) -> std::optional<std::string> {
        asked.push_back(sql);
        if (sql == "SELECT VERSION()")
            throw sql::SQLException("Invalid function VERSION", "42000", 2207);
        return std::string("DM Database Server 64 V8");
    };
    EXPECT_EQ(LearnServerVersion(dameng), "DM Database Server 64 V8");
    // Exactly the two queries are asked, VERSION() first and then the V$VERSION banner.
    EXPECT_EQ(asked, (std::vector<std::string>{"SELECT VERSION()",
                                               "SELECT * FROM V$VERSION WHERE (BANNER like '%oracle%') OR "
                                               "(BANNER like '%DM Database%')"}));
    EXPECT_TRUE(ClassifyServer("dmodbc", LearnServerVersion(dameng)).dameng);

    // A query that yields no row gives an empty version.
    EXPECT_EQ(LearnServerVersion([](const std::string&) { return std::nullopt; }), "");

    testing::internal::CaptureStdout();
    std::string none = LearnServerVersion([](const std::string& sql) -> std::optional<std::string> {
        throw sql::SQLException("no " + sql.substr(0, 6), "42S02", 1146);
    });
    EXPECT_EQ(none, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "# ERR: SQLException in dlif(getConnection) on line 100\n"
              "# ERR: no SELECT (Database error code: 1146, SQLState: 42S02 )\n");
}

TEST(DbholdClient, ErrorReportLines)
{
    // SqlErrorReport writes a location line and a message line; the label only picks the "MySQL",
    // "Database" or plain wording of the code text, which keeps a space before the closing
    // parenthesis.
    sql::SQLException e("Table 'tivra.x' doesn't exist", "42S02", 1146);
    EXPECT_EQ(SqlErrorReport("equip", "load", 42, e, SqlCodeLabel::MySQL),
              "# ERR: SQLException in equip(load) on line 42\n"
              "# ERR: Table 'tivra.x' doesn't exist (MySQL error code: 1146, SQLState: 42S02 )\n");
    EXPECT_EQ(SqlErrorReport("dlif", "getConnection", 108, e, SqlCodeLabel::Database),
              "# ERR: SQLException in dlif(getConnection) on line 108\n"
              "# ERR: Table 'tivra.x' doesn't exist (Database error code: 1146, SQLState: 42S02 )\n");
    EXPECT_EQ(SqlErrorReport("imp", "releaseConnection", 297, e, SqlCodeLabel::Plain),
              "# ERR: SQLException in imp(releaseConnection) on line 297\n"
              "# ERR: Table 'tivra.x' doesn't exist (Error code: 1146, SQLState: 42S02 )\n");
    // A runtime_error report carries just what() on its second line.
    EXPECT_EQ(RuntimeErrorReport("imp", "create", 230, std::runtime_error("bad url")),
              "# ERR: runtime_error in imp(create) on line 230\n# ERR: bad url\n");

    testing::internal::CaptureStdout();
    // printConnectError prints the code and the SQLState on lines of their own, without the
    // message.
    printConnectError(sql::SQLException("Access denied", "28000", 1045));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error code: 1045\nSQLState: 28000\n");
}

TEST(DbholdClient, ServerQuestionsBeforeAnyConnectionThrow)
{
    testing::internal::CaptureStdout();
    // The library path does not exist; the constructor's printed output is captured and dropped.
    CDbhold client("/nonexistent/libdbhold.so");
    testing::internal::GetCapturedStdout();
    // With no library, getConnection gives null, so the server is never learned.
    EXPECT_EQ(client.getConnection(10), nullptr);

    // Gives the SQLException's what() text, or "no exception" when the call returns.
    auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const sql::SQLException& e) {
            return e.what();
        }
        return "no exception";
    };
    const std::string notConnected =
        "To inquire Type of database is invalid before the function getConnection is called";
    // All six kind questions share one message; getDriverName and escapeId each have their own.
    EXPECT_EQ(message([&] { client.isDriverMySQL(); }), notConnected);
    EXPECT_EQ(message([&] { client.isDriverPostgreSQL(); }), notConnected);
    EXPECT_EQ(message([&] { client.isKingbase(); }), notConnected);
    EXPECT_EQ(message([&] { client.isDamengDB(); }), notConnected);
    EXPECT_EQ(message([&] { client.isOpenGauss(); }), notConnected);
    EXPECT_EQ(message([&] { client.isGaussDB(); }), notConnected);
    EXPECT_EQ(message([&] { client.getDriverName(); }),
              "The driver name is invalid before the function getConnection is called");
    EXPECT_EQ(message([&] { client.escapeId("t"); }),
              "The called function escapeId is invalid before the function getConnection is called");
}
