// Reading the driver's equip rows: the statement of every row of the driver's station and the
// statement of one row, in the dialect of the server (the door-guard column is the only part
// that differs), and the channel a row belongs to. The entries that use them are
// driver_entry.cpp. Every value is bound; the `option` identifier is quoted by the pool.
#pragma once

#include <memory>
#include <string>

#include "driver_entry.h"

namespace sql {
class ResultSet;
}

namespace farstation {

// MySQL and Dameng; GaussDB and openGauss; every other server (the PostgreSQL family).
enum class EquipDialect { MySQL, Gauss, Postgres };

// The dialect of the server kind, tested in this order: MySQL, Dameng, GaussDB, openGauss.
EquipDialect ChooseEquipDialect(bool mysql, bool dameng, bool gaussDB, bool openGauss);
// The statement of all rows (parameters: station, module name) or of one row (parameters:
// station, equipment number); option is the quoted column name.
std::string EquipLoadStatement(EquipDialect dialect, const std::string& option, bool single);

// The channel of a row's port in mgr, created (with the row's time parameter) when none
// matches; fn's answer.
bool ResolveChannel(CCommMng& mgr, const std::shared_ptr<CRemoteStationMng>& stations,
                    const sql::ResultSet& row, const CCommMng::ResolveFn& fn);
// A new equipment from the row, marked as door controller (with its latest door record
// time) when the row's isdoorguard is true.
CEquipBase* CreateEquipFromRow(sql::ResultSet& row);
// Loads every row of the driver's station into channels of mgr; SQL errors are printed and
// end the loading.
void LoadEquipment(CCommMng& mgr, const std::shared_ptr<CRemoteStationMng>& stations, unsigned sta);

}  // namespace farstation
