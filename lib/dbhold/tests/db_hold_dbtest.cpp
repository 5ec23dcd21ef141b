// The pool against the private MariaDB: the 32-connection limit and its wake-up, reuse,
// double returns, rollback of unfinished work, connections killed on the server, a server
// restart, and failed logins. Each test builds a pool of its own from the fixture's settings;
// a separate TestDb connection observes and kills from outside the pool.
#include "db_hold.h"

#include "testsupport.h"

#include <cppconn/connection.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace kel::test;

namespace {

// Builds a pool on the fixture's server and schema; an empty password means the fixture's own, so
// any other text replaces it, and warnings, when given, collects every text passed to the pool's
// Warn callback.
std::unique_ptr<CDbHold> fixturePool(const std::string& password = "",
                                     std::vector<std::string>* warnings = nullptr) {
    const TestDbEnv& e = testDbEnv();
    CDbHold::Warn warn;
    if (warnings != nullptr) warn = [warnings](const std::string& text) { warnings->push_back(text); };
    return std::make_unique<CDbHold>("tcp://127.0.0.1:" + std::to_string(e.port), e.user,
                                     password.empty() ? e.password : password, e.name, warn);
}

// First column of the first row, or an empty string when the query returns no row.
std::string scalar(sql::Connection* c, const std::string& query) {
    std::unique_ptr<sql::Statement> st(c->createStatement());
    std::unique_ptr<sql::ResultSet> rs(st->executeQuery(query));
    return rs->next() ? std::string(rs->getString(1)) : "";
}

void exec(sql::Connection* c, const std::string& stmt) {
    std::unique_ptr<sql::Statement> st(c->createStatement());
    st->execute(stmt);
}

// Measured on the monotonic clock, so wall-clock changes cannot distort the timing checks.
long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

}  // namespace

TEST(DbHoldPool, ThirtyThreeRequestsWaitForAReturn) {
    auto pool = fixturePool();
    std::vector<sql::Connection*> held;
    // Thirty-two connections must be distinct pointers; the 33rd request then waits out its whole
    // 300 ms, with 10 ms of slack, and gets null.
    for (int i = 0; i < 32; ++i) {
        sql::Connection* c = pool->getConnection(2000);
        ASSERT_NE(c, nullptr) << "connection " << i;
        held.push_back(c);
    }
    EXPECT_EQ(std::set<sql::Connection*>(held.begin(), held.end()).size(), 32u);
    EXPECT_EQ(scalar(held.back(), "SELECT DATABASE()"), testDbEnv().name);  // schema set

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool->getConnection(300), nullptr);
    EXPECT_GE(elapsedMs(start), 290);

    // A waiting request gets the connection that comes back, not a new one.
    auto waiter = std::async(std::launch::async, [&] { return pool->getConnection(20000); });
    // Still pending after 100 ms shows the waiter is blocked rather than failed.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    sql::Connection* back = held.front();
    pool->releaseConnection(back);
    sql::Connection* got = waiter.get();
    EXPECT_EQ(got, back);
    held.front() = got;
    // Back at 32: the waiter's connection counts as in use again.
    EXPECT_EQ(pool->inUse(), 32u);
    for (auto* c : held) pool->releaseConnection(c);
    EXPECT_EQ(pool->inUse(), 0u);
    EXPECT_EQ(pool->idleCount(), 32u);
}

TEST(DbHoldPool, ReturnedConnectionsAreReusedAndASecondReturnIsIgnored) {
    auto pool = fixturePool();
    sql::Connection* a = pool->getConnection(2000);
    ASSERT_NE(a, nullptr);
    // The server's connection id tells a reused session from a new login to the same server.
    std::string id = scalar(a, "SELECT CONNECTION_ID()");
    pool->releaseConnection(a);
    pool->releaseConnection(a);  // ignored: neither counted nor queued twice
    int notOurs = 0;
    // A pointer the pool never handed out, and null, must also leave both counts unchanged.
    pool->releaseConnection(reinterpret_cast<sql::Connection*>(&notOurs));
    pool->releaseConnection(nullptr);
    EXPECT_EQ(pool->inUse(), 0u);
    EXPECT_EQ(pool->idleCount(), 1u);

    sql::Connection* again = pool->getConnection(2000);
    ASSERT_EQ(again, a);
    EXPECT_EQ(scalar(again, "SELECT CONNECTION_ID()"), id);
    // With only one idle connection, a second request must open a new one.
    sql::Connection* second = pool->getConnection(2000);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, a);
    pool->releaseConnection(again);
    pool->releaseConnection(second);
}

TEST(DbHoldPool, UnfinishedTransactionIsRolledBackOnReturn) {
    TestDb db;
    db.exec("CREATE TABLE IF NOT EXISTS dbhold_probe (n INT NOT NULL) ENGINE=InnoDB");
    db.exec("DELETE FROM dbhold_probe");
    auto pool = fixturePool();
    sql::Connection* c = pool->getConnection(2000);
    ASSERT_NE(c, nullptr);
    c->setAutoCommit(false);
    exec(c, "INSERT INTO dbhold_probe VALUES (1)");
    c->commit();
    exec(c, "INSERT INTO dbhold_probe VALUES (2)");  // never committed
    pool->releaseConnection(c);
    // Row 1 is committed and row 2 is not; the separate TestDb connection sees only committed
    // rows, so "1" shows that the release rolled row 2 back.
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(n) FROM dbhold_probe"), "1");

    // The next user gets the connection back with auto-commit on and no open transaction.
    sql::Connection* next = pool->getConnection(2000);
    ASSERT_EQ(next, c);
    EXPECT_TRUE(next->getAutoCommit());
    // No commit follows, so row 3 reaching the other connection proves that auto-commit is on at
    // the server, not only in the flag.
    exec(next, "INSERT INTO dbhold_probe VALUES (3)");
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM dbhold_probe"), "1,3");
    pool->releaseConnection(next);
    db.exec("DROP TABLE dbhold_probe");
}

TEST(DbHoldPool, ConnectionsKilledOnTheServerAreReplaced) {
    auto pool = fixturePool();
    std::vector<sql::Connection*> held;
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool->getConnection(2000));
        ASSERT_NE(held.back(), nullptr);
        ids.insert(scalar(held.back(), "SELECT CONNECTION_ID()"));
    }
    // The last connection stays borrowed while the other four go back idle.
    sql::Connection* busy = held.back();
    held.pop_back();
    for (auto* c : held) pool->releaseConnection(c);
    ASSERT_EQ(pool->idleCount(), 4u);

    TestDb db;
    // All five are killed, including busy, which the test still holds.
    for (const auto& id : ids) db.exec("KILL " + id);

    // More dead idle connections than connection attempts: still one request, one answer.
    sql::Connection* fresh = pool->getConnection(2000);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ids.count(scalar(fresh, "SELECT CONNECTION_ID()")), 0u);
    // Zero idle afterwards: the four dead idle connections were discarded, not handed out or kept.
    EXPECT_EQ(pool->idleCount(), 0u);

    // A killed connection handed back is dropped, not queued for the next user.
    pool->releaseConnection(busy);
    EXPECT_EQ(pool->idleCount(), 0u);
    EXPECT_EQ(pool->inUse(), 1u);
    pool->releaseConnection(fresh);
    EXPECT_EQ(pool->idleCount(), 1u);
}

TEST(DbHoldPool, ServerRestartIsSurvivedAndLoggedOnceEachWay) {
    std::vector<std::string> warnings;
    auto pool = fixturePool("", &warnings);
    std::vector<sql::Connection*> held;
    for (int i = 0; i < 4; ++i) held.push_back(pool->getConnection(2000));
    // The fourth connection stays borrowed through the outage.
    sql::Connection* kept = held.back();
    held.pop_back();
    for (auto* c : held) {
        ASSERT_NE(c, nullptr);
        pool->releaseConnection(c);
    }

    // Restarts the server when the scope ends while it is still stopped, so a failed assertion
    // cannot leave later tests without a server.
    struct Resume {
        bool stopped = false;
        ~Resume() {
            if (stopped) resumeServer();  // also when an assertion below fails
        }
    } resume;
    stopServer();
    resume.stopped = true;

    testing::internal::CaptureStdout();
    EXPECT_EQ(pool->getConnection(500), nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    // Three attempts, each reported; the client library calls a refused TCP connect 2002 or 2003.
    EXPECT_TRUE(std::regex_match(said, std::regex("(Error code: 200[23]\nSQLState: HY000\n){3}"))) << said;
    // The three idle connections to the stopped server are not kept.
    EXPECT_EQ(pool->idleCount(), 0u);
    // A second failing request, whose console output is discarded, must not add a second warning.
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool->getConnection(500), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(warnings.size(), 1u) << "one warning for the whole outage, not one per request";
    EXPECT_TRUE(std::regex_search(warnings[0], std::regex("^database connections are failing \\(tcp://127\\.0\\.0\\.1:[0-9]+, "
                                                          "error 200[23]: ")))
        << warnings[0];

    resumeServer();
    resume.stopped = false;
    // The first successful connection after the outage adds the second warning.
    sql::Connection* c = pool->getConnection(2000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(scalar(c, "SELECT 1"), "1");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(std::regex_match(warnings[1], std::regex("database connections work again, after [0-9]+ s away")))
        << warnings[1];
    pool->releaseConnection(kept);  // its server went away meanwhile: dropped
    EXPECT_EQ(pool->idleCount(), 0u);
    pool->releaseConnection(c);
    EXPECT_EQ(pool->inUse(), 0u);
}

TEST(DbHoldPool, RefusedLoginTriesThreeTimesGivesNullAndIsLoggedOnce) {
    std::vector<std::string> warnings;
    auto pool = fixturePool("wrong-password", &warnings);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool->getConnection(500), nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    const std::string line = "Error code: 1045\nSQLState: 28000\n";
    // One report per attempt, so exactly three attempts for one request.
    EXPECT_EQ(said, line + line + line);
    EXPECT_EQ(pool->inUse(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool->getConnection(500), nullptr);
    testing::internal::GetCapturedStdout();
    // Two requests yield exactly two warnings: the failure report and the login hint, whose user
    // is cut to three characters and a star and which never contains the password.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("error 1045"), std::string::npos) << warnings[0];
    const std::string user = testDbEnv().user.substr(0, 3) + "*";
    EXPECT_EQ(warnings[1], "the database server refused the login of user " + user +
                               ": check USER and PASSWORD in the connection section named by [PARAMETER] CONFIGDB");
    EXPECT_EQ(warnings[1].find("wrong-password"), std::string::npos);
}

TEST(DbHoldPool, ManyThreadsBorrowAndReturn) {
    auto pool = fixturePool();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Twelve threads each borrow and return forty times; a null or a wrong answer counts as a
    // failure, and release is called even with null, which the pool ignores.
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                sql::Connection* c = pool->getConnection(10000);
                if (!c || scalar(c, "SELECT 1") != "1") ++failures;
                pool->releaseConnection(c);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pool->inUse(), 0u);
    // At most twelve connections are out at once, so more than twelve idle would mean idle
    // connections were passed over for new ones.
    EXPECT_LE(pool->idleCount(), 12u);
}
