// Writing a configuration package into the equipment tables on one connection, as one
// transaction: the old rows of the station (full package) or of the equipment named (partial
// one) removed, every equipment written with its points and commands, the station renumbered,
// then committed; any failure rolls everything back. The package's reading is cfg_package.h,
// the statement texts cfg_upload_sql.h; the serialisation of runs and the messages and events
// about them belong to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cfg_package.h"
#include "cfg_upload_sql.h"

namespace sql {
class Connection;
}

namespace farstation {

struct CfgUploadOutcome {
    std::vector<uint32_t> deleted;   // local numbers whose old rows were removed
    std::vector<uint32_t> written;   // local numbers written, in package order
    // Items not written: the item's "equip_no" as text (empty when absent) and "equip_nm".
    std::vector<std::pair<std::string, std::string>> failed;
    size_t total = 0;                // elements of the package array
    std::vector<std::string> warnings;
    std::string error;               // the database error that rolled the run back
};

// True when the transaction was committed (at least one equipment written). An equipment
// number that another driver or station holds under the local station is neither removed nor
// written: it counts as failed. On false nothing of the run stays and the lists say what was
// attempted. context.floorName is filled here from bms_floor.
bool WriteCfgPackage(sql::Connection& conn, CfgSqlDialect dialect, const EscapeId& escapeId,
                     const CfgPackage& package, CfgRowContext context, CfgUploadOutcome& out);

}  // namespace farstation
