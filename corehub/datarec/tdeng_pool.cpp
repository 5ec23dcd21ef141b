// CDbHold_TDENG (connections to the TDengine server, database creation) and the asynchronous
// statement bookkeeping. The callbacks run on the client library's threads and only touch
// the pool's lists (under its lock) and the sender's latch.
#include "corehub/datarec/tdeng_pool.h"

#include <algorithm>
#include <thread>

#include "common/dbhold_client.h"
#include "common/string_util.h"
#include "common/thread_sync.h"
#include "corehub/datarec/tdeng_driver.h"

namespace {

constexpr int64_t kDuration = 10;  // days per data file, as the CREATE DATABASE gives it
// The largest KEEP the server accepts; together with kDuration it gives TdengKeepDays its two
// bounds.
constexpr int64_t kMaxKeep = 365000;

}  // namespace

unsigned TdengKeepDays(int64_t days)
{
    // The result always lies in [30, 365000], the lower bound being three 10-day data files: 5
    // gives 30, 1100 stays 1100, 500000 gives 365000. The clamp runs on int64_t, so a negative
    // value lands at 30 before the cast to unsigned.
    return static_cast<unsigned>(std::clamp<int64_t>(days, 3 * kDuration, kMaxKeep));
}

// Only stores the settings; the client library is bound later by initialize, and no connection is
// opened here. The retention is clamped again, so a pool built directly gets the same bounds.
CDbHold_TDENG::CDbHold_TDENG(std::string host, uint16_t port, std::string user,
                             std::string password, std::string database, unsigned keepDays,
                             std::string library)
    : m_host(std::move(host)),
      m_port(port),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_database(std::move(database)),
      m_keepDays(TdengKeepDays(keepDays)),
      m_library(std::move(library))
{
}

CDbHold_TDENG::~CDbHold_TDENG()
{
    destroyAll();
}

bool CDbHold_TDENG::initialize(std::string& error)
{
    // The driver is bound completely before the lock is taken and is swapped in only on success. A
    // failed bind leaves m_driver as it was, and every method keeps giving its no-driver result.
    auto driver = std::make_unique<CTDEngineDriver>(m_library);
    if (!driver->initialize(error))
        return false;
    // m_driver is read under this lock by getConnection and releaseConnection.
    std::lock_guard<std::mutex> guard(m_lock);
    m_driver = std::move(driver);
    return true;
}

TAOS* CDbHold_TDENG::create(bool createDatabase)
{
    // No database is named at connect time because it may not exist yet; it is chosen with USE
    // after the optional CREATE.
    TAOS* c = m_driver->taos_connect(m_host.c_str(), m_user.c_str(), m_password.c_str(), nullptr,
                                     m_port);
    if (c == nullptr) {
        // With no connection there is no handle to ask, so the error code and text are written to
        // standard output, with a null text printed as empty.
        const char* text = m_driver->taos_errstr(nullptr);
        writeStdout(string_format("%d, %s\n", m_driver->taos_errno(nullptr), text ? text : ""));
        return nullptr;
    }
    // KEEP uses the already clamped m_keepDays. A failed CREATE or USE closes the half-made
    // connection and returns null, so getConnection can spend another of its tries.
    if (createDatabase &&
        !executeSQL(c, string_format("CREATE DATABASE IF NOT EXISTS %s VGROUPS 10 KEEP %u "
                                     "DURATION 10 BUFFER 16 WAL_LEVEL 1",
                                     m_database.c_str(), m_keepDays))) {
        m_driver->taos_close(c);
        return nullptr;
    }
    if (!executeSQL(c, "USE " + m_database)) {
        m_driver->taos_close(c);
        return nullptr;
    }
    return c;
}

TAOS* CDbHold_TDENG::getConnection(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_driver)
        return nullptr;
    // A negative timeout becomes 0, which means a single check. The predicate is checked again on
    // every wake-up, so two waiters woken together cannot both go past kMaxBusy.
    if (!m_freed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                          [this] { return m_busy < kMaxBusy; }))
        return nullptr;
    // Idle connections never fail here, so only kTries failed creates in a row end with null. The
    // busy slot is then left free.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        TAOS* c = nullptr;
        if (!m_idle.empty()) {
            c = m_idle.front();
            m_idle.pop_front();
        } else {
            // Only a connection made while no other is busy creates the database, so that no
            // statement runs on a connection while the database is being made.
            c = create(m_busy == 0);
        }
        if (c != nullptr) {
            // The list and the count grow together; releaseConnection recognizes its own
            // connections by this list.
            m_busyList.push_back(c);
            ++m_busy;
            return c;
        }
    }
    return nullptr;
}

void CDbHold_TDENG::releaseConnection(TAOS* c, bool keep)
{
    // A null connection, such as one from a failed getConnection, is ignored.
    if (c == nullptr)
        return;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = std::find(m_busyList.begin(), m_busyList.end(), c);
        if (it != m_busyList.end()) {
            found = true;
            m_busyList.erase(it);
            --m_busy;
            if (keep)
                m_idle.push_back(c);
            else if (m_driver)
                m_driver->taos_close(c);
        }
    }
    // Notified only after the lock is dropped, and only when a busy slot was actually freed. A
    // waiter in getConnection then wakes to a free slot.
    if (found)
        m_freed.notify_one();
}

bool CDbHold_TDENG::executeSQL(TAOS* c, const std::string& sql)
{
    if (!m_driver)
        return false;
    TAOS_RES* res = m_driver->taos_query(c, sql.c_str());
    // The result is freed whichever way the statement went; only whether its error code was 0 is
    // kept.
    const bool ok = m_driver->taos_errno(res) == 0;
    m_driver->taos_free_result(res);
    return ok;
}

TAOS_RES* CDbHold_TDENG::query(TAOS* c, const std::string& sql)
{
    if (!m_driver)
        return nullptr;
    // On success the caller owns the result and must pass it to free_result; on failure it is
    // freed here.
    TAOS_RES* res = m_driver->taos_query(c, sql.c_str());
    if (m_driver->taos_errno(res) != 0) {
        m_driver->taos_free_result(res);
        return nullptr;
    }
    return res;
}

// This wrapper and the ones below do nothing and return 0, null or false when no driver is bound
// or the handle is null.
TAOS_ROW CDbHold_TDENG::fetch_row(TAOS_RES* res)
{
    return m_driver && res ? m_driver->taos_fetch_row(res) : nullptr;
}

void CDbHold_TDENG::free_result(TAOS_RES* res)
{
    if (m_driver && res)
        m_driver->taos_free_result(res);
}

int CDbHold_TDENG::num_fields(TAOS_RES* res)
{
    return m_driver && res ? m_driver->taos_num_fields(res) : 0;
}

TAOS_FIELD* CDbHold_TDENG::fetch_fields(TAOS_RES* res)
{
    return m_driver && res ? m_driver->taos_fetch_fields(res) : nullptr;
}

bool CDbHold_TDENG::query_a(TAOS* c, const char* sql, taos_query_cb fp, void* param)
{
    if (!m_driver || c == nullptr)
        return false;
    // true only means the statement was handed over. The callback then runs on a library thread
    // and is what finishes param.
    m_driver->taos_query_a(c, sql, fp, param);
    return true;
}

int CDbHold_TDENG::field_count(TAOS_RES* res)
{
    return m_driver && res ? m_driver->taos_field_count(res) : 0;
}

int CDbHold_TDENG::affected_rows(TAOS_RES* res)
{
    return m_driver && res ? m_driver->taos_affected_rows(res) : 0;
}

int CDbHold_TDENG::select_db(TAOS* c, const char* db)
{
    return m_driver && c ? m_driver->taos_select_db(c, db) : 0;
}

void CDbHold_TDENG::stop_query(TAOS_RES* res)
{
    if (m_driver && res)
        m_driver->taos_stop_query(res);
}

bool CDbHold_TDENG::is_null(TAOS_RES* res, int32_t row, int32_t col)
{
    return m_driver && res ? m_driver->taos_is_null(res, row, col) : false;
}

void CDbHold_TDENG::fetch_rows_a(TAOS_RES* res, taos_fetch_cb fp, void* param)
{
    if (m_driver && res)
        m_driver->taos_fetch_rows_a(res, fp, param);
}

// Takes the pointer by reference and nulls it, so the caller's handle cannot be closed twice. It
// does not touch the idle or busy lists.
void CDbHold_TDENG::destroy(TAOS*& c)
{
    if (c != nullptr && m_driver)
        m_driver->taos_close(c);
    c = nullptr;
}

void CDbHold_TDENG::destroyAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The loops close copies of the stored pointers. Clearing both lists and zeroing the count
    // afterwards leaves the pool empty, so later calls start fresh.
    for (TAOS* c : m_idle)
        destroy(c);
    // Busy connections may still carry a statement; closing them is the client's to order.
    for (TAOS* c : m_busyList)
        destroy(c);
    m_idle.clear();
    m_busyList.clear();
    m_busy = 0;
}

void CDbHold_TDENG::cleanup()
{
    // Returns at once when no driver was ever bound. Otherwise every connection is closed before
    // the library's global cleanup runs.
    if (!m_driver)
        return;
    destroyAll();
    m_driver->taos_cleanup();
}

unsigned CDbHold_TDENG::busyCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_busy;
}

size_t CDbHold_TDENG::idleCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle.size();
}

// ---- asynchronous statements ------------------------------------------------------------

CQueryAParam_TDENG::CQueryAParam_TDENG(std::shared_ptr<CDbHold_TDENG> pool, TAOS* conn,
                                       std::shared_ptr<CountLatch> latch)
    : m_pool(std::move(pool)), m_conn(conn), m_latch(std::move(latch))
{
}

void CQueryAParam_TDENG::release(TAOS_RES* result, int code)
{
    // Without a pool the result and the connection are left untouched, but the latch is still
    // counted down.
    if (m_pool) {
        if (result != nullptr)
            m_pool->free_result(result);
        // A connection whose statement failed is closed rather than reused.
        m_pool->releaseConnection(m_conn, code == 0);
    }
    // The connection goes back before the count-down, so a sender that wakes on a zero latch finds
    // it already returned to the pool.
    if (m_latch)
        m_latch->countDown();
    // The last step; nothing of the object is touched after it.
    delete this;
}

void query_a_callback(void* param, TAOS_RES* result, int code)
{
    // A null param is ignored; otherwise the statement is finished entirely through release.
    if (param != nullptr)
        static_cast<CQueryAParam_TDENG*>(param)->release(result, code);
}

void SendAsync(const std::shared_ptr<CDbHold_TDENG>& pool, TAOS* conn, const std::string& sql,
               const std::shared_ptr<CountLatch>& latch)
{
    // Counted up before the statement is handed over, so a callback that finishes at once cannot
    // bring the count to zero while this statement is still owed.
    if (latch)
        latch->countUp();
    // From here param belongs to the statement: release deletes it, either in the callback or just
    // below.
    auto* param = new CQueryAParam_TDENG(pool, conn, latch);
    if (!pool || !pool->query_a(conn, sql.c_str(), query_a_callback, param))
        param->release(nullptr, -1);  // never handed over: finish it here
}

bool AwaitLatch(CountLatch& latch, std::chrono::milliseconds timeout)
{
    // CountLatch waits without a limit; polling its count bounds the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The sleeps grow 1, 2, 4, 8, 16 ms and then stay at 20 ms. Short waits end quickly, and long
    // ones poll at most 50 times a second.
    auto step = std::chrono::milliseconds(1);
    while (latch.count() > 0) {
        // The count is checked before the deadline, so a latch already at 0 succeeds even with a
        // zero timeout.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::milliseconds(20));
    }
    return true;
}
