// The TDengine connection pool (CDbHold_TDENG, at most 4 connections busy, the database
// created by the first connection) and the bookkeeping of asynchronous statements
// (CQueryAParam_TDENG, query_a_callback, a CountLatch per sender). The client binding is
// tdeng_driver.h. The pool is shared between its owner's thread and the client library's
// threads, which hand connections back from their callbacks; it is owned through shared_ptr
// so that a statement finishing late still finds its pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "taos_api.h"

class CountLatch;
class CTDEngineDriver;

// The database's KEEP for a retention in days: the server refuses a KEEP below three times
// the DURATION of 10 days or above 365000, and a refused CREATE DATABASE would stop all
// history, so the days are held within those bounds.
unsigned TdengKeepDays(int64_t days);

class CDbHold_TDENG {
public:
    static constexpr unsigned kMaxBusy = 4;
    static constexpr int kTries = 3;

    CDbHold_TDENG(std::string host, uint16_t port, std::string user, std::string password,
                  std::string database, unsigned keepDays,
                  std::string library = "libtaos.so");
    // Closes every connection; the client library's cleanup is not run.
    virtual ~CDbHold_TDENG();
    CDbHold_TDENG(const CDbHold_TDENG&) = delete;
    CDbHold_TDENG& operator=(const CDbHold_TDENG&) = delete;

    // Binds the client library; false (with the reason in error) when it cannot be bound.
    bool initialize(std::string& error);

    // A connection within timeoutMs, or null. The first connection made while none is busy
    // also creates the database. Connecting happens under the pool's lock.
    TAOS* getConnection(int timeoutMs);
    // Hands a connection of this pool back: kept for reuse, or closed. Unknown ones are left
    // alone.
    void releaseConnection(TAOS* c, bool keep);

    bool executeSQL(TAOS* c, const std::string& sql);
    // The result of a successful statement (free it with free_result), else null.
    TAOS_RES* query(TAOS* c, const std::string& sql);
    TAOS_ROW fetch_row(TAOS_RES* res);
    void free_result(TAOS_RES* res);
    int num_fields(TAOS_RES* res);
    TAOS_FIELD* fetch_fields(TAOS_RES* res);
    // False when the statement could not be handed to the library (no driver): the callback
    // is then not called.
    bool query_a(TAOS* c, const char* sql, taos_query_cb fp, void* param);
    int field_count(TAOS_RES* res);
    int affected_rows(TAOS_RES* res);
    int select_db(TAOS* c, const char* db);
    void stop_query(TAOS_RES* res);
    bool is_null(TAOS_RES* res, int32_t row, int32_t col);
    void fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param);

    void destroy(TAOS*& c);
    void destroyAll();
    // destroyAll, then the client library's cleanup (only when a connection was ever opened).
    void cleanup();

    unsigned busyCount();
    size_t idleCount();

private:
    TAOS* create(bool createDatabase);

    std::string m_host;
    uint16_t m_port;
    std::string m_user;
    std::string m_password;
    std::string m_database;
    unsigned m_keepDays;
    std::string m_library;

    std::mutex m_lock;
    std::condition_variable m_freed;
    unsigned m_busy = 0;
    std::list<TAOS*> m_idle;
    std::list<TAOS*> m_busyList;
    std::unique_ptr<CTDEngineDriver> m_driver;
};

// What an asynchronous statement carries to its callback.
class CQueryAParam_TDENG {
public:
    CQueryAParam_TDENG(std::shared_ptr<CDbHold_TDENG> pool, TAOS* conn,
                       std::shared_ptr<CountLatch> latch);
    virtual ~CQueryAParam_TDENG() = default;
    // Frees the result, hands the connection back (kept only when code is 0), counts the
    // latch down, and deletes this object.
    void release(TAOS_RES* result, int code);

private:
    std::shared_ptr<CDbHold_TDENG> m_pool;
    TAOS* m_conn;
    std::shared_ptr<CountLatch> m_latch;
};

// The callback handed to taos_query_a; param is a CQueryAParam_TDENG.
void query_a_callback(void* param, TAOS_RES* result, int code);

// Sends sql on conn without waiting: the latch is counted up now and down when the statement
// has finished. conn belongs to the statement from then on (it returns to the pool).
void SendAsync(const std::shared_ptr<CDbHold_TDENG>& pool, TAOS* conn, const std::string& sql,
               const std::shared_ptr<CountLatch>& latch);

// How long the senders wait for their statements: a dead server must not hold up the core's
// stop for ever. Statements still running afterwards finish on their own.
constexpr std::chrono::milliseconds kStatementWait{30000};
// Waits until latch is 0 or timeout has passed; false on a time-out.
bool AwaitLatch(CountLatch& latch, std::chrono::milliseconds timeout);
