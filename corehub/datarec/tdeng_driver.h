// CTDEngineDriver: the binding to the TDengine client library "libtaos.so", opened by name at
// run time (it is not part of the system) with its nineteen functions looked up by name. The
// pool on top of it is tdeng_pool.h. Once opened, a library stays loaded for the life of the
// process: its threads may still be calling back when a driver object goes away.
// A bound driver may be used from any thread; binding and release belong to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "taos_api.h"

class CTDEngineDriver {
public:
    explicit CTDEngineDriver(std::string libraryName);
    // release(): the library stays loaded.
    virtual ~CTDEngineDriver();
    CTDEngineDriver(const CTDEngineDriver&) = delete;
    CTDEngineDriver& operator=(const CTDEngineDriver&) = delete;

    // Opens the library (RTLD_LAZY) and binds every function. On failure error holds the
    // core's message for a library that failed to load or lacks an interface function, and
    // the driver stays unbound.
    bool initialize(std::string& error);
    // Forgets the library without closing it; the driver is unbound afterwards.
    void release();
    bool isBound() const { return m_bound; }

    // One wrapper per client function. Unbound, each gives a neutral answer: null, 0, false,
    // or -1 from taos_errno and taos_select_db.
    void taos_cleanup();  // only when some connection was ever attempted in this module
    int taos_init();
    TAOS* taos_connect(const char* ip, const char* user, const char* pass, const char* db,
                       uint16_t port);
    void taos_close(TAOS* taos);
    TAOS_RES* taos_query(TAOS* taos, const char* sql);
    TAOS_ROW taos_fetch_row(TAOS_RES* res);
    int taos_result_precision(TAOS_RES* res);
    void taos_free_result(TAOS_RES* res);
    int taos_field_count(TAOS_RES* res);
    int taos_affected_rows(TAOS_RES* res);
    int taos_select_db(TAOS* taos, const char* db);
    void taos_stop_query(TAOS_RES* res);
    bool taos_is_null(TAOS_RES* res, int32_t row, int32_t col);
    void taos_fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param);
    int taos_num_fields(TAOS_RES* res);
    TAOS_FIELD* taos_fetch_fields(TAOS_RES* res);
    const char* taos_errstr(TAOS_RES* res);
    int taos_errno(TAOS_RES* res);
    void taos_query_a(TAOS* taos, const char* sql, taos_query_cb fp, void* param);

    // Set by the first taos_connect of any driver of this module; gates taos_cleanup.
    static std::atomic<bool> m_bAccessed;

private:
    struct Functions {
        decltype(&::taos_cleanup) cleanup = nullptr;
        decltype(&::taos_init) init = nullptr;
        decltype(&::taos_connect) connect = nullptr;
        decltype(&::taos_close) close = nullptr;
        decltype(&::taos_query) query = nullptr;
        decltype(&::taos_fetch_row) fetch_row = nullptr;
        decltype(&::taos_result_precision) result_precision = nullptr;
        decltype(&::taos_free_result) free_result = nullptr;
        decltype(&::taos_field_count) field_count = nullptr;
        decltype(&::taos_affected_rows) affected_rows = nullptr;
        decltype(&::taos_select_db) select_db = nullptr;
        decltype(&::taos_stop_query) stop_query = nullptr;
        decltype(&::taos_is_null) is_null = nullptr;
        decltype(&::taos_fetch_rows_a) fetch_rows_a = nullptr;
        decltype(&::taos_num_fields) num_fields = nullptr;
        decltype(&::taos_fetch_fields) fetch_fields = nullptr;
        decltype(&::taos_errstr) errstr = nullptr;
        decltype(&::taos_errno) errno_ = nullptr;
        decltype(&::taos_query_a) query_a = nullptr;
    };

    std::string m_name;
    const int m_fallbackError = -1;
    Functions m_fn;
    bool m_bound = false;
};
