// The background wait for a database that did not answer a load (database_return.h). What is
// loaded is the caller's: the core's full reload (reload_conf.cpp), a processor's Initialize
// (exproc_entries.cpp).
#include "common/database_return.h"

#include "common/db_borrow.h"
#include "common/module_frame.h"
#include "common/string_util.h"

namespace {

constexpr int kConnectTimeoutMs = 8000;

}  // namespace

CDatabaseReturn::CDatabaseReturn(std::chrono::milliseconds period, std::string subject, Seams seams)
    : m_period(period), m_subject(std::move(subject)), m_seams(std::move(seams))
{
}

CDatabaseReturn::~CDatabaseReturn()
{
    Stop();
}

void CDatabaseReturn::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_waiting) {
        m_waiting = true;
        m_since = m_seams.now();
        m_seams.log(string_format("no database yet: trying again every %lld s in the background; %s loads once "
                                  "it is there",
                                  static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(m_period).count()),
                                  m_subject.c_str()));
    }
    if (m_running) {
        m_again = true;
        return;
    }
    if (m_thread != nullptr) {
        // A worker that left its loop: at most its return is left.
        m_thread->join();
        delete m_thread;
        m_thread = nullptr;
    }
    m_running = true;
    m_again = false;
    StartWorkerThread(m_thread, m_sync, &CDatabaseReturn::ReturnThread);
}

void CDatabaseReturn::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    std::lock_guard<std::mutex> lock(m_lock);
    m_running = false;
}

unsigned CDatabaseReturn::ReturnThread(void* sync)
{
    static_cast<CThreadSync<CDatabaseReturn>*>(sync)->instance()->Run();
    return 0;
}

void CDatabaseReturn::Run()
{
    for (;;) {
        const bool stop = m_sync.waitSignal(static_cast<long>(m_period.count()));
        if (!stop && !Pass())
            continue;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!stop && m_again) {
            m_again = false;  // a load that found no database again while this one ended
            continue;
        }
        m_running = false;
        return;
    }
}

bool CDatabaseReturn::Pass()
{
    if (m_seams.loaded && m_seams.loaded()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_waiting = false;
        return true;  // loaded by other means first
    }
    if (!m_seams.connect())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting) {
            const auto away = std::chrono::duration_cast<std::chrono::seconds>(m_seams.now() - m_since).count();
            m_seams.log(string_format("the database answers after %lld s of trying in the background: loading %s",
                                      static_cast<long long>(away), m_subject.c_str()));
            m_waiting = false;  // said once, also when the load must wait for the next pass
        }
    }
    return m_seams.load() == Load::Done;
}

bool CDatabaseReturn::Connects(CDbhold* pool)
{
    CBorrowedConnection connection(pool, kConnectTimeoutMs);
    return connection.get() != nullptr;
}

std::chrono::milliseconds CDatabaseReturn::ConfiguredPeriod()
{
    const int64_t seconds = getCfgInt("PARAMETER", "DB_RETRY_SECONDS", kDefaultPeriod.count());
    return seconds >= 1 ? std::chrono::seconds(seconds) : std::chrono::seconds(kDefaultPeriod);
}
