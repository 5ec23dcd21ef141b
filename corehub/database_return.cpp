// The background wait for a database that was not there at start (database_return.h). The
// wait at start with its events is WaitForDatabase in core_entry.cpp; the load itself is
// ReloadOnDatabaseReturn in reload_conf.cpp.
#include "corehub/database_return.h"

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "corehub/core_entry.h"
#include "corehub/reload_conf.h"

namespace {

// Each connection attempt in the background waits at most 8 s (8000 ms) for the pool to hand out a
// connection.
constexpr int kConnectTimeoutMs = 8000;

}  // namespace

CDatabaseReturn::CDatabaseReturn(std::chrono::milliseconds period, Seams seams)
    : m_period(period), m_seams(std::move(seams))
{
}

CDatabaseReturn::~CDatabaseReturn()
{
    Stop();
}

void CDatabaseReturn::Start()
{
    // Any worker from an earlier Start is stopped before a new one is started.
    Stop();
    // The waiting time is measured from here; Pass reports it once the database answers.
    m_since = m_seams.now();
    // The start line is logged once per object, even when Start is called again.
    if (!m_announced) {
        m_announced = true;
        m_seams.log(string_format("no database yet: trying again every %lld s in the background; the "
                                  "configuration loads once it is there",
                                  static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(m_period).count())));
    }
    StartWorkerThread(m_thread, m_sync, &CDatabaseReturn::ReturnThread);
}

void CDatabaseReturn::Stop()
{
    StopWorkerThread(m_thread, m_sync);
}

unsigned CDatabaseReturn::ReturnThread(void* sync)
{
    static_cast<CThreadSync<CDatabaseReturn>*>(sync)->instance()->Run();
    return 0;
}

void CDatabaseReturn::Run()
{
    // Each round waits a full period before it tries, so the first attempt comes one period after
    // Start. The loop ends when the wait is signalled or when Pass has nothing left to do.
    while (!m_sync.waitSignal(static_cast<long>(m_period.count()))) {
        if (Pass())
            return;
    }
}

bool CDatabaseReturn::Pass()
{
    if (m_seams.loaded())
        return true;  // a reload command found the database first
    if (!m_seams.connect())
        return false;
    // A default time point means the return was already logged; a load that answered Later does
    // not log the line again.
    if (m_since != std::chrono::steady_clock::time_point{}) {
        const auto away = std::chrono::duration_cast<std::chrono::seconds>(m_seams.now() - m_since).count();
        m_seams.log(string_format("the database answers after %lld s of trying in the background: loading the "
                                  "configuration",
                                  static_cast<long long>(away)));
        m_since = {};  // said once, also when the load must wait for the next pass
    }
    // Later keeps the worker looping, so connect and load are tried again after the next period.
    return m_seams.load() == Load::Done;
}

CDatabaseReturn::Seams CDatabaseReturn::RealSeams(CDbhold* pool, unsigned station)
{
    Seams seams;
    seams.connect = [pool] {
        // With no pool the attempt counts as no database.
        sql::Connection* c = pool != nullptr ? pool->getConnection(kConnectTimeoutMs) : nullptr;
        if (c == nullptr)
            return false;
        // The connection only proves the database answers and is handed straight back.
        pool->releaseConnection(c);
        return true;
    };
    seams.loaded = [] { return EquipLoadedSinceStart(); };
    seams.load = [station] { return ReloadOnDatabaseReturn(station) ? Load::Done : Load::Later; };
    seams.log = [](const std::string& text) { log_warn("%s", text.c_str()); };
    seams.now = [] { return std::chrono::steady_clock::now(); };
    return seams;
}

std::chrono::milliseconds CDatabaseReturn::ConfiguredPeriod()
{
    const int64_t seconds = getCfgInt("PARAMETER", "DB_RETRY_SECONDS", kDefaultPeriod.count());
    // A value below 1 falls back to the default, e.g. 0 gives 10 s and 3 gives 3 s.
    return seconds >= 1 ? std::chrono::seconds(seconds) : std::chrono::seconds(kDefaultPeriod);
}
