// Reading the driver's equip rows into channels (equip_load.h).
#include "equip_load.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include "common/db_borrow.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "equip.h"

namespace farstation {
namespace {

// Borrow timeout for LoadEquipment's pool connection; when the borrow yields no connection, the
// function returns without loading or reporting anything.
constexpr int kLoadConnTimeoutMs = 8000;

}  // namespace

EquipDialect ChooseEquipDialect(bool mysql, bool dameng, bool gaussDB, bool openGauss)
{
    // The flags are tested in order, so a true mysql or dameng flag wins over a true Gauss flag;
    // Dameng is given MySQL's JSON functions.
    if (mysql || dameng)
        return EquipDialect::MySQL;
    if (gaussDB || openGauss)
        return EquipDialect::Gauss;
    // With no flag set, the PostgreSQL form with its IS JSON test is used.
    return EquipDialect::Postgres;
}

std::string EquipLoadStatement(EquipDialect dialect, const std::string& option, bool single)
{
    // Each form yields true only when the option column is valid JSON whose type member is the
    // text door, so a non-JSON option or another type marks no door guard.
    std::string door;
    switch (dialect) {
    case EquipDialect::MySQL:
        door = "IF(JSON_VALID(" + option + ") AND JSON_UNQUOTE(JSON_EXTRACT(" + option +
               ", '$.type'))='door', true, false)";
        break;
    case EquipDialect::Gauss:
        door = "(SELECT CASE WHEN JSON_IS_JSON(" + option + ") AND JSON_EXTRACT_PATH_TEXT(" +
               option + "::json, 'type')='door' THEN true ELSE false END)";
        break;
    case EquipDialect::Postgres:
        door = "(SELECT CASE WHEN (" + option + " IS JSON) AND JSON_EXTRACT_PATH_TEXT(" + option +
               "::json, 'type')='door' THEN true ELSE false END)";
        break;
    }
    std::string sql =
        "SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
        "communication_param,communication_time_param," +
        option +
        ",val_trait,proc_advice,out_of_contact,contacted,attrib,alarm_scheme,equiptype_id,"
        "equipsubtype_id," +
        door + " AS isdoorguard FROM equip WHERE ";
    // One row is read by station and number, as the core reads it: a number alone may name
    // another station's equipment.
    if (single)
        return sql + "sta_n=? and equip_no=? GROUP BY sta_n, equip_no";
    // Parameter 2 is the module name matched against communication_drv; ordering by number is what
    // lets LoadEquipment attach rows without sorting.
    return sql + "sta_n=? and communication_drv=? GROUP BY sta_n,equip.equip_no ORDER BY "
                 "sta_n,equip.equip_no";
}

bool ResolveChannel(CCommMng& mgr, const std::shared_ptr<CRemoteStationMng>& stations,
                    const sql::ResultSet& row, const CCommMng::ResolveFn& fn)
{
    const std::string local = row.getString("local_addr");
    const std::string param = row.getString("communication_param");
    const std::string time = row.getString("communication_time_param");
    // The first lambda picks an existing channel whose BeLink accepts the row's local address, and
    // the second builds a channel only when none does; both capture the three local strings by
    // reference, which live until resolveCommunic returns.
    return mgr.resolveCommunic(
        [&](const CCommunication& channel) { return channel.BeLink(local); },
        [&] { return CCommunication::CreateCommunication(stations, local, param, time); }, fn);
}

CEquipBase* CreateEquipFromRow(sql::ResultSet& row)
{
    CEquip* equip = CEquip::createEquip(&row);
    // Reads the computed isdoorguard column that EquipLoadStatement appends to both statements.
    if (row.getBoolean("isdoorguard")) {
        equip->SetDoorGuard(true);
        equip->RefreshLatestDoorRecTime();
    }
    return equip;
}

void LoadEquipment(CCommMng& mgr, const std::shared_ptr<CRemoteStationMng>& stations, unsigned sta)
{
    CBorrowedConnection conn(getDbHold(), kLoadConnTimeoutMs);
    if (conn.get() == nullptr)
        return;
    try {
        const CDbhold& pool = *conn.hold();
        const EquipDialect dialect = ChooseEquipDialect(pool.isDriverMySQL(), pool.isDamengDB(),
                                                        pool.isGaussDB(), pool.isOpenGauss());
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            EquipLoadStatement(dialect, pool.escapeId("option"), false)));
        st->setUInt(1, sta);
        // Without an application object the module name binds as an empty string, so only rows
        // with an empty communication_drv would match.
        st->setString(2, getApp() != nullptr ? getApp()->GetModuleName() : std::string());
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next()) {
            // ResolveChannel's result is dropped and the callback's two flags are ignored; each
            // row is attached to whichever channel the manager resolves.
            ResolveChannel(mgr, stations, *rs, [&](CCommunication* channel, bool, bool) {
                // Rows come in equipment-number order: no sorting needed.
                channel->EquipAttach(CreateEquipFromRow(*rs), false);
                return true;
            });
        }
    } catch (const sql::SQLException& e) {
        // The channels built from the rows read so far stay.
        printSqlError("communication", "Initialize", __LINE__, e);
    }
}

}  // namespace farstation
