// The upload side of the configuration synchronisation (cfg_synchr.h): the request built from
// the confirmed differences, the storing of the station's reply under the manager's gate and
// the "EQUIPCONF" changes reported to the core. The download side is cfg_synchr_down.cpp.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "cfg_synchr.h"
#include "cfg_upload.h"
#include "common/db_borrow.h"
#include "common/equip_conf_items.h"
#include "common/event_item.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "dasm/common/driver_callbacks.h"
#include "farstation_app.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

constexpr int kConnTimeoutMs = 8000;
// More changed positions than this turn a partial request into GetAllEquipCfg.
constexpr size_t kMostPartialPositions = 12;
// These are the differences that change counts or numbering. After a stored reply with any of
// them, the receive buffer is dropped and rows above the lowest touched number are reported as
// updated.
constexpr uint8_t kStructural = CRemoteStation::kEquipCountDiffers |
                                CRemoteStation::kYCCountDiffers |
                                CRemoteStation::kYXCountDiffers | CRemoteStation::kEquipNoDiffers;

// Empty when no application object exists; the result is matched against the communication_drv
// column.
std::string ModuleName()
{
    return getApp() != nullptr ? getApp()->GetModuleName() : std::string();
}

// Only the local port of the reply endpoint is used; it is compared with the local_addr column as
// text.
uint16_t LocalPortOf(const CRemoteStation& station)
{
    UdpEndpoint endpoint;
    uint16_t port = 0;
    station.GetReplyEndpoint(endpoint, port);
    return port;
}

// Event 25 of the gateway's station with the text. A failure is logged as a warning in any
// case; a success is logged only with its event.
void Notice(const CRemoteStation& station, const std::string& text, bool warn)
{
    const bool raised = RaiseDriverEvent(station.LocalStaNo(), 0, kEvtCfgNotice, text.c_str());
    if (warn)
        log_warn("%s", text.c_str());
    else if (raised)
        log_info("%s", text.c_str());
}

// Writes the package on a connection of the pool; false when nothing was committed.
bool StorePackage(CRemoteStation& station, const CfgPackage& package,
                  std::vector<uint32_t>& deleted, std::vector<uint32_t>& written)
{
    const StationSettings& settings = station.Settings();
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr) {
        log_warn("DumpEquipCfgIntoDB: no database connection");
        return false;
    }
    const CDbhold& pool = *conn.hold();
    // The dialect is chosen from the pool's database kind and decides the SQL that WriteCfgPackage
    // generates.
    const CfgSqlDialect dialect =
        ChooseCfgSqlDialect(pool.isDriverMySQL(), pool.isDamengDB(), pool.isKingbase());
    CfgRowContext context;
    context.localStaNo = station.LocalStaNo();
    context.stationNo = station.StaNo();
    context.localPort = LocalPortOf(station);
    context.moduleName = ModuleName();
    // The settings are copied into the context; WriteCfgPackage takes the context by value and
    // adds its own floor lookup.
    context.settings = settings;
    CfgUploadOutcome out;
    const bool committed = WriteCfgPackage(
        *conn.get(), dialect, [&pool](const std::string& id) { return pool.escapeId(id); },
        package, context, out);
    for (const std::string& w : out.warnings)
        log_warn("DumpEquipCfgIntoDB: %s", w.c_str());
    for (const auto& [no, name] : out.failed)
        log_warn("%s", FormatMsg(kMsgEquipUploadFailed, settings.varPrefix.c_str(), no.c_str(),
                                 name.c_str())
                           .c_str());
    // Logged on every store attempt, comparing the count written with the package's item count,
    // e.g. 3 of 5 when two items failed.
    log_info("%s", FormatMsg(kMsgEquipsUpdated, settings.stationName.c_str(),
                             static_cast<int>(out.written.size()), static_cast<int>(out.total))
                       .c_str());
    // An SQL error, or a failed rollback, also raises a warning notice for the station.
    if (!out.error.empty()) {
        log_error("dasm/farstation/equip DumpEquipCfgIntoDB: %s", out.error.c_str());
        Notice(station, FormatMsg(kMsgCfgUploadFailed, settings.stationName.c_str()), true);
    }
    // The lists are handed out whether or not the transaction committed, so callers must check the
    // return value before using them.
    deleted = std::move(out.deleted);
    written = std::move(out.written);
    return committed;
}

void Report(unsigned localSta, const char* minor, const std::vector<uint32_t>& numbers)
{
    // Nothing is reported for an empty list or when the core callback is not set.
    if (numbers.empty() || fpUpSetParam == nullptr)
        return;
    std::vector<std::pair<unsigned, unsigned>> pairs;
    pairs.reserve(numbers.size());
    // Each number is paired with the local station: numbers {3, 7} at station 2 become (2,3) and
    // (2,7).
    for (uint32_t no : numbers)
        pairs.emplace_back(localSta, no);
    const std::string items = makeEquipConfItems(pairs);
    fpUpSetParam(0, "", localSta, 0, "EQUIPCONF", minor, items.c_str());
}

}  // namespace

CfgDiffSummary SummariseCfgDiff(CRemoteStation& station)
{
    CfgDiffSummary out;
    // Positions beyond kMaxEquip are never read, even when the remote station reports more
    // equipment.
    const uint32_t n = std::min(station.RemoteEquipCount(), CRemoteStation::kMaxEquip);
    for (uint32_t j = 0; j < n; ++j) {
        const uint8_t b = station.GetEquipSynchr(static_cast<int>(j)) & CRemoteStation::kComparedBits;
        // bits collects every compared bit over all positions. changed keeps each position with
        // any bit set, in ascending order.
        out.bits |= b;
        if (b != 0)
            out.changed.push_back(j);
    }
    return out;
}

std::string CfgUploadRequest(const CfgDiffSummary& diff, uint32_t localEquipCount)
{
    Json::Value cmd;
    // A whole-configuration request follows from an equipment count or numbering difference. It
    // also follows from any difference when the local side has at most one equipment, or when more
    // than kMostPartialPositions positions changed. Example: only a YC count difference at
    // positions 2 and 5, with 10 local equipment, gives GetEquipCfg listing EquipNo 2 and 5.
    const bool whole =
        (diff.bits & (CRemoteStation::kEquipCountDiffers | CRemoteStation::kEquipNoDiffers)) != 0 ||
        (diff.bits != 0 && (localEquipCount <= 1 || diff.changed.size() > kMostPartialPositions));
    if (whole) {
        cmd["CmdBody"]["Command"] = "GetAllEquipCfg";
        return WriteCompactJson(cmd);
    }
    // No difference gives an empty string, and CfgSynchrUp then sends nothing.
    if (diff.changed.empty())
        return std::string();
    cmd["CmdBody"]["Command"] = "GetEquipCfg";
    Json::Value& equips = cmd["CmdBody"]["equips"];
    for (uint32_t position : diff.changed) {
        Json::Value item;
        // EquipNo carries the position in the synchronisation flags, not a database equipment
        // number.
        item["EquipNo"] = static_cast<Json::UInt>(position);
        equips.append(item);
    }
    return WriteCompactJson(cmd);
}

EquipConfChanges ComputeEquipConfChanges(const std::vector<uint32_t>& deleted,
                                         const std::vector<uint32_t>& written, bool structural,
                                         const std::function<std::vector<uint32_t>()>& currentNumbers)
{
    // Sets drop duplicates and sort the numbers, so each reported list is ascending and unique.
    const std::set<uint32_t> del(deleted.begin(), deleted.end());
    const std::set<uint32_t> wr(written.begin(), written.end());
    std::set<uint32_t> updated, added, removed;
    // A number both deleted and written was replaced and counts as updated. One only written is
    // added; one only deleted, below, is removed.
    for (uint32_t no : wr)
        (del.count(no) != 0 ? updated : added).insert(no);
    for (uint32_t no : del)
        if (wr.count(no) == 0)
            removed.insert(no);
    if (structural) {
        // The lowest number touched: the renumbering moved the addresses and point indexes
        // of every row above it.
        uint32_t m = 0;
        bool first = true;
        // m ends as the smallest nonzero number in either list, since a zero is replaced by the
        // next number seen. Example: written {4,6} and deleted {4,9} give m 4, updated {4}, added
        // {6} and removed {9}. Current numbers {1,4,5,6,8} then add 5 and 8 to updated.
        for (const std::vector<uint32_t>* list : {&written, &deleted})
            for (uint32_t no : *list) {
                if (first || m == 0 || no < m)
                    m = no;
                first = false;
            }
        // If every number was zero or no reader was given, no extra rows are reported.
        if (m != 0 && currentNumbers) {
            for (uint32_t no : currentNumbers()) {
                if (no > m && del.count(no) == 0 && added.count(no) == 0)
                    updated.insert(no);
            }
        }
    }
    return {std::vector<uint32_t>(removed.begin(), removed.end()),
            std::vector<uint32_t>(updated.begin(), updated.end()),
            std::vector<uint32_t>(added.begin(), added.end())};
}

// Appends to out without clearing it and returns how many rows it appended. It returns 0 with no
// connection or on an SQL error, though rows appended before the error stay in out.
int GetEquipsFromDB(const CRemoteStation& station, std::vector<uint32_t>& out)
{
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr)
        return 0;
    int rows = 0;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            "SELECT equip_no from equip WHERE equip.sta_n=? and communication_drv=? and "
            "local_addr=? and remote_addr=?"));
        st->setUInt(1, station.LocalStaNo());
        st->setString(2, ModuleName());
        st->setString(3, std::to_string(LocalPortOf(station)));
        st->setString(4, std::to_string(station.StaNo()));
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next()) {
            out.push_back(rs->getUInt(1));
            ++rows;
        }
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "GetEquipsFromDB", __LINE__, e);
        return 0;
    }
    return rows;
}

bool DumpEquipCfgIntoDB(CfgStoreGate& gate, CRemoteStation& station, const std::string& reply,
                        std::vector<uint32_t>& deleted, std::vector<uint32_t>& written)
{
    CfgPackage package;
    // An unreadable reply stamps the time and returns before the gate is touched.
    if (!ParseCfgPackage(reply, package)) {
        station.SetLastSynchrTime(station.ClockNow());
        return false;
    }
    // runs is raised before waiting on the lock, so it counts stores that are waiting as well as
    // the one running. others is what remains after this store leaves.
    ++gate.runs;
    bool committed = false;
    int others = 0;
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        try {
            committed = StorePackage(station, package, deleted, written);
        } catch (const std::exception& e) {
            log_error("dasm/farstation/equip DumpEquipCfgIntoDB: %s", e.what());
        }
        others = --gate.runs;
    }
    if (committed)
        Notice(station, FormatMsg(kMsgCfgUploaded, station.Settings().stationName.c_str()), false);
    station.SetLastSynchrTime(station.ClockNow());
    // Success needs a committed transaction and no other store waiting or running. So only the
    // last of overlapping replies goes on to report changes.
    return committed && others == 0;
}

void CfgUploadReply(CfgStoreGate& gate, CRemoteStation& station, const std::string& reply,
                    uint8_t bits)
{
    // The busy flag makes CfgSynchrUp skip this station until the reply has been handled.
    station.SetUploadBusy(true);
    log_info("%s", FormatMsg(kMsgCfgStoring, station.Settings().stationName.c_str()).c_str());
    std::vector<uint32_t> deleted, written;
    const bool stored = DumpEquipCfgIntoDB(gate, station, reply, deleted, written);
    // Changes are reported only after a successful store, with the core callback set and some
    // difference bits in the request.
    if (stored && fpUpSetParam != nullptr && bits != 0) {
        const bool structural = (bits & kStructural) != 0;
        if (structural)
            station.invalidateRcvBuffer();
        const EquipConfChanges changes =
            ComputeEquipConfChanges(deleted, written, structural, [&station] {
                std::vector<uint32_t> numbers;
                GetEquipsFromDB(station, numbers);
                return numbers;
            });
        const unsigned localSta = station.LocalStaNo();
        // Removals, updates and additions are reported in this order, each as one EQUIPCONF call
        // when not empty.
        Report(localSta, "RMV_EQUIP", changes.removed);
        Report(localSta, "UPDATE_EQUIP", changes.updated);
        Report(localSta, "ADD_EQUIP", changes.added);
    }
    station.SetLastSynchrTime(station.ClockNow());
    station.SetUploadBusy(false);
}

void CfgSynchrUp(RemoteProxy& proxy, CRemoteStationMng& stations,
                 const std::shared_ptr<CRemoteStation>& station, bool force)
{
    if (!station || station->UploadBusy())
        return;
    if (!force && !station->SynchrIntervalPassed())
        return;
    // Nothing is requested while the station has no synchronisation flags.
    if (!station->HasSynchrFlags())
        return;
    const CfgDiffSummary diff = SummariseCfgDiff(*station);
    const std::string request = CfgUploadRequest(diff, station->LocalEquipCount());
    if (request.empty())
        return;
    log_info("%s", FormatMsg(kMsgCfgRequested, station->Settings().stationName.c_str()).c_str());
    std::weak_ptr<CRemoteStation> weak = station;
    // The callback keeps the gate alive until the reply is handled, but holds the station only
    // weakly; a reply for a removed station is dropped.
    std::shared_ptr<CfgStoreGate> gate = stations.CfgGate();
    const uint8_t bits = diff.bits;
    proxy.upload(station, request, [weak, gate, bits](const std::string& reply) {
        if (std::shared_ptr<CRemoteStation> s = weak.lock())
            CfgUploadReply(*gate, *s, reply, bits);
    }, {});
    station->ForgetAfterSynchrRequest();
    // The time is stamped at the request too, so the unforced interval check counts from here even
    // if no reply arrives.
    station->SetLastSynchrTime(station->ClockNow());
}

void CRelayServices::CfgSynchrUp(CRemoteStationMng& stations,
                                 const std::shared_ptr<CRemoteStation>& station, bool force)
{
    if (m_proxy)
        farstation::CfgSynchrUp(*m_proxy, stations, station, force);
}

}  // namespace farstation
