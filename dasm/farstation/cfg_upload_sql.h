// The statement texts of a configuration upload, per database kind: the deletions of a
// station's or an equipment's old rows, the upserts of the four tables (cfg_package.h gives
// their column lists and values) and the renumbering of the station's equipment addresses and
// point indexes. The upload that runs them is elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace farstation {

enum class CfgSqlDialect { MySQL, Dameng, Kingbase, Other };

// In this order: the MySQL driver, then DM, then Kingbase, else the other PostgreSQL kinds.
CfgSqlDialect ChooseCfgSqlDialect(bool mysqlDriver, bool dameng, bool kingbase);

// MERGE forms bind the key values first, before the column values.
bool CfgUpsertKeyFirst(CfgSqlDialect dialect);

// Identifier quoting of the pool client; "option" and "precision" go through it.
using EscapeId = std::function<std::string(const std::string&)>;

// The upsert of one table: columns key first, keyCount of them the key. ON DUPLICATE KEY for
// MySQL, ON CONFLICT for Kingbase, MERGE otherwise.
std::string CfgUpsertSql(CfgSqlDialect dialect, const std::string& table,
                         const std::vector<std::string>& columns, size_t keyCount,
                         const EscapeId& escapeId);

// A condition on equip, or a whole statement, with its values bound to the ? marks in order.
struct CfgStatement {
    std::string sql;
    std::vector<std::string> params;
};

// The selection of a station's rows, and of one of its equipment (whatever port it had): an
// equipment number another driver or station holds is never selected.
CfgStatement CfgStationSelection(uint32_t localStaNo, const std::string& module, uint32_t port,
                                 uint32_t stationNo);
CfgStatement CfgEquipSelection(uint32_t localStaNo, const std::string& module, uint32_t stationNo,
                               uint32_t equipNo);

// The four deletions (ycp, yxp, setparm, equip) for a selection.
std::vector<CfgStatement> CfgDeletionSql(CfgSqlDialect dialect, const CfgStatement& selection);

// The renumbering: equip_addr 0, 1, ... by equip_no; minor_instruction 0, 1, ... over the
// station's YC by (equip_no, yc_no) and its YX by (equip_no, yx_no). Row numbers in every kind.
std::vector<CfgStatement> CfgRenumberSql(CfgSqlDialect dialect, uint32_t localStaNo,
                                         const std::string& module, uint32_t port,
                                         uint32_t stationNo);

}  // namespace farstation
