// The real-time manager's cycle thread: every "cyc" ms the system events kept through a
// database outage, the session housekeeping (each after more than 4000 ms), the maintenance
// counters, the refresh of the equipment table from the core, and the host services, in that
// order. The maintenance counters copy a YC's last value
// into om_maintenance once every "maint_syncyc" seconds, the first time one maintenance cycle
// after the manager was made. Time comes from web_clock.h.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <cmath>

#include "common/db_borrow.h"
#include "common/json_text.h"
#include "common/module_frame.h"
#include "common/pending_rows.h"
#include "common/row_write.h"
#include "common/sql_commit.h"
#include "host_watch.h"
#include "real_time_mng.h"
#include "session_hooks.h"

namespace webface {

namespace {

constexpr unsigned kSchemeFromMeasurement = 2;  // maintscheme bit: the counter is a YC's value
constexpr uint32_t kNoValue = 0x300;            // point status: no such point, value not valid

struct MaintRow {
    std::string asset;
    std::string part;
    unsigned equip = 0;
    unsigned yc = 0;
};

// {"type": 1, "obj": {"equip_no": n, "yc_no": m}} with both numbers non-zero.
bool ParseSource(const std::string& text, unsigned& equip, unsigned& yc)
{
    Json::Value root;
    if (!ParseJsonText(text, root) || !root.isObject())
        return false;
    const Json::Value& type = root["type"];
    const Json::Value& obj = root["obj"];
    if (!type.isUInt() || type.asUInt() != 1 || !obj.isObject())
        return false;
    if (!obj["equip_no"].isUInt() || !obj["yc_no"].isUInt())
        return false;
    equip = obj["equip_no"].asUInt();
    yc = obj["yc_no"].asUInt();
    return equip != 0 && yc != 0;
}

// The counter to write: the YC's last value from the web table, truncated toward zero. Nothing
// for a missing YC, a status with a bit of 0x300, and a value that has no unsigned 32-bit
// truncation (negative, not finite, too large).
bool CounterValue(const CRealTimeMng& mng, unsigned equip, unsigned yc, uint32_t& out)
{
    float value = 0;
    const bool valid = mng.forEquip(equip, [&](const CEquip* e) {
        const CYCRcord* rec = e != nullptr ? e->GetYCRecord(yc) : nullptr;
        if (rec == nullptr || (rec->GetStat() & kNoValue) != 0)
            return false;
        value = rec->GetVal();
        return true;
    });
    if (!valid || !std::isfinite(value) || value < 0.0f || value >= 4294967296.0f)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

unsigned RealTThreadProc(void* arg)
{
    auto* sync = static_cast<CThreadSync<CRealTimeMng>*>(arg);
    CRealTimeMng* mng = sync->instance();
    const CWebClock::time_point start = CWebClock::Get().SteadyNow();
    CRealTimeMng::CycleTimers timers{start, start};
    while (!sync->isSignal()) {
        if (mng->GetCycMs() != 0 && sync->waitSignal(mng->GetCycMs()))
            break;
        mng->CycleTurn(timers);
    }
    return 0;
}

void CRealTimeMng::CycleTurn(CycleTimers& timers)
{
    // System events kept while the database was away (logins, logouts); paced by their holder.
    if (CPendingRows* rows = getPendingRows())
        rows->Retry();
    if (ElapsedMs(timers.sessionsVerified, CWebClock::Get().SteadyNow()) > kSessionTaskMs) {
        if (m_sessions != nullptr)
            m_sessions->AuthVerVerify();
        timers.sessionsVerified = CWebClock::Get().SteadyNow();
    }
    if (ElapsedMs(timers.sessionsCleared, CWebClock::Get().SteadyNow()) > kSessionTaskMs) {
        if (m_sessions != nullptr)
            m_sessions->ClearExpired();
        timers.sessionsCleared = CWebClock::Get().SteadyNow();
    }
    MaintSyn();
    RenewData();
    m_host->RenewCPUUsage();
    m_host->supervise();
}

void CRealTimeMng::RenewData()
{
    std::shared_lock<std::shared_mutex> lock(m_equipLock);
    for (const auto& e : m_equips)
        e->RenewData();
}

void CRealTimeMng::MaintSyn()
{
    if (ElapsedSeconds(m_lastMaint, CWebClock::Get().SteadyNow()) < static_cast<long long>(m_maintSynCycSec))
        return;
    CBorrowedConnection conn(getDbHold(), kConnectMs);
    if (sql::Connection* c = conn.get()) {
        try {
            std::unique_ptr<sql::PreparedStatement> select(c->prepareStatement(
                "SELECT asset_number,partnumber,accumulativedatasrc FROM om_maintenance WHERE (maintscheme & ?)>0"));
            select->setUInt(1, kSchemeFromMeasurement);
            if (conn.hold()->isDriverPostgreSQL())
                select->setQueryTimeout(16);
            c->setAutoCommit(false);
            std::vector<MaintRow> rows;
            {
                std::unique_ptr<sql::ResultSet> rs(select->executeQuery());
                while (rs->next()) {
                    MaintRow row;
                    if (!ParseSource(rs->getString(3), row.equip, row.yc))
                        continue;
                    row.asset = rs->getString(1);
                    row.part = rs->getString(2);
                    rows.push_back(std::move(row));
                }
            }
            std::unique_ptr<sql::PreparedStatement> update(
                c->prepareStatement("UPDATE om_maintenance SET accumulative=? WHERE asset_number=? And partnumber=?"));
            bool ran = false;
            for (const MaintRow& row : rows) {
                uint32_t counter = 0;
                if (!CounterValue(*this, row.equip, row.yc, counter))
                    continue;
                update->setUInt(1, counter);
                update->setString(2, row.asset);
                update->setString(3, row.part);
                update->executeUpdate();
                ran = true;
            }
            if (ran)
                CommitTransaction(*c);
            c->setAutoCommit(true);
        } catch (const sql::SQLException& e) {
            printSqlError("protocal", "MaintSyn", 1049, e, SqlCodeLabel::Database);
            // Not kept through an outage: the next maintenance cycle writes the counters anew.
            CloseFailedConnection(*c, e);
        }
    }
    m_lastMaint = CWebClock::Get().SteadyNow();
}

}  // namespace webface
