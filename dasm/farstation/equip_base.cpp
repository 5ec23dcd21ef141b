// CEquipBase: construction from the row, loading of the points with their keys, release,
// the values and state carried over to a rebuilt equipment, the identity-record checks and
// the door controller's requests and records, kept by its book (door_records.h). The refresh
// is equip_refresh.cpp.
#include "equip_base.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <algorithm>
#include <cstring>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "door_records.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation {
namespace {

// The column list must hold every name that LoadPoints and YCKeyRow read, and ORDER BY yc_no fixes
// both the record order and the order in which AddYCToKeys folds the points into the YC keys, so
// reordering changes the keys compared with a station's identity record.
const char* const kYCQuery =
    "SELECT yc_no,yc_nm,mapping,yc_min,yc_max,physic_min,physic_max,restore_max,restore_min,"
    "val_min,val_max,val_trait,lvl_level,alarm_scheme,alarm_acceptable_time,"
    "restore_acceptable_time,alarm_repeat_time,outmax_evt,outmin_evt,curve_rcd,proc_advice,"
    "main_instruction,minor_instruction,safe_bgn,safe_end,set_no FROM ycp WHERE sta_n=? and "
    "equip_no=? ORDER BY yc_no";
// As for YC: every column read by LoadPoints and YXKeyRow appears here, and yx_no order fixes both
// the records' order and the folding order of the YX keys.
const char* const kYXQuery =
    "SELECT yx_no,yx_nm,inversion,level_r,level_d,alarm_scheme,evt_01,evt_10,proc_advice_r,"
    "proc_advice_d,alarm_acceptable_time,restore_acceptable_time,alarm_repeat_time,val_trait,"
    "safe_bgn,safe_end,set_no_r,set_no_d,main_instruction,minor_instruction FROM yxp WHERE "
    "sta_n=? and equip_no=? ORDER BY yx_no";

// Reads the column as a double and narrows it to float, the precision the records and the keys
// keep.
float FloatOf(const sql::ResultSet& rs, const char* column)
{
    return static_cast<float>(rs.getDouble(column));
}

// Gathers the columns that AddYCToKeys folds into the YC and YC-detail keys; curve_rcd is reduced
// to 0 or 1, so a stored 5 gives the same key as 1.
YCKeyFields YCKeyRow(const sql::ResultSet& rs)
{
    YCKeyFields f;
    f.ycNo = rs.getUInt("yc_no");
    f.name = rs.getString("yc_nm");
    f.outmaxEvt = rs.getString("outmax_evt");
    f.outminEvt = rs.getString("outmin_evt");
    f.valMax = FloatOf(rs, "val_max");
    f.valMin = FloatOf(rs, "val_min");
    f.restoreMax = FloatOf(rs, "restore_max");
    f.restoreMin = FloatOf(rs, "restore_min");
    f.alarmAcceptableTime = rs.getInt("alarm_acceptable_time");
    f.restoreAcceptableTime = rs.getInt("restore_acceptable_time");
    f.alarmRepeatTime = rs.getInt("alarm_repeat_time");
    f.alarmScheme = rs.getUInt("alarm_scheme");
    f.curveRcd = rs.getInt("curve_rcd") != 0 ? 1 : 0;
    f.lvlLevel = static_cast<uint8_t>(rs.getUInt("lvl_level"));
    f.procAdvice = rs.getString("proc_advice");
    f.valTrait = rs.getUInt("val_trait");
    f.safeBgn = rs.getString("safe_bgn");
    f.safeEnd = rs.getString("safe_end");
    f.setNo = rs.getUInt("set_no");
    return f;
}

// Gathers the columns that AddYXToKeys folds into the YX and YX-detail keys; level_r and level_d
// are cut to their low byte.
YXKeyFields YXKeyRow(const sql::ResultSet& rs)
{
    YXKeyFields f;
    f.yxNo = rs.getUInt("yx_no");
    f.name = rs.getString("yx_nm");
    f.evt01 = rs.getString("evt_01");
    f.evt10 = rs.getString("evt_10");
    f.levelR = static_cast<uint8_t>(rs.getUInt("level_r"));
    f.levelD = static_cast<uint8_t>(rs.getUInt("level_d"));
    f.alarmAcceptableTime = rs.getInt("alarm_acceptable_time");
    f.restoreAcceptableTime = rs.getInt("restore_acceptable_time");
    f.alarmRepeatTime = rs.getInt("alarm_repeat_time");
    f.alarmScheme = rs.getUInt("alarm_scheme");
    f.procAdviceR = rs.getString("proc_advice_r");
    f.procAdviceD = rs.getString("proc_advice_d");
    f.valTrait = rs.getUInt("val_trait");
    f.safeBgn = rs.getString("safe_bgn");
    f.safeEnd = rs.getString("safe_end");
    f.setNoR = rs.getUInt("set_no_r");
    f.setNoD = rs.getUInt("set_no_d");
    return f;
}

}  // namespace

// The mirror slot and the remote address number are the decimal values of equip_addr and
// remote_addr; the retry time starts on the steady clock because no station manager is known yet,
// and SetStationMng restarts it.
CEquipBase::CEquipBase(const EquipRow& row)
    : m_staNo(row.staNo),
      m_equipNo(row.equipNo),
      m_equipNm(row.equipNm),
      m_accCyc(row.accCyc),
      m_remoteAddr(row.remoteAddr),
      m_mirrorSlot(DecimalOf(row.equipAddr)),
      m_remoteAddrNo(DecimalOf(row.remoteAddr)),
      m_commParam(row.commParam),
      m_commTimeParam(row.commTimeParam),
      m_attr{row.valTrait, row.outOfContact, row.contacted, row.attrib, row.alarmScheme,
             row.equipTypeId, row.equipSubtypeId},
      m_procAdvice(row.procAdvice),
      m_lastRetryTime(std::chrono::steady_clock::now()),
      m_doorRecs(std::make_shared<CDoorRecBook>(row.equipNo))
{
}

CEquipBase::~CEquipBase()
{
    // The qualified call runs the base Release, so the station counted by Initialize has its count
    // lowered when the equipment is deleted.
    CEquipBase::Release();
}

void CEquipBase::SetStationMng(CRemoteStationMng* stations)
{
    m_stations = stations;
    // Restarts retry timing on the manager's clock so the first failure window is measured from
    // the attach, not from construction.
    m_lastRetryTime = Now();
}

SteadyTime CEquipBase::Now() const
{
    // Without a manager the plain steady clock is used.
    return m_stations != nullptr ? m_stations->Now() : std::chrono::steady_clock::now();
}

int CEquipBase::SetParm(CCommunication*, const std::string&, const std::string&, const std::string&)
{
    return 0;
}

bool CEquipBase::Initialize(sql::Connection* conn, CMsgRtn*)
{
    // Released first so a repeated Initialize lowers the count of the station counted before and
    // drops the old records and values before counting and loading again.
    Release();
    bool withKeys = false;
    std::string prefix;
    // With an empty remote_addr no station is counted and no keys are built; the points still
    // load.
    if (!m_remoteAddr.empty()) {
        m_remoteStaNo = DecimalOf(m_remoteAddr);
        std::shared_ptr<CRemoteStation> station =
            m_stations != nullptr ? m_stations->GetStation(m_remoteStaNo, true) : nullptr;
        if (station) {
            // Counted here and lowered by Release on this very station, whatever station the
            // points name afterwards.
            station->AddLocalEquip();
            m_countedStation = station;
            // Only a station whose cfgSynchrMode is not none gives keys and a prefix; the prefix
            // is stripped from names before they are hashed.
            if (station->Settings().cfgSynchrMode != kSynchrModeNone) {
                withKeys = true;
                prefix = station->Settings().varPrefix;
                UpdateEquipKey(prefix);
            }
        }
    }
    // A null connection skips loading: the equipment initialises with no points.
    if (conn != nullptr && !LoadPoints(conn, withKeys, prefix))
        return false;
    std::vector<std::string> parts;
    // Exactly two "/"-separated parts are needed, e.g. "1000/5" gives 1000 ms and 5 failures;
    // "1000" or "1/2/3" leaves the equipment uninitialised with its points loaded.
    if (SplitString(m_commTimeParam, "/", parts) != 2)
        return false;  // never refreshed; the channel tries again at its visits
    // Each part is raised to its default: "100/2" yields 400 ms and 4 failures, so
    // FailureWindowSec is 400*4/1000 = 1.
    m_retryIntervalMs = std::max<uint32_t>(kDefaultRetryMs, DecimalOf(parts[0]));
    m_failThreshold = std::max<uint32_t>(kDefaultFailThreshold, DecimalOf(parts[1]));
    // Values are sized from the records just loaded, so a value's index is its record's index.
    InitYCYXValues();
    // Set last, so Initialised stays false on every early return.
    m_initialised = 1;
    return true;
}

bool CEquipBase::LoadPoints(sql::Connection* conn, bool withKeys, const std::string& prefix)
{
    // All four point keys restart from kKeyStart, so a reload does not fold the points onto the
    // keys of an earlier load.
    m_keys.yc = m_keys.ycDetail = kKeyStart;
    m_keys.yx = m_keys.yxDetail = kKeyStart;
    // Tracks which statement is running, for the report of printSqlError.
    int line = __LINE__;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(kYCQuery));
        st->setUInt(1, m_staNo);
        st->setUInt(2, m_equipNo);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next()) {
            auto rec = std::make_unique<CYCRcord>(rs->getInt("yc_no"));
            rec->SetMapping(rs->getInt("mapping"), FloatOf(*rs, "yc_min"), FloatOf(*rs, "yc_max"),
                            FloatOf(*rs, "physic_min"), FloatOf(*rs, "physic_max"));
            rec->SetAlarmValue(FloatOf(*rs, "val_max"), FloatOf(*rs, "val_min"),
                               rs->getUInt("val_trait"));
            rec->SetInstruction(rs->getString("main_instruction"), rs->getString("minor_instruction"));
            // Overwritten by every point: the station number comes from the last YX point if there
            // is one, else the last YC point; with no points it stays as set before loading.
            m_remoteStaNo = DecimalOf(rec->MainInstruction());
            m_ycRecords.push_back(std::move(rec));
            // One fold per row, in yc_no order.
            if (withKeys)
                AddYCToKeys(m_keys, YCKeyRow(*rs), prefix);
        }
        line = __LINE__;
        st.reset(conn->prepareStatement(kYXQuery));
        st->setUInt(1, m_staNo);
        st->setUInt(2, m_equipNo);
        rs.reset(st->executeQuery());
        while (rs->next()) {
            auto rec = std::make_unique<CYXRcord>(rs->getInt("yx_no"), rs->getUInt("inversion"));
            rec->SetLevel(rs->getUInt("level_d"), rs->getUInt("level_r"));
            rec->SetInstruction(rs->getString("main_instruction"), rs->getString("minor_instruction"));
            m_remoteStaNo = DecimalOf(rec->MainInstruction());
            m_yxRecords.push_back(std::move(rec));
            if (withKeys)
                AddYXToKeys(m_keys, YXKeyRow(*rs), prefix);
        }
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "Initialize", line, e);
        return false;  // the records read so far stay
    }
    return true;
}

void CEquipBase::Release()
{
    // Only the station that Initialize counted is lowered, and the pointer is reset so a second
    // Release does not lower it twice.
    if (m_countedStation) {
        m_countedStation->ReleaseLocalEquip();
        m_countedStation.reset();
    }
    m_initialised = 0;
    m_ycValues.clear();
    m_yxValues.clear();
    m_ycRecords.clear();
    m_yxRecords.clear();
}

int CEquipBase::UpdateEquipKey(const std::string& prefix)
{
    m_keys.name = NameKey(m_equipNm, prefix);
    m_keys.attr = AttrKey(m_attr);
    return 1;
}

int CEquipBase::UpdateEquipKey(sql::ResultSet& row)
{
    // Only val_trait is re-read from the row; the other attribute fields keep their constructor
    // values.
    m_attr.valTrait = row.getUInt("val_trait");
    std::string prefix;
    // Without remote_addr or a manager the prefix stays empty, so the name key hashes the full
    // name.
    if (!m_remoteAddr.empty() && m_stations != nullptr) {
        m_remoteStaNo = DecimalOf(m_remoteAddr);
        std::shared_ptr<CRemoteStation> station = m_stations->GetStation(m_remoteStaNo, true);
        // A station that does not synchronise gives no prefix, yet the keys are still recomputed
        // below.
        if (station && station->Settings().cfgSynchrMode != kSynchrModeNone)
            prefix = station->Settings().varPrefix;
    }
    return UpdateEquipKey(prefix);
}

bool CEquipBase::InitYCYXValues()
{
    m_ycValues.resize(m_ycRecords.size());
    for (size_t i = 0; i < m_ycRecords.size(); ++i)
        m_ycValues[i] = m_ycRecords[i]->DefaultVal();
    m_yxValues.resize(m_yxRecords.size());
    for (size_t i = 0; i < m_yxRecords.size(); ++i)
        m_yxValues[i] = m_yxRecords[i]->LevelR() < m_yxRecords[i]->LevelD() ? 1 : 0;
    return true;
}

void CEquipBase::copyRTValue(const CEquipBase& other)
{
    m_commState = other.m_commState;
    m_visitCount = other.m_visitCount;
    m_lastRefreshTime = other.m_lastRefreshTime;
    m_lastRetryTime = other.m_lastRetryTime;
    m_failCount = other.m_failCount;
    // Values are taken only when this equipment has values and the counts match: a rebuilt
    // equipment with 10 YC points keeps its defaults if the old one had 12, and an uninitialised
    // one takes none.
    if (!m_ycValues.empty() && m_ycValues.size() == other.m_ycValues.size())
        m_ycValues = other.m_ycValues;
    if (!m_yxValues.empty() && m_yxValues.size() == other.m_yxValues.size())
        m_yxValues = other.m_yxValues;
    m_debug = other.m_debug.load();
}

bool CEquipBase::SameDistinguishCode(const uint8_t* rec, uint16_t len, int strong) const
{
    // The detail keys sit at the record's end: a shorter record cannot be compared whole.
    if (rec == nullptr || len < EquipIdentity::kSize)
        return false;
    const EquipIdentity id = EquipIdentity::Decode(rec);
    // The weak comparison: name, YC and YX keys, and both counts compared as unsigned 32-bit
    // numbers against the record counts.
    const bool same = id.nameKey == m_keys.name && id.ycKey == m_keys.yc && id.yxKey == m_keys.yx &&
                      static_cast<size_t>(static_cast<uint32_t>(id.ycCount)) == YCCount() &&
                      static_cast<size_t>(static_cast<uint32_t>(id.yxCount)) == YXCount();
    // A mismatch or strong 0 ends here; strong adds the attribute key and both detail keys.
    if (!same || strong == 0)
        return same;
    return id.attrKey == m_keys.attr && id.ycDetailKey == m_keys.ycDetail &&
           id.yxDetailKey == m_keys.yxDetail;
}

bool CEquipBase::SameDistinguishEquipNo(const uint8_t* rec, uint16_t len, int offset) const
{
    if (rec == nullptr || len < EquipIdentity::kSize)
        return false;
    const EquipIdentity id = EquipIdentity::Decode(rec);
    // The sum is taken in uint32_t, so a negative offset subtracts: record number 12 with offset
    // -2 matches equipment 10.
    return static_cast<uint32_t>(id.equipNo) + static_cast<uint32_t>(offset) == m_equipNo;
}

void CEquipBase::OutputDebugMsg(const std::string& text) const
{
    // Empty text writes nothing even while debug is on.
    if (m_debug && !text.empty())
        log_debug("%s", text.c_str());
}

void CEquipBase::MarkDoorRecSyn()
{
    // Only a door-guard equipment marks the fetch; the event is ignored for others.
    if (m_isDoorGuard != 0)
        m_doorRecSynPending = true;
}

void CEquipBase::RefreshLatestDoorRecTime()
{
    // The book was made for this equip_no in the constructor and the pointer is const, so it is
    // present for the equipment's whole life.
    m_doorRecs->Refresh();
}

CTime CEquipBase::LatestDoorRecTime() const
{
    return m_doorRecs->Newest();
}

std::string CEquipBase::GetDoorSynCmdPack(int eqpnoinc) const
{
    // Passes a default CTime as the start time.
    return m_doorRecs->Request(eqpnoinc, CTime());
}

unsigned CEquipBase::DumpDoorSynPack(const std::string& body, int eqpnoinc)
{
    return m_doorRecs->Store(body, eqpnoinc);
}

}  // namespace farstation
