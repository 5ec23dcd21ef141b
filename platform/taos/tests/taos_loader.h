// Test side of libtaos.so: opens the library by name as the core does, binds the nineteen
// functions, and offers small helpers that run a statement and render its rows as text.
// The tests run with TZ=CST-8 (set by CMake), so local times are UTC+8 without daylight saving.
#pragma once

#include "taos_api.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct TaosApi {
#define TAOS_FN(name) decltype(&::name) name = nullptr;
  TAOS_FN(taos_cleanup) TAOS_FN(taos_init) TAOS_FN(taos_connect) TAOS_FN(taos_close) TAOS_FN(taos_query)
  TAOS_FN(taos_fetch_row) TAOS_FN(taos_result_precision) TAOS_FN(taos_free_result) TAOS_FN(taos_field_count)
  TAOS_FN(taos_affected_rows) TAOS_FN(taos_select_db) TAOS_FN(taos_stop_query) TAOS_FN(taos_is_null)
  TAOS_FN(taos_fetch_rows_a) TAOS_FN(taos_num_fields) TAOS_FN(taos_fetch_fields) TAOS_FN(taos_errstr)
  TAOS_FN(taos_errno) TAOS_FN(taos_query_a)
#undef TAOS_FN

  bool loaded() const { return taos_query_a != nullptr; }

  // Loaded once per test process and never closed, as the system keeps it.
  static const TaosApi& get() {
    static TaosApi api = load();
    return api;
  }

 private:
  static TaosApi load() {
    TaosApi a;
    void* h = dlopen("libtaos.so", RTLD_LAZY);
    if (!h) {
      ADD_FAILURE() << "dlopen libtaos.so: " << dlerror();
      return a;
    }
#define TAOS_BIND(name) a.name = reinterpret_cast<decltype(a.name)>(dlsym(h, #name));
    TAOS_BIND(taos_cleanup) TAOS_BIND(taos_init) TAOS_BIND(taos_connect) TAOS_BIND(taos_close)
    TAOS_BIND(taos_query) TAOS_BIND(taos_fetch_row) TAOS_BIND(taos_result_precision) TAOS_BIND(taos_free_result)
    TAOS_BIND(taos_field_count) TAOS_BIND(taos_affected_rows) TAOS_BIND(taos_select_db) TAOS_BIND(taos_stop_query)
    TAOS_BIND(taos_is_null) TAOS_BIND(taos_fetch_rows_a) TAOS_BIND(taos_num_fields) TAOS_BIND(taos_fetch_fields)
    TAOS_BIND(taos_errstr) TAOS_BIND(taos_errno) TAOS_BIND(taos_query_a)
#undef TAOS_BIND
    return a;
  }
};

inline const char* kTaosUser = "brisko";
inline const char* kTaosPassword = "QTmil@4027";

// The rows of a result as text: NULL, integers and timestamps in decimal, floats with %.9g,
// texts read through the 16-bit length in front of them.
struct Answer {
  int code = 0;
  std::string error;
  std::vector<TAOS_FIELD> fields;
  std::vector<std::vector<std::string>> rows;
  int affected = 0;
};

inline std::string cellText(const TAOS_FIELD& f, const void* p) {
  if (!p) return "NULL";
  char buf[64];
  switch (f.type) {
    case TSDB_DATA_TYPE_BINARY: {
      uint16_t len;
      std::memcpy(&len, static_cast<const char*>(p) - 2, 2);
      return std::string(static_cast<const char*>(p), len);
    }
    case TSDB_DATA_TYPE_FLOAT: std::snprintf(buf, sizeof buf, "%.9g", *static_cast<const float*>(p)); return buf;
    case TSDB_DATA_TYPE_DOUBLE: std::snprintf(buf, sizeof buf, "%.9g", *static_cast<const double*>(p)); return buf;
    case TSDB_DATA_TYPE_INT: return std::to_string(*static_cast<const int32_t*>(p));
    case TSDB_DATA_TYPE_UINT: return std::to_string(*static_cast<const uint32_t*>(p));
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_TIMESTAMP: return std::to_string(*static_cast<const int64_t*>(p));
    default: return "?type" + std::to_string(f.type);
  }
}

inline Answer ask(TAOS* conn, const std::string& sql) {
  const TaosApi& t = TaosApi::get();
  Answer a;
  TAOS_RES* res = t.taos_query(conn, sql.c_str());
  a.code = t.taos_errno(res);
  a.error = t.taos_errstr(res);
  a.affected = t.taos_affected_rows(res);
  int n = t.taos_num_fields(res);
  TAOS_FIELD* f = t.taos_fetch_fields(res);
  a.fields.assign(f, f + n);
  while (TAOS_ROW row = t.taos_fetch_row(res)) {
    std::vector<std::string> r;
    for (int k = 0; k < n; ++k) r.push_back(cellText(f[k], row[k]));
    a.rows.push_back(std::move(r));
  }
  t.taos_free_result(res);
  return a;
}

// Runs a statement that must succeed.
inline Answer run(TAOS* conn, const std::string& sql) {
  Answer a = ask(conn, sql);
  EXPECT_EQ(a.code, 0) << sql << "\n" << a.error;
  return a;
}

inline TAOS* connectDefault() {
  if (!TaosApi::get().loaded()) return nullptr;
  return TaosApi::get().taos_connect("localhost", kTaosUser, kTaosPassword, nullptr, 0);
}

// Milliseconds since the epoch of a local time at UTC+8.
inline int64_t cstMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return (static_cast<int64_t>(timegm(&tm)) - 8 * 3600) * 1000;
}
