// The download side of the configuration synchronisation (cfg_synchr.h): the local
// configuration of the equipment whose keys alone differ, packed as the station reads it
// ("UpdateEquipCfg" and a body of "equips"), and what happens when the station fetches it.
// The upload side is cfg_synchr_up.cpp.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <algorithm>
#include <cstdio>

#include "cfg_synchr.h"
#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "dasm/common/driver_callbacks.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "equip_keys.h"
#include "farstation_app.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station.h"

namespace farstation {
namespace {

// Passed to CBorrowedConnection in CfgSynchrDown as its wait, in milliseconds by the name.
constexpr int kConnTimeoutMs = 8000;

// Selects the equipment rows of one remote station. CfgSynchrDown binds the local station number,
// the module name, the local port as text and the remote station number as text. The ORDER BY
// gives each row a stable position, which CfgSynchrDown counts from zero and uses as the index
// into the station's per-equipment synchronisation flags.
const char* const kEquipRows =
    "SELECT sta_n,equip_no,equip_nm,acc_cyc,out_of_contact,contacted,attrib,alarm_scheme,"
    "val_trait,related_pic,proc_advice,event_wav,equiptype_id,equipsubtype_id FROM equip WHERE "
    "sta_n=? And communication_drv=? And local_addr=? And remote_addr=? ORDER BY sta_n, equip_no";

// Reads the column as double, narrows it to float and widens it back, so the JSON holds the
// single-precision value. For example, a stored 0.1 is sent as 0.100000001490116.
Json::Value Real(sql::ResultSet& rs, const char* column)
{
    return Json::Value(static_cast<double>(static_cast<float>(rs.getDouble(column))));
}

// Builds the JSON value from the unsigned type, so it is held as an unsigned number.
Json::Value UInt(sql::ResultSet& rs, const char* column)
{
    return Json::Value(static_cast<Json::UInt>(rs.getUInt(column)));
}

// Runs the point query; on an SQL error (printed) the array stays away.
void AddPoints(Json::Value& out, const char* key, sql::Statement& stmt, const std::string& query,
               const std::function<Json::Value(sql::ResultSet&)>& object)
{
    // Only SQL exceptions are caught here; the equipment fields already written to out remain for
    // the caller.
    try {
        std::unique_ptr<sql::ResultSet> rs(stmt.executeQuery(query));
        Json::Value list(Json::arrayValue);
        while (rs->next())
            list.append(object(*rs));
        // An empty result leaves the key absent as well, rather than writing an empty array.
        if (!list.empty())
            out[key] = list;
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "PackEquipCfgIntoJson", __LINE__, e);
    }
}

}  // namespace

// Strips a leading "<staNo>\" folder from a picture path, but only for a cross-region station.
// Example: staNo 12 and pic "12\main.bmp" give "main.bmp". The path "12\" alone, "7\main.bmp", or
// any path with crossRegion 0 comes back unchanged, because the path must be longer than the
// folder.
std::string PictureWithoutFolder(const std::string& pic, uint32_t staNo, int32_t crossRegion)
{
    if (crossRegion == 0)
        return pic;
    const std::string folder = std::to_string(staNo) + "\\";
    if (pic.size() > folder.size() && pic.compare(0, folder.size(), folder) == 0)
        return pic.substr(folder.size());
    return pic;
}

int PackEquipCfgIntoJson(const CRemoteStation& station, Json::Value& out, sql::Statement* stmt,
                         sql::ResultSet* row, const EscapeId& escapeId)
{
    // A null row gives 0, which CfgSynchrDown treats as nothing packed and skips the row.
    if (row == nullptr)
        return 0;
    const StationSettings& s = station.Settings();
    const uint32_t staNo = station.StaNo();
    auto picture = [&](sql::ResultSet& rs) {
        return PictureWithoutFolder(rs.getString("related_pic"), staNo, s.crossRegion);
    };
    sql::ResultSet& r = *row;
    const uint32_t equipNo = r.getUInt("equip_no");
    // The local number is shifted down by the station's offset into the station's numbering:
    // equip_no 1005 with offset 1000 is sent as 5.
    out["equip_no"] = static_cast<Json::UInt>(equipNo - static_cast<uint32_t>(s.equipNoOffset));
    out["equip_nm"] = WipeOffSuffix(r.getString("equip_nm"), s.varPrefix);
    out["acc_cyc"] = r.getInt("acc_cyc");
    // The picture lambda applies the same folder stripping to the equipment and to each of its
    // points.
    out["related_pic"] = picture(r);
    for (const char* text : {"proc_advice", "out_of_contact", "contacted", "event_wav"})
        out[text] = std::string(r.getString(text));
    for (const char* number : {"attrib", "alarm_scheme", "val_trait", "equiptype_id", "equipsubtype_id"})
        out[number] = UInt(r, number);
    // Without a statement only the equipment fields are packed, and the call still returns 1.
    if (stmt == nullptr)
        return 1;

    // Both point queries share this filter. 96 bytes hold the fixed text and two 10-digit numbers.
    char where[96];
    std::snprintf(where, sizeof where, " WHERE sta_n=%u and equip_no=%u", r.getUInt("sta_n"),
                  equipNo);
    // precision is a reserved word in MySQL, so the column name is quoted: by the given escaping
    // when there is one, with backquotes otherwise.
    const std::string precision = escapeId ? escapeId("precision") : std::string("`precision`");
    AddPoints(out, "ycs", *stmt,
              "SELECT yc_no, yc_nm, lvl_level, val_max, val_min, val_trait,alarm_acceptable_time, "
              "restore_acceptable_time, alarm_repeat_time,alarm_scheme, curve_rcd, outmax_evt, "
              "outmin_evt,restore_max, restore_min, " + precision +
                  ", safe_bgn, safe_end,proc_advice, bms_area, related_pic, set_no, wave_file "
                  "FROM ycp" + where + " ORDER BY yc_no",
              [&](sql::ResultSet& rs) {
                  Json::Value yc;
                  yc["yc_no"] = UInt(rs, "yc_no");
                  yc["yc_nm"] = WipeOffSuffix(rs.getString("yc_nm"), s.varPrefix);
                  yc["lvl_level"] = UInt(rs, "lvl_level");
                  for (const char* real : {"val_max", "val_min", "restore_max", "restore_min", "precision"})
                      yc[real] = Real(rs, real);
                  yc["val_trait"] = UInt(rs, "val_trait");
                  for (const char* n : {"alarm_acceptable_time", "restore_acceptable_time",
                                        "alarm_repeat_time"})
                      yc[n] = rs.getInt(n);
                  yc["alarm_scheme"] = UInt(rs, "alarm_scheme");
                  yc["curve_rcd"] = UInt(rs, "curve_rcd");
                  for (const char* t : {"outmax_evt", "outmin_evt", "safe_bgn", "safe_end",
                                        "proc_advice", "wave_file", "bms_area"})
                      yc[t] = std::string(rs.getString(t));
                  yc["related_pic"] = picture(rs);
                  yc["set_no"] = UInt(rs, "set_no");
                  return yc;
              });
    AddPoints(out, "yxs", *stmt,
              "SELECT yx_no, yx_nm, evt_01, evt_10, level_d, level_r,safe_bgn,safe_end,"
              "alarm_acceptable_time, restore_acceptable_time, alarm_repeat_time,alarm_scheme, "
              "val_trait, proc_advice_d, proc_advice_r, bms_area,initval, related_pic, set_no_d, "
              "set_no_r, wave_file FROM yxp" + std::string(where) + " ORDER BY yx_no",
              [&](sql::ResultSet& rs) {
                  Json::Value yx;
                  yx["yx_no"] = UInt(rs, "yx_no");
                  yx["yx_nm"] = WipeOffSuffix(rs.getString("yx_nm"), s.varPrefix);
                  for (const char* t : {"evt_01", "evt_10", "safe_bgn", "safe_end", "proc_advice_d",
                                        "proc_advice_r", "wave_file", "bms_area"})
                      yx[t] = std::string(rs.getString(t));
                  for (const char* u : {"level_d", "level_r", "alarm_scheme", "val_trait",
                                        "initval", "set_no_d", "set_no_r"})
                      yx[u] = UInt(rs, u);
                  for (const char* n : {"alarm_acceptable_time", "restore_acceptable_time",
                                        "alarm_repeat_time"})
                      yx[n] = rs.getInt(n);
                  yx["related_pic"] = picture(rs);
                  return yx;
              });
    return 1;
}

std::string DownloadBodyFetched(const std::weak_ptr<CRemoteStation>& station,
                                const std::string& body)
{
    // If the station is gone when the body is fetched, nothing is muted or raised, but the body is
    // still returned unchanged.
    if (std::shared_ptr<CRemoteStation> s = station.lock()) {
        // The station restarts with its new configuration: its silence is no failure.
        s->Mute();
        const std::string text = FormatMsg(kMsgCfgDownloaded, s->Settings().stationName.c_str());
        if (RaiseDriverEvent(s->LocalStaNo(), 0, kEvtCfgNotice, text.c_str()))
            log_info("%s", text.c_str());
    }
    return body;
}

int UpdateEquipKey(sql::ResultSet& row)
{
    // The row is a local one: its number is already the local number (adding the station's
    // offset again would name another equipment).
    const uint32_t equipNo = row.getUInt("equip_no");
    // Stays 0 unless the callback runs; otherwise it takes the equipment's own result.
    int found = 0;
    some(equipNo, [&](CEquipBase* equip) { found = equip->UpdateEquipKey(row); });
    return found;
}

void CfgSynchrDown(RemoteProxy& proxy, const std::shared_ptr<CRemoteStation>& station, bool force)
{
    if (!station)
        return;
    const CfgDiffSummary diff = SummariseCfgDiff(*station);
    // Only pure key differences go down: counts and numbers must agree.
    if (diff.bits != CRemoteStation::kCfgKeysDiffer)
        return;
    // force skips only the interval check; the key-difference rule above still applies.
    if (!force && !station->SynchrIntervalPassed())
        return;
    // From here on, every exit stamps the last synchronisation time, including the early returns
    // and the SQL error path. The next unforced interval check therefore counts from this attempt.
    struct MarkSynchr {
        CRemoteStation& s;
        ~MarkSynchr() { s.SetLastSynchrTime(s.ClockNow()); }
    } mark{*station};

    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr)
        return;
    Json::Value equips(Json::arrayValue);
    try {
        const CDbhold& pool = *conn.hold();
        UdpEndpoint endpoint;
        uint16_t localPort = 0;
        station->GetReplyEndpoint(endpoint, localPort);
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(kEquipRows));
        st->setUInt(1, station->LocalStaNo());
        st->setString(2, getApp() != nullptr ? getApp()->GetModuleName() : std::string());
        st->setString(3, std::to_string(localPort));
        st->setString(4, std::to_string(station->StaNo()));
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        // The points are read on a statement of their own, which leaves the rows open.
        std::unique_ptr<sql::Statement> points(conn.get()->createStatement());
        // Wraps the pool's escaping so PackEquipCfgIntoJson can quote the precision column for
        // this database.
        const EscapeId escapeId = [&pool](const std::string& id) { return pool.escapeId(id); };
        // position counts every row, skipped or not, so it stays the row's index in the ordered
        // result. Rows beyond kMaxEquip are skipped, as are rows whose compared bits are anything
        // other than exactly the key difference.
        for (uint32_t position = 0; rs->next(); ++position) {
            if (position >= CRemoteStation::kMaxEquip ||
                (station->GetEquipSynchr(static_cast<int>(position)) &
                 CRemoteStation::kComparedBits) != CRemoteStation::kCfgKeysDiffer)
                continue;
            Json::Value object;
            if (PackEquipCfgIntoJson(*station, object, points.get(), rs.get(), escapeId) != 0) {
                equips.append(object);
                // The result set still stands on this row, so the local equipment takes its key
                // from the same row that was packed. The returned value is not checked.
                UpdateEquipKey(*rs);
            }
        }
    } catch (const sql::SQLException& e) {
        printSqlError("dasm/farstation/equip", "CfgSynchrDown", __LINE__, e);
        return;
    }
    // With no row packed nothing is sent, though the time is still stamped by mark.
    if (equips.empty())
        return;
    Json::Value body;
    body["equips"] = equips;
    const std::string text = WriteCompactJson(body);
    // The completion callback holds its own copy of the packed text and only a weak reference, so
    // a pending download does not keep a removed station alive.
    std::weak_ptr<CRemoteStation> weak = station;
    proxy.download(station, R"({"CmdBody":{"Command":"UpdateEquipCfg"}})",
                   [weak, text] { return DownloadBodyFetched(weak, text); }, {});
    station->ForgetAfterSynchrRequest();
}

void CRelayServices::CfgSynchrDown(CRemoteStationMng&, const std::shared_ptr<CRemoteStation>& station,
                                   bool force)
{
    // With no proxy the call does nothing.
    if (m_proxy)
        farstation::CfgSynchrDown(*m_proxy, station, force);
}

}  // namespace farstation
