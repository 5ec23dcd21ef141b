// The private test database: the fixture's env file, one Connector/C++ connection per
// TestDb, and stopping and resuming the fixture's server through scripts/testdb.sh.
// Child processes are in child_process.cpp; folders and configuration files in
// test_files.cpp. A TestDb is used by one thread; the driver instance is shared.
#include "testsupport.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/resultset_metadata.h>
#include <cppconn/statement.h>
#include <mysql_driver.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kel::test {

std::string testDir() {
  if (const char* d = std::getenv("KEL_TEST_DIR"); d && *d) return d;
  return KEL_TEST_DIR;
}

namespace {

TestDbEnv readEnv() {
  const std::string path = testDir() + "/env";
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("no test database: " + path +
                             " is missing (run the test through ctest, which starts the fixture)");
  }
  std::map<std::string, std::string> kv;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  TestDbEnv e;
  e.dir = kv["TESTDB_DIR"];
  e.socket = kv["TESTDB_SOCKET"];
  e.port = std::atoi(kv["TESTDB_PORT"].c_str());
  e.name = kv["TESTDB_NAME"];
  e.user = kv["TESTDB_USER"];
  e.password = kv["TESTDB_PASSWORD"];
  if (e.port <= 0 || e.name.empty() || e.user.empty()) {
    throw std::runtime_error("test database settings incomplete in " + path);
  }
  return e;
}

// Client error codes after which the connection is of no further use.
bool connectionLost(int code) {
  return code == 2006 /* server gone */ || code == 2013 /* lost during query */ ||
         code == 2055 /* lost, system error */;
}

}  // namespace

const TestDbEnv& testDbEnv() {
  // Read once; a failed read is retried by the next call (the static stays unset).
  static std::mutex m;
  static std::optional<TestDbEnv> env;
  std::lock_guard lock(m);
  if (!env) env = readEnv();
  return *env;
}

struct TestDb::Impl {
  std::unique_ptr<sql::Connection> conn;

  sql::Connection& connection() {
    if (conn) {
      bool usable = false;
      try {
        usable = !conn->isClosed() && conn->isValid();
      } catch (const sql::SQLException&) {
      }
      if (!usable) conn.reset();
    }
    if (!conn) {
      const TestDbEnv& e = testDbEnv();
      sql::ConnectOptionsMap opts;
      opts["hostName"] = sql::SQLString("tcp://127.0.0.1:" + std::to_string(e.port));
      opts["userName"] = sql::SQLString(e.user);
      opts["password"] = sql::SQLString(e.password);
      opts["schema"] = sql::SQLString(e.name);
      opts["OPT_CHARSET_NAME"] = sql::SQLString("utf8mb4");
      opts["OPT_CONNECT_TIMEOUT"] = 5;
      try {
        conn.reset(sql::mysql::get_mysql_driver_instance()->connect(opts));
      } catch (const sql::SQLException& ex) {
        throw std::runtime_error("cannot connect to the test database on 127.0.0.1:" +
                                 std::to_string(e.port) + ": " + ex.what());
      }
    }
    return *conn;
  }

  [[noreturn]] void fail(const std::string& sql, const sql::SQLException& ex) {
    if (connectionLost(ex.getErrorCode())) conn.reset();
    throw std::runtime_error("SQL failed: " + sql + "\n  " + ex.what() + " (error " +
                             std::to_string(ex.getErrorCode()) + ", state " +
                             ex.getSQLState() + ")");
  }

  static void bind(sql::PreparedStatement& ps, const std::vector<Value>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      const auto n = static_cast<unsigned>(i + 1);
      if (params[i]) {
        ps.setString(n, *params[i]);
      } else {
        ps.setNull(n, 0);
      }
    }
  }

  static Rows collect(sql::ResultSet& rs) {
    Rows rows;
    const unsigned cols = rs.getMetaData()->getColumnCount();
    while (rs.next()) {
      Row row;
      row.reserve(cols);
      for (unsigned c = 1; c <= cols; ++c) {
        if (rs.isNull(c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(rs.getString(c).asStdString());
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Runs the statement and collects its first result set into out when out is given.
  long long run(const std::string& sql, const std::vector<Value>& params, Rows* out) {
    sql::Connection& c = connection();
    try {
      if (!params.empty()) {
        std::unique_ptr<sql::PreparedStatement> ps(c.prepareStatement(sql));
        bind(*ps, params);
        if (ps->execute()) {
          std::unique_ptr<sql::ResultSet> rs(ps->getResultSet());
          if (rs && out) *out = collect(*rs);
          return 0;
        }
        // The connector's prepared statements give no row count; the server keeps it.
        std::unique_ptr<sql::Statement> st(c.createStatement());
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery("SELECT ROW_COUNT()"));
        return rs->next() ? rs->getInt64(1) : 0;
      }
      std::unique_ptr<sql::Statement> st(c.createStatement());
      bool hasResult = st->execute(sql);
      const long long affected =
          hasResult ? 0 : static_cast<long long>(st->getUpdateCount());
      // Read every further result too (a CALL ends with a status result of its own), so
      // that the connection is ready for the next statement. A false answer means either
      // the end or a status result, which only ever comes last; ask once more to be sure.
      bool first = true;
      while (true) {
        if (hasResult) {
          std::unique_ptr<sql::ResultSet> rs(st->getResultSet());
          if (rs && first && out) *out = collect(*rs);
          first = false;
        }
        hasResult = st->getMoreResults() || st->getMoreResults();
        if (!hasResult) break;
      }
      return affected;
    } catch (const sql::SQLException& ex) {
      fail(sql, ex);
    }
  }
};

TestDb::TestDb() : impl_(std::make_unique<Impl>()) {}
TestDb::~TestDb() = default;

long long TestDb::exec(const std::string& sql, const std::vector<Value>& params) {
  return impl_->run(sql, params, nullptr);
}

Rows TestDb::query(const std::string& sql, const std::vector<Value>& params) {
  Rows rows;
  impl_->run(sql, params, &rows);
  return rows;
}

Value TestDb::scalar(const std::string& sql, const std::vector<Value>& params) {
  Rows rows = query(sql, params);
  if (rows.empty() || rows[0].empty()) throw std::runtime_error("no row from: " + sql);
  return rows[0][0];
}

void TestDb::truncate(std::initializer_list<std::string> tables) {
  for (const std::string& t : tables) {
    std::string quoted = "`";
    for (char ch : t) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
    exec("TRUNCATE TABLE " + quoted + "`");
  }
}

void TestDb::disconnect() { impl_->conn.reset(); }

namespace {

void testdbScript(const char* command) {
  ProcessResult r = runProcess({std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh", command,
                                testDir()},
                               120s);
  if (r.exitCode != 0) {
    throw std::runtime_error(std::string("scripts/testdb.sh ") + command + " failed (exit " +
                             std::to_string(r.exitCode) + "): " + r.err + r.out);
  }
}

}  // namespace

void stopServer() { testdbScript("stop"); }
void resumeServer() { testdbScript("resume"); }

}  // namespace kel::test
