// Door records of the door controllers at remote stations: the "GetDoorRec" request, the
// station's "DoorRecPack" upload read into records, their storing in acs_drgrdrcd in one
// transaction, and CDoorRecBook, one door controller's time of its newest stored record. The
// equipment owns its book (equip_base.h); the relay's upload handler shares it, so an upload
// that arrives after the equipment is gone still finds it (relay_door_access.cpp).
// Threads: a book is read on the scan thread and written on a relay worker; it locks itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cfg_upload_sql.h"
#include "common/time_value.h"

namespace sql {
class Connection;
}

namespace farstation {

// One passage record in local numbering.
struct DoorRecord {
    uint32_t cardId = 0;
    uint32_t equipNo = 0;  // the station's number plus its offset
    std::string doorId;
    CTime time;
    std::string action;
    std::string actionType;
};

// {"CmdBody":{"Command":"GetDoorRec","EquipNo":n,"DateFrom":from,"DateTo":now + 1 h}}, both
// times as "%Y/%m/%d %H:%M:%S" local time.
std::string DoorRecRequest(uint32_t stationEquipNo, const CTime& from, const CTime& now);

// The records of an upload: an object whose "DoorRecPack" is a non-empty array, else false.
// Records without a non-zero unsigned "card_id" and "equip_no" or a non-empty text "door_id"
// and "time" are skipped; "action" and "actiontype" are texts kept as they are (empty when
// missing).
bool ReadDoorRecPack(const std::string& body, int32_t equipNoOffset, std::vector<DoorRecord>& out);

// The insert of one record that leaves an equal stored one alone: INSERT IGNORE (MySQL), ON
// CONFLICT DO NOTHING (Kingbase), MERGE (the others). Every value is a bound parameter, in
// the order DoorRecInsertParams gives them.
std::string DoorRecInsertSql(CfgSqlDialect dialect, const EscapeId& escapeId);
// The parameter values of a record for that statement ("%Y-%m-%d %H:%M:%S" for the time).
std::vector<std::string> DoorRecInsertParams(CfgSqlDialect dialect, const DoorRecord& r);

// Executes each record's insert on conn in one transaction (a record the database refuses is
// logged and skipped; a lost connection ends the store uncommitted) and commits when one went
// through. The number executed, 0 when nothing
// was committed. newest becomes the time of the last record of equipNo executed, and only once
// the commit succeeded.
unsigned StoreDoorRecords(sql::Connection& conn, CfgSqlDialect dialect, const EscapeId& escapeId,
                          const std::vector<DoorRecord>& records, uint32_t equipNo, CTime& newest);

class CDoorRecBook {
public:
    static constexpr int kLookBackDays = 3;
    static constexpr int kConnTimeoutMs = 8000;

    // localEquipNo: the door controller's local equipment number. The newest time starts as now.
    explicit CDoorRecBook(uint32_t localEquipNo);

    CTime Newest() const;
    void SetNewest(const CTime& t);
    // The request for the records since the newest one.
    std::string Request(int32_t equipNoOffset, const CTime& now) const;
    // Reads and stores an upload through the module's pool; the number stored (see
    // StoreDoorRecords).
    unsigned Store(const std::string& body, int32_t equipNoOffset);
    // Local midnight kLookBackDays days before today, or the newest record of this
    // equipment since then in acs_drgrdrcd (another door's records do not count).
    void Refresh();

private:
    const uint32_t m_equipNo;
    mutable std::mutex m_lock;
    CTime m_newest;
};

}  // namespace farstation
