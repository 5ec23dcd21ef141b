// The C surface of libtaos.so: exports, login, the test hooks, result accessors, the
// asynchronous calls (exactly one callback, on a library thread) and many writers at once.
// Statement semantics are in statements_test.cpp.
#include "taos_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Every call in this file goes through the one table of bound functions, which TaosApi::get loads
// on first use and keeps for the whole process.
const TaosApi& api() { return TaosApi::get(); }

// Sets an environment variable for one scope; tests run one at a time on the main thread.
struct EnvVar {
  // setenv is called with overwrite set, so any value already present is replaced; the destructor
  // unsets the variable rather than restoring an earlier value.
  EnvVar(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~EnvVar() { unsetenv(name); }
  // Only the caller's pointer is kept, so the name string must outlive the object; the tests pass
  // string literals.
  const char* name;
};

// Collects asynchronous callbacks: their codes, threads and results.
struct Callbacks {
  // Guards codes and threads, which library threads write and the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  std::set<std::thread::id> threads;
  // Counted before the lock is taken, so it is atomic on its own.
  std::atomic<int> rowsSeen{0};

  // The param is the Callbacks object given to taos_query_a. The result is drained and freed
  // first, then the code and the calling thread are recorded under the lock, and every waiter is
  // woken.
  static void onQuery(void* param, TAOS_RES* res, int code) {
    auto* self = static_cast<Callbacks*>(param);
    // Inserts and failed statements have no fields, so n is 0 and the loop below never fetches
    // from them.
    int n = api().taos_num_fields(res);
    while (n && api().taos_fetch_row(res)) ++self->rowsSeen;
    // No other code keeps this handle, so the result is freed here, inside the callback.
    api().taos_free_result(res);
    std::lock_guard lock(self->mu);
    self->codes.push_back(code);
    // Later checked to hold no id of the test's main thread.
    self->threads.insert(std::this_thread::get_id());
    self->cv.notify_all();
  }
  // Waits until at least n codes have arrived and returns a copy taken under the lock; any
  // callbacks past n are included too.
  std::vector<int> waitFor(size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return codes.size() >= n; });
    return codes;
  }
};

// Each test gets a fresh connection with apitest as its current database. The database is created
// only if missing and is never dropped, so tables persist across tests and runs.
class ClientApi : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = connectDefault();
    // A fatal failure in SetUp skips the test body, so no test runs on a null connection.
    ASSERT_NE(conn_, nullptr);
    run(conn_, "CREATE DATABASE IF NOT EXISTS apitest");
    run(conn_, "USE apitest");
  }
  void TearDown() override { api().taos_close(conn_); }
  TAOS* conn_ = nullptr;
};

// Runs nm over the built library, keeps defined dynamic symbols except absolute ('A') ones, and
// compares the sets, so an extra export fails the test as surely as a missing one.
TEST(TaosLibrary, ExportsExactlyTheNineteenFunctions) {
  const std::set<std::string> want{
      "taos_cleanup",    "taos_init",          "taos_connect",     "taos_close",      "taos_query",
      "taos_fetch_row",  "taos_result_precision", "taos_free_result", "taos_field_count", "taos_affected_rows",
      "taos_select_db",  "taos_stop_query",    "taos_is_null",     "taos_fetch_rows_a", "taos_num_fields",
      "taos_fetch_fields", "taos_errstr",      "taos_errno",       "taos_query_a"};
  // KEL_BIN_DIR must expand to a string literal, because it is joined to the command text at
  // compile time.
  FILE* p = popen("nm -D --defined-only " KEL_BIN_DIR "/libtaos.so", "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> got;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char kind = 0;
    char name[400] = {};
    // %*s skips the address, and %399s leaves room for the terminator in name; for example
    // "0000000000012345 T taos_query" yields kind 'T' and name taos_query.
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && kind != 'A') got.insert(name);
  }
  pclose(p);
  EXPECT_EQ(got, want);
}

TEST(TaosLibrary, LoginAndConnectHooks) {
  const TaosApi& t = api();
  ASSERT_TRUE(t.loaded());
  EXPECT_EQ(t.taos_init(), 0);
  // taos_errno and taos_errstr with a null result are expected to report the error of the last
  // failed connect.
  TAOS* c = t.taos_connect(nullptr, kTaosUser, "wrong", nullptr, 6030);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(t.taos_errno(nullptr), TAOSMEM_E_AUTH);
  EXPECT_STREQ(t.taos_errstr(nullptr), "Authentication failure");
  EXPECT_EQ(t.taos_connect("localhost", nullptr, nullptr, nullptr, 0), nullptr);
  // An unknown database named at connect time fails the whole connect.
  EXPECT_EQ(t.taos_connect("localhost", kTaosUser, kTaosPassword, "nosuchdb", 0), nullptr);
  EXPECT_EQ(t.taos_errno(nullptr), TAOSMEM_E_DB_NOT_EXIST);
  {
    // A site's own login replaces the default one.
    EnvVar u("TAOSMEM_USER", "site"), pw("TAOSMEM_PASSWORD", "s3cret");
    // While the site login is set, the default pair is refused and only the site pair logs in.
    EXPECT_EQ(t.taos_connect("localhost", kTaosUser, kTaosPassword, nullptr, 0), nullptr);
    TAOS* site = t.taos_connect("localhost", "site", "s3cret", nullptr, 0);
    EXPECT_NE(site, nullptr);
    // A successful connect resets the last error to 0.
    EXPECT_EQ(t.taos_errno(nullptr), 0);
    t.taos_close(site);
  }
  {
    // The hook makes connect fail even with valid credentials.
    EnvVar dead("TAOSMEM_FAIL_CONNECT", "1");
    EXPECT_EQ(connectDefault(), nullptr);
    EXPECT_EQ(t.taos_errno(nullptr), TAOSMEM_E_CONNECT);
    EXPECT_STRNE(t.taos_errstr(nullptr), "");
  }
  // Once the scopes end and the variables are unset, a plain connect works again, so the hooks
  // take effect per connect call.
  TAOS* ok = connectDefault();
  EXPECT_NE(ok, nullptr);
  t.taos_close(ok);
}

TEST_F(ClientApi, ResultAccessorsAndInvalidHandles) {
  const TaosApi& t = api();
  run(conn_, "CREATE TABLE IF NOT EXISTS plain (ts timestamp, v double, note binary(20))");
  // The second row keeps NULL and an empty text apart; cellText renders them as "NULL" and "".
  Answer ins = run(conn_, "INSERT INTO plain VALUES (1700000000000, 2.25, 'é ok') (1700000001000, NULL, '')");
  EXPECT_EQ(ins.affected, 2);
  EXPECT_EQ(run(conn_, "SELECT * FROM plain").rows,
            (std::vector<std::vector<std::string>>{{"1700000000000", "2.25", "é ok"}, {"1700000001000", "NULL", ""}}));

  TAOS_RES* res = t.taos_query(conn_, "SELECT v, note FROM plain");
  // 0 is the library's millisecond precision, which matches the millisecond timestamps inserted
  // above.
  EXPECT_EQ(t.taos_result_precision(res), 0);
  EXPECT_EQ(t.taos_field_count(res), 2);
  EXPECT_EQ(t.taos_fetch_fields(res)[1].bytes, 20);
  // The arguments are result, row and column: row 0 holds 2.25, row 1 a NULL, and row 5 does not
  // exist and counts as null. These checks run before any fetch.
  EXPECT_FALSE(t.taos_is_null(res, 0, 0));
  EXPECT_TRUE(t.taos_is_null(res, 1, 0));
  EXPECT_TRUE(t.taos_is_null(res, 5, 0));
  EXPECT_NE(t.taos_fetch_row(res), nullptr);
  // After stop, fetch returns null even though a second row is left.
  t.taos_stop_query(res);
  EXPECT_EQ(t.taos_fetch_row(res), nullptr);
  t.taos_free_result(res);

  // A null handle or statement is an error result, never a crash.
  res = t.taos_query(nullptr, "SHOW TABLES");
  // A null connection still yields a result object, which must be freed like any other.
  EXPECT_EQ(t.taos_errno(res), TAOSMEM_E_INVALID_HANDLE);
  t.taos_free_result(res);
  res = t.taos_query(conn_, nullptr);
  EXPECT_NE(t.taos_errno(res), 0);
  t.taos_free_result(res);
  EXPECT_EQ(t.taos_fetch_row(nullptr), nullptr);
  EXPECT_EQ(t.taos_num_fields(nullptr), 0);
  t.taos_free_result(nullptr);
  // taos_select_db returns the error code directly.
  EXPECT_EQ(t.taos_select_db(conn_, "nosuchdb"), TAOSMEM_E_DB_NOT_EXIST);
  EXPECT_EQ(t.taos_select_db(conn_, "apitest"), 0);

  // The server's statement limit: 1 MiB.
  std::string huge = "SELECT * FROM plain WHERE note = '" + std::string(1024 * 1024, 'x') + "'";
  // The filler alone is 1,048,576 bytes, so the whole statement is over 1 MiB; ask is used because
  // a failure is expected.
  EXPECT_EQ(ask(conn_, huge).code, TAOSMEM_E_TOO_LONG);
}

TEST_F(ClientApi, AsyncCallbacksComeOnceOnALibraryThread) {
  const TaosApi& t = api();
  run(conn_, "CREATE TABLE IF NOT EXISTS async1 (ts timestamp, v float)");
  Callbacks cb;
  TAOS* other = connectDefault();
  t.taos_select_db(other, "apitest");
  // Expected outcomes: this insert gives 0, the next one's three values for two columns give
  // COLUMN_COUNT, the null handle gives INVALID_HANDLE, and the select gives 0.
  t.taos_query_a(conn_, "INSERT INTO async1 VALUES (1700000000000, 1)", &Callbacks::onQuery, &cb);
  t.taos_query_a(conn_, "INSERT INTO async1 VALUES (1700000000000, 1, 2)", &Callbacks::onQuery, &cb);
  t.taos_query_a(nullptr, "SHOW TABLES", &Callbacks::onQuery, &cb);
  // Closing the connection right away: its statement still runs and answers.
  t.taos_query_a(other, "SELECT * FROM async1", &Callbacks::onQuery, &cb);
  t.taos_close(other);
  // Callbacks may arrive in any order, so the codes are compared as a multiset.
  std::vector<int> codes = cb.waitFor(4);
  t.taos_cleanup();  // every callback has been made; none is left to come
  std::multiset<int> got(codes.begin(), codes.end());
  EXPECT_EQ(codes.size(), 4u);
  EXPECT_EQ(got.count(0), 2u);
  EXPECT_EQ(got.count(TAOSMEM_E_COLUMN_COUNT), 1u);
  EXPECT_EQ(got.count(TAOSMEM_E_INVALID_HANDLE), 1u);
  // No callback ran on the test's own thread.
  EXPECT_EQ(cb.threads.count(std::this_thread::get_id()), 0u);

  // taos_fetch_rows_a announces the rows once, then 0.
  TAOS_RES* res = t.taos_query(conn_, "SELECT * FROM async1");
  std::vector<int> blocks;
  std::mutex mu;
  std::condition_variable cv;
  // A lambda without captures converts to a plain function pointer, so its context travels through
  // param as a tuple of pointers.
  auto onRows = [](void* param, TAOS_RES*, int rows) {
    auto* ctx = static_cast<std::tuple<std::vector<int>*, std::mutex*, std::condition_variable*>*>(param);
    std::lock_guard lock(*std::get<1>(*ctx));
    std::get<0>(*ctx)->push_back(rows);
    std::get<2>(*ctx)->notify_all();
  };
  auto ctx = std::make_tuple(&blocks, &mu, &cv);
  // The next fetch is issued only after the previous callback has arrived; round k waits for k + 1
  // entries.
  for (int k = 0; k < 2; ++k) {
    t.taos_fetch_rows_a(res, onRows, &ctx);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return blocks.size() == static_cast<size_t>(k + 1); });
  }
  EXPECT_EQ(blocks, (std::vector<int>{1, 0}));
  t.taos_free_result(res);
}

TEST_F(ClientApi, CleanupWaitsForDelayedStatements) {
  const TaosApi& t = api();
  run(conn_, "CREATE TABLE IF NOT EXISTS slow (ts timestamp, v float)");
  // Set before the connect below, and still set for the rest of the test.
  EnvVar delay("TAOSMEM_QUERY_DELAY_MS", "150");
  TAOS* slow = connectDefault();
  ASSERT_NE(slow, nullptr);
  ASSERT_EQ(t.taos_select_db(slow, "apitest"), 0);

  // A delayed synchronous statement takes at least the delay (a lower bound cannot flake).
  auto before = std::chrono::steady_clock::now();
  run(slow, "SHOW TABLES");
  // Only a lower bound is checked; an upper bound could fail on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));

  Callbacks cb;
  // The timestamps differ by k milliseconds, so the six inserts make six distinct rows. Each is
  // delayed, so they are still pending when cleanup is called.
  for (int k = 0; k < 6; ++k)
    t.taos_query_a(slow, ("INSERT INTO slow VALUES (" + std::to_string(1700000000000LL + k) + ", 1)").c_str(),
                   &Callbacks::onQuery, &cb);
  t.taos_cleanup();  // runs the six queued statements before it returns
  // Read right after cleanup returns, relying on cleanup having made every callback.
  EXPECT_EQ(cb.codes.size(), 6u);
  EXPECT_EQ(run(conn_, "SELECT COUNT(*) FROM slow").rows[0][0], "6");
  t.taos_close(slow);
}

TEST_F(ClientApi, ManyThreadsInsertAtOnce) {
  const TaosApi& t = api();
  // Dropping first makes the counts below start from zero, even though apitest persists.
  run(conn_, "DROP STABLE IF EXISTS many");
  run(conn_, "CREATE STABLE many (ts timestamp, v float) TAGS (equip_no int unsigned)");
  // 8 threads × 200 rows is 1,600 rows; r % 4 == 0 sends 50 per thread, 400 in all, the
  // asynchronous way.
  constexpr int kThreads = 8, kRows = 200;
  Callbacks cb;
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    // Each thread has its own connection; only cb is shared, and its mutex guards it.
    threads.emplace_back([k, &cb, &t] {
      TAOS* c = connectDefault();
      t.taos_select_db(c, "apitest");
      for (int r = 0; r < kRows; ++r) {
        // Each thread writes its own sub-table, made by its first statement, and every
        // fourth statement goes the asynchronous way; all share one super table.
        std::string sql = "INSERT INTO many_" + std::to_string(k) + " USING many TAGS (" + std::to_string(k) +
                          ") VALUES (" + std::to_string(1700000000000LL + r) + ", " + std::to_string(r) + ")";
        // Every statement carries USING … TAGS, so whichever of a thread's statements runs first
        // creates its sub-table.
        if (r % 4 == 0) {
          t.taos_query_a(c, sql.c_str(), &Callbacks::onQuery, &cb);
        } else {
          Answer a = ask(c, sql);
          EXPECT_EQ(a.code, 0) << a.error;
        }
      }
      t.taos_close(c);
    });
  }
  // After the joins every synchronous insert is done, but asynchronous ones may still be pending,
  // hence the wait for 400 codes.
  for (std::thread& th : threads) th.join();
  std::vector<int> codes = cb.waitFor(kThreads * kRows / 4);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), kThreads * kRows / 4);
  EXPECT_EQ(run(conn_, "SELECT COUNT(*) FROM many").rows[0][0], std::to_string(kThreads * kRows));
  EXPECT_EQ(run(conn_, "SELECT COUNT(v), SUM(v) FROM many WHERE equip_no = 3").rows,
            (std::vector<std::vector<std::string>>{{std::to_string(kRows), std::to_string(kRows * (kRows - 1) / 2)}}));
  // At least the eight sub-tables are listed; apitest may also hold tables from other tests.
  EXPECT_EQ(run(conn_, "SHOW TABLES").rows.size() >= static_cast<size_t>(kThreads), true);
}

}  // namespace
