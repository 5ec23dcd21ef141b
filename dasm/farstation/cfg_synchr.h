// Configuration synchronisation of one remote station over the command relay: the upload
// request built from the station's confirmed differences, the storing of the package the
// station posts back (serialised over all stations by the manager's gate) with the
// "EQUIPCONF" changes it reports to the core, and the download of the local configuration
// of the equipment whose keys alone differ. The comparison that finds the differences is
// station_compare.cpp; the writing of a package is cfg_upload.h; the relay remote_proxy.h.
// Threads: the requests on the channels' scan threads; the reply handler and the download's
// body provider on the relay's workers.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfg_upload_sql.h"

namespace sql {
class ResultSet;
class Statement;
}  // namespace sql

namespace farstation {

class CRemoteStation;
class CRemoteStationMng;
class RemoteProxy;
struct CfgStoreGate;

// The station's confirmed differences over positions 0 .. min(announced count, 2560) - 1.
struct CfgDiffSummary {
    uint8_t bits = 0;               // OR of the compared bits (0x1F)
    std::vector<uint32_t> changed;  // positions with any compared bit, ascending
};
CfgDiffSummary SummariseCfgDiff(CRemoteStation& station);

// The upload request for those differences: the whole configuration ("GetAllEquipCfg") for
// a count or number difference, for any difference while at most one local equipment exists
// and for more than 12 changed positions; else the changed positions ("GetEquipCfg" with
// "equips"). Empty when there is nothing to ask.
std::string CfgUploadRequest(const CfgDiffSummary& diff, uint32_t localEquipCount);

// What a stored upload changed for the core, each ascending without repeats.
struct EquipConfChanges {
    std::vector<uint32_t> removed;  // deleted, not written
    std::vector<uint32_t> updated;  // written and deleted (and renumbered ones, below)
    std::vector<uint32_t> added;    // written, not deleted
};
// With a structural difference the rows above the lowest number touched were renumbered:
// every current number (currentNumbers, asked only then) above it that no set holds is
// updated too.
EquipConfChanges ComputeEquipConfChanges(const std::vector<uint32_t>& deleted,
                                         const std::vector<uint32_t>& written, bool structural,
                                         const std::function<std::vector<uint32_t>()>& currentNumbers);

// Appends the local numbers of the station's equipment rows (local station, this driver, the
// station's local port and number); the number of rows, 0 without pool, connection or on an
// SQL error (printed).
int GetEquipsFromDB(const CRemoteStation& station, std::vector<uint32_t>& out);

// Stores the station's reply in the equipment tables (one run at a time over the gate):
// fills the local numbers removed and written; messages 119 per failed equipment, 120, and
// 115 (event 25) on commit or 117 (event 25) on a database error. True when committed and
// no other run was waiting meanwhile. The station's last synchronisation becomes now.
bool DumpEquipCfgIntoDB(CfgStoreGate& gate, CRemoteStation& station, const std::string& reply,
                        std::vector<uint32_t>& deleted, std::vector<uint32_t>& written);

// The upload's reply handler: stores the reply and, when that succeeded and bits (the
// differences at request time) are set, tells the core through fpUpSetParam: "EQUIPCONF"
// "RMV_EQUIP", "UPDATE_EQUIP" and "ADD_EQUIP" in that order; a structural difference first
// invalidates the station's received data.
void CfgUploadReply(CfgStoreGate& gate, CRemoteStation& station, const std::string& reply,
                    uint8_t bits);

// Upload request of the station's differences; force lifts the interval only. Nothing while
// a reply is being stored. After a request the station's announcements are forgotten.
void CfgSynchrUp(RemoteProxy& proxy, CRemoteStationMng& stations,
                 const std::shared_ptr<CRemoteStation>& station, bool force);
// Download of the equipment whose confirmed difference is exactly the keys (0x01), when no
// position shows another kind; force lifts the interval only.
void CfgSynchrDown(RemoteProxy& proxy, const std::shared_ptr<CRemoteStation>& station,
                   bool force);

// The equipment object of the equip row (with its ycp and yxp rows read on stmt) in the
// station's terms: number less the offset, names without the prefix, pictures without the
// station's folder. 0 for a null row.
int PackEquipCfgIntoJson(const CRemoteStation& station, Json::Value& out, sql::Statement* stmt,
                         sql::ResultSet* row, const EscapeId& escapeId);
// A picture without the station's folder ("7\a.png" of station 7 -> "a.png") when
// crossRegion is set; otherwise, and for the bare folder, unchanged.
std::string PictureWithoutFolder(const std::string& pic, uint32_t staNo, int32_t crossRegion);

// What the relay serves when the station fetches a download: the station muted (its restart
// is no silence) and event 25 with message 116; the body.
std::string DownloadBodyFetched(const std::weak_ptr<CRemoteStation>& station,
                                const std::string& body);

// The local equipment of the equip row recomputes its keys (the driver's `some`); 1 when
// found.
int UpdateEquipKey(sql::ResultSet& row);

}  // namespace farstation
