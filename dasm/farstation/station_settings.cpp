// Column rules of a station's settings and the reading of its `subsidiary` row
// (station_settings.h).
#include "station_settings.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <memory>

#include "common/db_borrow.h"
#include "common/module_frame.h"

namespace farstation {

// Comparison is exact and case-sensitive, so "up" or "Dual " falls through to none just like an
// unknown word.
CfgSynchrMode ParseCfgSynchrMode(const std::string& text)
{
    if (text == "UP")
        return kSynchrModeUp;
    if (text == "DOWN")
        return kSynchrModeDown;
    if (text == "DUAL")
        return kSynchrModeDual;
    if (text == "MANUAL")
        return kSynchrModeManual;
    return kSynchrModeNone;
}

// Only the two exact words are recognised; every other text, including lower case, gives weak.
CfgSynchrGrade ParseCfgSynchrGrade(const std::string& text)
{
    if (text == "NORMAL")
        return kSynchrGradeNormal;
    if (text == "STRONG")
        return kSynchrGradeStrong;
    return kSynchrGradeWeak;
}

uint32_t SynchrIntervalFromMinutes(int32_t cfgsynchrmin)
{
    // The cast happens before the test, so the test and the product run on unsigned 32-bit values:
    // 5 gives 300 s, while 0, 1 and 2 all give 120 s.
    const uint32_t minutes = static_cast<uint32_t>(cfgsynchrmin);
    return minutes > 1 ? minutes * 60u : 120u;
}

StationSettings ReadStationSettings(uint32_t staNo)
{
    StationSettings settings;
    // Waits up to 8000 for a pooled connection; without one the default-constructed settings are
    // returned.
    CBorrowedConnection conn(getDbHold(), 8000);
    if (conn.get() == nullptr)
        return settings;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            "SELECT subsidiarynm, varprefix, eqpnoinc,regionnm, crossregion, cursynchr, "
            "evtsynchr, timesynchr, cfgsynchrmode, cfgsynchrgrade,cfgsynchrmin, maxsilentsec "
            "FROM subsidiary WHERE subsidiaryno=?"));
        st->setUInt(1, staNo);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        // Only the first matching row is read; with no row every field keeps its default.
        if (!rs->next())
            return settings;
        settings.stationName = rs->getString("subsidiarynm");
        settings.varPrefix = rs->getString("varprefix");
        settings.equipNoOffset = rs->getInt("eqpnoinc");
        settings.regionName = rs->getString("regionnm");
        settings.crossRegion = rs->getInt("crossregion");
        settings.evtSynchr = rs->getInt("evtsynchr");
        // Allowing event history allows curve history too.
        settings.curSynchr = settings.evtSynchr != 0 ? 1 : rs->getInt("cursynchr");
        settings.timeSynchr = rs->getInt("timesynchr");
        settings.cfgSynchrMode = ParseCfgSynchrMode(rs->getString("cfgsynchrmode"));
        settings.cfgSynchrGrade = ParseCfgSynchrGrade(rs->getString("cfgsynchrgrade"));
        settings.synchrIntervalSec = SynchrIntervalFromMinutes(rs->getInt("cfgsynchrmin"));
        settings.maxSilentSec = static_cast<uint32_t>(rs->getInt("maxsilentsec"));
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "CRemoteStation", __LINE__, e);
        // A fresh default object is returned instead of settings, so an exception partway through
        // the row leaves no half-filled fields.
        return StationSettings();
    }
    return settings;
}

}  // namespace farstation
