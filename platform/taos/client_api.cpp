// The nineteen exported C functions of the stand-in libtaos.so: connections, results, errors
// and the asynchronous calls. Statements are run by engine.cpp; results laid out by result_set.cpp.
// No C++ exception leaves these functions.
//
// Test hooks, environment variables read at every taos_connect (the connection keeps them):
//   TAOSMEM_USER, TAOSMEM_PASSWORD  the only login accepted (default "brisko" / "QTmil@4027",
//                                   the system's default TDengine login); others are refused
//   TAOSMEM_FAIL_CONNECT            non-empty and not "0": every connect fails (a dead server)
//   TAOSMEM_QUERY_DELAY_MS          each statement of the connection waits this long before it
//                                   runs, synchronous or not (a slow server, for time-outs)
//   TAOSMEM_TRACE                   a file to which each statement text is appended, one a line
#include "taos_api.h"

#include "async_runner.h"
#include "engine.h"
#include "result_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#define TAOS_EXPORT extern "C" __attribute__((visibility("default")))

namespace taosmem {
namespace {

constexpr size_t kMaxStatement = 1024 * 1024;  // the server's default statement limit
constexpr long kMaxDelayMs = 600000;

// What a connection shares with the asynchronous statements still running on it, so that
// closing it while they run is safe.
struct Session {
  std::mutex mu;
  std::string db;
  long delayMs = 0;
  std::string tracePath;
};

struct Connection {
  static constexpr uint32_t kMagic = 0x74614F43u;
  uint32_t magic = kMagic;
  std::shared_ptr<Session> session;
};

thread_local int tlsCode = 0;
thread_local std::string tlsText;

void setLast(int code, std::string text) {
  tlsCode = code;
  tlsText = std::move(text);
}

Connection* checkConnection(void* handle) {
  auto* c = static_cast<Connection*>(handle);
  return c && c->magic == Connection::kMagic ? c : nullptr;
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void trace(const std::string& path, const char* sql, size_t len) {
  static std::mutex traceMu;
  std::lock_guard lock(traceMu);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fwrite(sql, 1, len, f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

ResultSet* errorResult(int code, std::string text) {
  setLast(code, text);
  return ResultSet::fromError(code, std::move(text));
}

ResultSet* run(Session& s, const char* sql) {
  if (!sql) return errorResult(TAOSMEM_E_SYNTAX, "syntax error: no statement");
  const size_t len = strnlen(sql, kMaxStatement + 1);
  if (len > kMaxStatement) return errorResult(TAOSMEM_E_TOO_LONG, "statement longer than 1 MiB");
  std::string db;
  {
    std::lock_guard lock(s.mu);
    db = s.db;
  }
  if (!s.tracePath.empty()) trace(s.tracePath, sql, len);
  if (s.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
  Outcome o = execute(std::string_view(sql, len), db);
  if (o.code) return errorResult(o.code, std::move(o.error));
  if (o.useDb) {
    std::lock_guard lock(s.mu);
    s.db = *o.useDb;
  }
  setLast(0, "");
  return ResultSet::fromData(std::move(o.data));
}

ResultSet* runOn(void* taos, const char* sql) {
  try {
    Connection* c = checkConnection(taos);
    if (!c) return errorResult(TAOSMEM_E_INVALID_HANDLE, "invalid connection handle");
    return run(*c->session, sql);
  } catch (...) {
    return errorResult(TAOSMEM_E_INTERNAL, "internal error");
  }
}

}  // namespace
}  // namespace taosmem

using namespace taosmem;

TAOS_EXPORT void taos_cleanup(void) {
  try {
    AsyncRunner::instance().shutdown();
  } catch (...) {
  }
}

TAOS_EXPORT int taos_init(void) { return 0; }

TAOS_EXPORT TAOS* taos_connect(const char* ip, const char* user, const char* pass, const char* db, uint16_t port) {
  (void)ip;  // any host and port reach the one in-process store
  (void)port;
  try {
    const char* fail = std::getenv("TAOSMEM_FAIL_CONNECT");
    if (fail && *fail && std::strcmp(fail, "0") != 0) {
      setLast(TAOSMEM_E_CONNECT, "Unable to establish connection");
      return nullptr;
    }
    const std::string wantUser = envOr("TAOSMEM_USER", "brisko");
    const std::string wantPass = envOr("TAOSMEM_PASSWORD", "QTmil@4027");
    if (!user || !pass || wantUser != user || wantPass != pass) {
      setLast(TAOSMEM_E_AUTH, "Authentication failure");
      return nullptr;
    }
    auto session = std::make_shared<Session>();
    if (db && *db) {
      if (!databaseExists(db)) {
        setLast(TAOSMEM_E_DB_NOT_EXIST, std::string("database does not exist: ") + db);
        return nullptr;
      }
      session->db = db;
    }
    session->delayMs = std::clamp(std::strtol(envOr("TAOSMEM_QUERY_DELAY_MS", "0").c_str(), nullptr, 10), 0L, kMaxDelayMs);
    session->tracePath = envOr("TAOSMEM_TRACE", "");
    auto* c = new Connection;
    c->session = std::move(session);
    setLast(0, "");
    return c;
  } catch (...) {
    setLast(TAOSMEM_E_INTERNAL, "internal error");
    return nullptr;
  }
}

TAOS_EXPORT void taos_close(TAOS* taos) {
  if (Connection* c = checkConnection(taos)) {
    c->magic = 0;  // a second close of the same handle is then ignored while the memory lasts
    delete c;
  }
}

TAOS_EXPORT TAOS_RES* taos_query(TAOS* taos, const char* sql) { return runOn(taos, sql); }

TAOS_EXPORT TAOS_ROW taos_fetch_row(TAOS_RES* res) {
  ResultSet* r = ResultSet::check(res);
  return r ? r->fetch() : nullptr;
}

TAOS_EXPORT int taos_result_precision(TAOS_RES* res) {
  (void)res;
  return 0;  // milliseconds
}

TAOS_EXPORT void taos_free_result(TAOS_RES* res) { delete ResultSet::check(res); }

TAOS_EXPORT int taos_field_count(TAOS_RES* res) {
  ResultSet* r = ResultSet::check(res);
  return r ? r->fieldCount() : 0;
}

TAOS_EXPORT int taos_affected_rows(TAOS_RES* res) {
  ResultSet* r = ResultSet::check(res);
  return r ? r->affected() : 0;
}

TAOS_EXPORT int taos_select_db(TAOS* taos, const char* db) {
  try {
    Connection* c = checkConnection(taos);
    if (!c) return TAOSMEM_E_INVALID_HANDLE;
    if (!db || !databaseExists(db)) return TAOSMEM_E_DB_NOT_EXIST;
    std::lock_guard lock(c->session->mu);
    c->session->db = db;
    return 0;
  } catch (...) {
    return TAOSMEM_E_INTERNAL;
  }
}

TAOS_EXPORT void taos_stop_query(TAOS_RES* res) {
  if (ResultSet* r = ResultSet::check(res)) r->stop();
}

TAOS_EXPORT bool taos_is_null(TAOS_RES* res, int32_t row, int32_t col) {
  ResultSet* r = ResultSet::check(res);
  return !r || r->isNull(row, col);
}

TAOS_EXPORT void taos_fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param) {
  if (!fp) return;
  auto job = [res, fp, param] {
    ResultSet* r = ResultSet::check(res);
    fp(param, res, r ? r->takeBlock() : 0);
  };
  try {
    AsyncRunner::instance().post(job);
  } catch (...) {
    job();  // no thread to be had: answer on the caller's thread rather than never
  }
}

TAOS_EXPORT int taos_num_fields(TAOS_RES* res) { return taos_field_count(res); }

TAOS_EXPORT TAOS_FIELD* taos_fetch_fields(TAOS_RES* res) {
  ResultSet* r = ResultSet::check(res);
  return r ? r->fields() : nullptr;
}

TAOS_EXPORT const char* taos_errstr(TAOS_RES* res) {
  if (!res) return tlsText.c_str();
  ResultSet* r = ResultSet::check(res);
  return r ? r->error() : "invalid result handle";
}

TAOS_EXPORT int taos_errno(TAOS_RES* res) {
  if (!res) return tlsCode;
  ResultSet* r = ResultSet::check(res);
  return r ? r->code() : TAOSMEM_E_INVALID_HANDLE;
}

TAOS_EXPORT void taos_query_a(TAOS* taos, const char* sql, taos_query_cb fp, void* param) {
  // The statement and the session are copied now: the caller's text and handle may be gone
  // by the time a library thread runs it.
  std::shared_ptr<Session> session;
  std::string text;
  bool haveSql = sql != nullptr;
  try {
    if (Connection* c = checkConnection(taos)) session = c->session;
    if (haveSql) text.assign(sql, strnlen(sql, kMaxStatement + 1));
  } catch (...) {
    session.reset();
  }
  auto job = [session, text = std::move(text), haveSql, fp, param] {
    ResultSet* r = nullptr;
    try {
      r = session ? run(*session, haveSql ? text.c_str() : nullptr)
                  : errorResult(TAOSMEM_E_INVALID_HANDLE, "invalid connection handle");
    } catch (...) {
      r = nullptr;
    }
    int code = r ? r->code() : TAOSMEM_E_INTERNAL;
    if (fp) {
      fp(param, r, code);
    } else {
      delete r;
    }
  };
  try {
    AsyncRunner::instance().post(job);  // a copy: on failure `job` is still whole
  } catch (...) {
    job();
  }
}
