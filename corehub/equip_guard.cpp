// The three operator actions on an equipment's alarm handling that need no driver: the guard
// (switched on and off for the whole equipment or one point, and stored for the next load),
// the manual reset of points whose alarm stands until an operator ends it, and awaken. The
// command entry decides when they run (and stores the guard); loading and the value snapshot
// apply the guard too.
// Threads: commands run these under the shared equipment lock; the guard bits are atomic words
// the driver threads read; the YC value array is written under the equipment's value lock.
#include <cppconn/statement.h>

#include <cstdlib>
#include <memory>

#include "common/dbhold_client.h"
#include "common/string_util.h"
#include "corehub/equip.h"
#include "corehub/pooled_connection.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

constexpr int kConnectTimeoutMs = 8000;

// The point number a guard or awaken command names; false when the text holds none.
bool PointNumber(const std::string& point, uint32_t& n)
{
    if (point.empty()) {
        return false;
    }
    n = static_cast<uint32_t>(std::strtoul(point.c_str(), nullptr, 10));
    return true;
}

template <class Rec>
void GuardPoint(Rec* r, int on)
{
    if (r == nullptr) {
        return;
    }
    if (on != 0) {
        r->ClrNoGuard();
    } else {
        r->SetNoGuard();
    }
}

}  // namespace

void CEquip::GuardOn(const std::string& target, const std::string& point, int on)
{
    if (target.empty()) {
        return;
    }
    uint32_t n = 0;
    switch (target[0]) {
    case 'E':
        if (on != 0) {
            ClrNoGuard();
        } else {
            SetNoGuard();
        }
        // Guard on leaves a point that was loaded guard-off as it is.
        for (CYCRcord* r : m_ycRecs) {
            if (on == 0 || !r->BeCfgNoGuard()) {
                GuardPoint(r, on);
            }
        }
        for (CYXRcord* r : m_yxRecs) {
            if (on == 0 || !r->BeCfgNoGuard()) {
                GuardPoint(r, on);
            }
        }
        SetInnerStat(kStatusGuardOff, on == 0);
        break;
    case 'C':
        // One point follows the command whatever it was loaded with.
        if (PointNumber(point, n)) {
            GuardPoint(GetYC(n), on);
        }
        break;
    case 'X':
        if (PointNumber(point, n)) {
            GuardPoint(GetYX(n), on);
        }
        break;
    default:
        break;
    }
}

int CEquip::ManualReset(const std::string& target, const std::string& point)
{
    const bool filtered = !point.empty();
    const uint32_t n = filtered ? static_cast<uint32_t>(std::strtoul(point.c_str(), nullptr, 10)) : 0;

    if (target.empty() || target == "E" || target == "C") {
        const bool only = target == "C" && filtered;
        for (size_t i = 0; i < m_ycRecs.size(); ++i) {
            CYCRcord* r = m_ycRecs[i];
            if ((only && !r->IsYC(n)) || !r->BeManualRstReq() || r->BeNormal()) {
                continue;
            }
            const float v = r->GetValue();
            if (!r->InRestoreRange(v)) {
                continue;
            }
            r->ReportRestoreEvent(this, v);
            // Forced: the operator's reset ends the alarm now. An unforced call would only
            // start the restore debounce, leaving the point in alarm with its value frozen
            // after its restore was reported.
            r->SetAlarm(0, 1);
            r->ExecTrigger(0);
            std::lock_guard<std::recursive_mutex> lock(m_valueLock);
            if (i < m_ycCount) {
                m_ycValues[i] = v;
            }
        }
    }

    if (target.empty() || target == "E" || target == "X") {
        const bool only = target == "X" && filtered;
        for (size_t i = 0; i < m_yxRecs.size() && i < m_yxCount; ++i) {
            CYXRcord* r = m_yxRecs[i];
            if ((only && !r->IsYX(n)) || !r->BeManualRstReq()) {
                continue;
            }
            const unsigned char s = r->GetValue();
            if (s == m_yxStates[i].load(std::memory_order_relaxed) || r->IsAlarmStatus(s)) {
                continue;
            }
            m_yxStates[i].store(s, std::memory_order_relaxed);
            r->ReportAlarmEvent(this, s);
            r->ExecTrigger(0);
        }
        return static_cast<int>(m_yxRecs.size());
    }
    return 0;
}

void CEquip::Awaken(const std::string& target, const std::string& point)
{
    if (target.empty()) {
        return;
    }
    uint32_t n = 0;
    switch (target[0]) {
    case 'E':
        for (CYCRcord* r : m_ycRecs) {
            r->Awaken();
        }
        for (CYXRcord* r : m_yxRecs) {
            r->Awaken();
        }
        break;
    case 'C':
        if (PointNumber(point, n)) {
            if (CYCRcord* r = GetYC(n)) {
                r->Awaken();
            }
        }
        break;
    case 'X':
        if (PointNumber(point, n)) {
            if (CYXRcord* r = GetYX(n)) {
                r->Awaken();
            }
        }
        break;
    default:
        break;
    }
}

int CEquip::guardPersistence(uint32_t sta, uint32_t equip, bool on)
{
    PooledConnection conn(kConnectTimeoutMs);
    if (!conn) {
        return 0;
    }
    // Only numbers of the core's own enter the text.
    const std::string sql =
        on ? string_format("UPDATE equip SET val_trait = (val_trait & (~%d)) WHERE sta_n=%u And equip_no=%u", 8, sta,
                           equip)
           : string_format("UPDATE equip SET val_trait = (val_trait | %d) WHERE sta_n=%u And equip_no=%u", 8, sta,
                           equip);
    try {
        std::unique_ptr<sql::Statement> statement(conn->createStatement());
        statement->executeUpdate(sql);
        return 1;
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "guardPersistence", __LINE__, e);
        if (e.getErrorCode() != 0) {
            conn.Discard();
        }
        return 0;
    }
}
