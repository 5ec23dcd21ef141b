// Loading and reloading one equipment: its equip row, then its ycp, yxp, setparm and triggers
// rows (from the database or, in tests, from memory), the bindings between points, commands
// and rules, the curve-recording entries, the value arrays, the identity checksums and the
// configured guard. Runs under the exclusive equipment lock.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "common/crc16.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/cur_idx_record.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/row_reader.h"
#include "corehub/setparm_record.h"
#include "corehub/trigger_record.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

// ---- the database source ----------------------------------------------------------------

namespace {

// One row through the reader where the row type reads that way (the point tables), else by
// the row type's own reading.
template <class Row>
Row ReadRow(CRowReader& reader)
{
    // One reader serves every row of the result set, so it is rewound before each row is read and
    // each row starts from the same position.
    reader.Rewind();
    // Chosen at compile time: a row type whose FromRow accepts the reader reads through it, and
    // any other row type reads from the result set that reader.Rows() hands back.
    if constexpr (requires { Row::FromRow(reader); }) {
        return Row::FromRow(reader);
    } else {
        return Row::FromRow(reader.Rows());
    }
}

// Runs one query and calls fn for each row in the query's order. An SQLException, whether from the
// query or raised while rows are walked, returns false with its text in error. fn may already have
// run for the rows before the failure, so the caller can be left with part of a table.
template <class Row>
bool RunQuery(sql::Statement* statement, const std::string& query, const std::function<void(const Row&)>& fn,
              std::string& error)
{
    try {
        // A statement of its own: the caller's may still be walking the equipment rows.
        std::unique_ptr<sql::Statement> own(statement->getConnection()->createStatement());
        std::unique_ptr<sql::ResultSet> rows(own->executeQuery(query));
        CRowReader reader(rows.get());
        // A null result set reads as no rows, and the call still succeeds.
        while (rows && rows->next()) {
            fn(ReadRow<Row>(reader));
        }
        return true;
    } catch (const sql::SQLException& e) {
        // Only sql::SQLException is caught here; any other exception from fn or the driver passes
        // to the caller.
        error = e.what();
        return false;
    }
}

// precision is a reserved word in SQL, so the column name is quoted by the application's escapeId
// for the connected database.
std::string PrecisionColumn()
{
    try {
        return getCoreHubApp()->escapeId("precision");
    } catch (const std::exception&) {
        return "`precision`";  // not connected yet: the MySQL form
    }
}

}  // namespace

namespace {

// The columns each table is read with; the per-equipment and the block queries share them.
std::string YCColumns()
{
    // A function rather than a constant because the quoted precision column is only known at call
    // time. Rows come back in this column order for both the per-equipment and the block queries.
    return "yc_no,yc_nm,unit,mapping,yc_min,yc_max,physic_min,physic_max,val_min,val_max,restore_min,"
           "restore_max," + PrecisionColumn() + ",safe_bgn,safe_end,alarm_acceptable_time,"
           "restore_acceptable_time,alarm_repeat_time,val_trait,enumerate,main_instruction,"
           "minor_instruction,lvl_level,alarm_scheme,outmin_evt,outmax_evt,related_pic,proc_advice,curve_rcd,"
           "set_no";
}
constexpr char kYXColumns[] =
    "yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,safe_bgn,safe_end,alarm_acceptable_time,"
    "restore_acceptable_time,alarm_repeat_time,related_pic,evt_01,evt_10,main_instruction,"
    "minor_instruction,proc_advice_r,proc_advice_d,initval,val_trait,set_no_r,set_no_d";
constexpr char kSetParmColumns[] =
    "sta_n,equip_no,set_no,set_nm,set_type,main_instruction,minor_instruction,record,action,value,"
    "reactive_time";
// Holds sta_n and iequip_no itself, so the block query needs no extra key column for triggers, as
// it does for ycp and yxp.
constexpr char kTriggerColumns[] = "sta_n,iequip_no,iycyx_no,iycyx_type,delay,oequip_no,oycyx_no,oycyx_type,value";

}  // namespace

bool CSqlEquipSource::ForEachYC(uint32_t sta, uint32_t equip, const std::function<void(const YCConfig&)>& fn,
                                std::string& error)
{
    // Ordered by yc_no, so records created from these rows sit in m_ycRecs in point-number order.
    std::string q = "SELECT " + YCColumns() +
                    string_format(" FROM ycp WHERE sta_n=%u and equip_no=%u ORDER BY yc_no", sta, equip);
    return RunQuery<YCConfig>(m_statement, q, fn, error);
}

bool CSqlEquipSource::ForEachYX(uint32_t sta, uint32_t equip, const std::function<void(const YXConfig&)>& fn,
                                std::string& error)
{
    std::string q = string_format("SELECT %s FROM yxp WHERE sta_n=%d and equip_no=%d ORDER BY yx_no", kYXColumns,
                                  static_cast<int>(sta), static_cast<int>(equip));
    return RunQuery<YXConfig>(m_statement, q, fn, error);
}

bool CSqlEquipSource::ForEachSetParm(uint32_t sta, uint32_t equip,
                                     const std::function<void(const SetParmRow&)>& fn, std::string& error)
{
    std::string q = string_format("SELECT %s FROM setparm WHERE sta_n=%d and equip_no=%d ORDER BY set_no",
                                  kSetParmColumns, static_cast<int>(sta), static_cast<int>(equip));
    return RunQuery<SetParmRow>(m_statement, q, fn, error);
}

bool CSqlEquipSource::ForEachTrigger(uint32_t sta, uint32_t equip,
                                     const std::function<void(const TriggerRow&)>& fn, std::string& error)
{
    // The rows are ordered by input point, then type, then oorder. AttachTriggers walks m_triggers
    // in that order, so each point receives its rules in oorder sequence.
    std::string q = string_format(
        "SELECT %s FROM triggers WHERE sta_n=%lu and iequip_no=%lu ORDER BY iycyx_no, iycyx_type, oorder",
        kTriggerColumns, static_cast<unsigned long>(sta), static_cast<unsigned long>(equip));
    return RunQuery<TriggerRow>(m_statement, q, fn, error);
}

// ---- the block source -----------------------------------------------------------------

namespace {

// The rows of one table for a block, by equipment number in query order, or the error.
template <class Row>
struct TableRows {
    // Equipment number to its rows; each vector keeps the order the block query returned.
    std::map<uint32_t, std::vector<Row>> byEquip;
    // Stays true unless Read failed; after a failure every Serve on this table reports error.
    bool ok = true;
    std::string error;

    void Read(sql::Statement* statement, const std::string& query, const char* equipColumn)
    {
        try {
            std::unique_ptr<sql::Statement> own(statement->getConnection()->createStatement());
            std::unique_ptr<sql::ResultSet> rows(own->executeQuery(query));
            CRowReader reader(rows.get());
            // The position of the equipment-number column, looked up once so each row is filed
            // under its equipment.
            const uint32_t equipIndex = rows ? rows->findColumn(equipColumn) : 0;
            while (rows && rows->next()) {
                // Each row is filed under the equipment named in its own row, so one pass over the
                // block fills every equipment's list.
                byEquip[static_cast<uint32_t>(rows->getInt64(equipIndex))].push_back(ReadRow<Row>(reader));
            }
        } catch (const sql::SQLException& e) {
            // Rows read before the failure are dropped, so no equipment is served a partial table.
            byEquip.clear();
            ok = false;
            error = e.what();
        }
    }

    // The rows of equipment equip of station sta, from a block of station blockSta.
    bool Serve(uint32_t blockSta, uint32_t sta, uint32_t equip, const std::function<void(const Row&)>& fn,
               std::string& out) const
    {
        // A block only holds one station's rows, so any other station is refused instead of being
        // answered with nothing.
        if (sta != blockSta) {
            out = "station outside the block";
            return false;
        }
        if (!ok) {
            out = error;
            return false;
        }
        // An equipment without rows in the block succeeds with fn never called, as an empty
        // per-equipment query would.
        auto found = byEquip.find(equip);
        if (found != byEquip.end()) {
            for (const Row& row : found->second) {
                fn(row);
            }
        }
        return true;
    }
};

}  // namespace

struct CSqlBlockEquipSource::Rows {
    uint32_t sta = 0;
    TableRows<YCConfig> yc;
    TableRows<YXConfig> yx;
    TableRows<SetParmRow> setparm;
    TableRows<TriggerRow> triggers;
};

// Reads all four tables once for equipment first to last (BETWEEN, both ends included) of station
// sta. A failed query does not throw here; it is stored in that table and reported by each later
// ForEach call.
CSqlBlockEquipSource::CSqlBlockEquipSource(sql::Statement* statement, uint32_t sta, uint32_t first, uint32_t last)
    : m_rows(std::make_unique<Rows>())
{
    m_rows->sta = sta;
    // Each table ordered by the equipment number, then as its per-equipment query.
    auto where = [&](const std::string& equipColumn) {
        // For sta 3, first 10, last 19 this gives " WHERE sta_n=3 and equip_no BETWEEN 10 AND 19
        // ORDER BY equip_no, ". It ends in ", " so each caller appends its per-equipment ordering.
        return " WHERE sta_n=" + std::to_string(sta) + " and " + equipColumn + " BETWEEN " + std::to_string(first) +
               " AND " + std::to_string(last) + " ORDER BY " + equipColumn + ", ";
    };
    // equip_no is put in front of the ycp columns so Read can file each row by equipment;
    // kSetParmColumns already holds it.
    m_rows->yc.Read(statement, "SELECT equip_no," + YCColumns() + " FROM ycp" + where("equip_no") + "yc_no",
                    "equip_no");
    m_rows->yx.Read(statement, std::string("SELECT equip_no,") + kYXColumns + " FROM yxp" + where("equip_no") + "yx_no",
                    "equip_no");
    m_rows->setparm.Read(statement, std::string("SELECT ") + kSetParmColumns + " FROM setparm" + where("equip_no") +
                                        "set_no",
                         "equip_no");
    // Triggers are filed by iequip_no, the input equipment, as ForEachTrigger filters them.
    m_rows->triggers.Read(statement, std::string("SELECT ") + kTriggerColumns + " FROM triggers" +
                                         where("iequip_no") + "iycyx_no, iycyx_type, oorder",
                          "iequip_no");
}

// Defined here, where Rows is complete, because the unique_ptr holding it needs the complete type
// when it deletes it.
CSqlBlockEquipSource::~CSqlBlockEquipSource() = default;

bool CSqlBlockEquipSource::ForEachYC(uint32_t sta, uint32_t equip, const std::function<void(const YCConfig&)>& fn,
                                     std::string& error)
{
    return m_rows->yc.Serve(m_rows->sta, sta, equip, fn, error);
}

bool CSqlBlockEquipSource::ForEachYX(uint32_t sta, uint32_t equip, const std::function<void(const YXConfig&)>& fn,
                                     std::string& error)
{
    return m_rows->yx.Serve(m_rows->sta, sta, equip, fn, error);
}

bool CSqlBlockEquipSource::ForEachSetParm(uint32_t sta, uint32_t equip,
                                          const std::function<void(const SetParmRow&)>& fn, std::string& error)
{
    return m_rows->setparm.Serve(m_rows->sta, sta, equip, fn, error);
}

bool CSqlBlockEquipSource::ForEachTrigger(uint32_t sta, uint32_t equip,
                                          const std::function<void(const TriggerRow&)>& fn, std::string& error)
{
    return m_rows->triggers.Serve(m_rows->sta, sta, equip, fn, error);
}

// Every column is read by name, so the equip query's column order does not matter. Numeric columns
// go through getInt64 and are narrowed to uint32_t.
EquipRow EquipRow::FromRow(sql::ResultSet* row)
{
    EquipRow r;
    r.sta_n = static_cast<uint32_t>(row->getInt64("sta_n"));
    r.equip_no = static_cast<uint32_t>(row->getInt64("equip_no"));
    r.equip_nm = row->getString("equip_nm").asStdString();
    r.communication_drv = row->getString("communication_drv").asStdString();
    r.local_addr = row->getString("local_addr").asStdString();
    r.remote_addr = row->getString("remote_addr").asStdString();
    r.equip_addr = row->getString("equip_addr").asStdString();
    r.related_pic = row->getString("related_pic").asStdString();
    r.proc_advice = row->getString("proc_advice").asStdString();
    r.out_of_contact = row->getString("out_of_contact").asStdString();
    r.contacted = row->getString("contacted").asStdString();
    r.alarm_scheme = static_cast<uint32_t>(row->getInt64("alarm_scheme"));
    r.val_trait = static_cast<uint32_t>(row->getInt64("val_trait"));
    return r;
}

// ---- checksums --------------------------------------------------------------------------

namespace {

// AccumulateCRC is given a C string, so the text only counts up to its first NUL.
uint16_t AddText(uint16_t crc, const std::string& text)
{
    return AccumulateCRC(crc, text.c_str());
}

// The point checksum covers the number, the upper-cased name (a change of letter case alone leaves
// it unchanged), both instructions, the mapping flag as 0 or 1, and the four yc and physic limits.
// Alarm limits, times and other columns do not change it.
uint16_t AddYCRow(uint16_t crc, const YCConfig& c)
{
    crc = AccumulateCRC(crc, static_cast<unsigned int>(c.yc_no));
    crc = AddText(crc, str_toupper(c.yc_nm));
    crc = AddText(crc, c.main_instruction);
    crc = AddText(crc, c.minor_instruction);
    crc = AccumulateCRC(crc, static_cast<int>(c.mapping ? 1 : 0));
    crc = AccumulateCRC(crc, c.yc_max);
    crc = AccumulateCRC(crc, c.yc_min);
    crc = AccumulateCRC(crc, c.physic_max);
    return AccumulateCRC(crc, c.physic_min);
}

// The switch checksum covers the number, the upper-cased name, both instructions and the inversion
// flag as 0 or 1.
uint16_t AddYXRow(uint16_t crc, const YXConfig& c)
{
    crc = AccumulateCRC(crc, static_cast<unsigned int>(c.yx_no));
    crc = AddText(crc, str_toupper(c.yx_nm));
    crc = AddText(crc, c.main_instruction);
    crc = AddText(crc, c.minor_instruction);
    return AccumulateCRC(crc, static_cast<unsigned int>(c.inversion ? 1 : 0));
}

void AddMsg(CMsgRtn* msgs, const std::string& text)
{
    // Messages are optional: with no CMsgRtn they are dropped.
    if (msgs != nullptr) {
        msgs->AddMsg(text.c_str());
    }
}

}  // namespace

// The equipment checksum starts from 0xFFFF and covers the upper-cased name, driver and three
// addresses only. A change to pictures, advice texts, alarm scheme or trait leaves m_equipCrc
// unchanged.
void CEquip::AccumulateEquipCRC(const EquipRow& r)
{
    uint16_t crc = 0xFFFF;
    crc = AddText(crc, str_toupper(r.equip_nm));
    crc = AddText(crc, str_toupper(r.communication_drv));
    crc = AddText(crc, str_toupper(r.local_addr));
    crc = AddText(crc, str_toupper(r.remote_addr));
    crc = AddText(crc, str_toupper(r.equip_addr));
    m_equipCrc = crc;
}

// ---- loading ----------------------------------------------------------------------------

int CEquip::Initialize(sql::Statement* statement, sql::ResultSet* row, CMsgRtn* msgs, bool create)
{
    // A null row returns 0 and leaves the equipment untouched.
    if (row == nullptr) {
        return 0;
    }
    // The per-equipment source shares the caller's connection; each query opens a statement of its
    // own.
    CSqlEquipSource source(statement);
    return Initialize(EquipRow::FromRow(row), source, msgs, create);
}

// An upper limit below the lower one puts every value outside the limits: the point alarms
// for ever, which nothing else would tell whoever typed the row.
void CEquip::WarnOfCrossedLimits(const YCConfig& c) const
{
    // The warning is skipped when val_trait carries kTraitInRangeAlarm. For example, val_min 10
    // with val_max 5 is logged unless that bit is set.
    if (c.val_max < c.val_min && (c.val_trait & kTraitInRangeAlarm) == 0) {
        log_warn("equipment %s (%u) point %s (%u): the upper limit val_max %g lies below the lower limit val_min %g, "
                 "so the point is in alarm whatever its value",
                 m_name.c_str(), m_no, c.yc_nm.c_str(), c.yc_no, static_cast<double>(c.val_max),
                 static_cast<double>(c.val_min));
    }
}

// Loads the tables in a fixed order: ycp, yxp, setparm, command bindings, triggers, then rule
// attachment. The first table that fails stops the load with a message, and the records made from
// earlier rows are kept.
bool CEquip::LoadPoints(const EquipRow&, CEquipConfigSource& source, CMsgRtn* msgs, bool create)
{
    std::string error;
    // The point checksums are restarted on each load, so they cover only the rows read this time.
    m_ycCrc = 0xFFFF;
    bool ok = source.ForEachYC(m_sta, m_no, [&](const YCConfig& c) {
        CYCRcord* rec = nullptr;
        // With create, a record is appended for each row in query order; otherwise the existing
        // record with the same number takes the new configuration.
        if (create) {
            rec = new CYCRcord;
            m_ycRecs.push_back(rec);
            rec->Initialize(c);
        } else {
            int index = -1;
            rec = GetYCRecord(c.yc_no, index);
            if (rec != nullptr) {
                rec->LoadConfig(c);
            }
        }
        // A row without a record (a reload in place meeting a new point) only counts in the
        // checksum.
        if (rec != nullptr) {
            WarnOfCrossedLimits(c);
            // m_level ends as the highest alarm level of any record, starting from the value
            // Initialize set.
            if (rec->AlarmLevel() > m_level) {
                m_level = rec->AlarmLevel();
            }
            // A curve entry is only made for a point that has a record and curve_rcd set; its
            // value slot is bound later by Initialize.
            if (c.curve_rcd) {
                auto* curve = new CCurIdxRecord;
                m_curves.push_back(curve);
                curve->Initialize(m_no, c.yc_no);
            }
        }
        m_ycCrc = AddYCRow(m_ycCrc, c);
    }, error);
    if (!ok) {
        AddMsg(msgs, string_format("Corehub: Error Read YCP(EquipNo=%u), %s", m_no, error.c_str()));
        return false;
    }
    m_yxCrc = 0xFFFF;
    ok = source.ForEachYX(m_sta, m_no, [&](const YXConfig& c) {
        CYXRcord* rec = nullptr;
        if (create) {
            rec = new CYXRcord;
            m_yxRecs.push_back(rec);
            rec->Initialize(c);
        } else {
            int index = -1;
            rec = GetYXRecord(c.yx_no, index);
            if (rec != nullptr) {
                rec->LoadConfig(c);
            }
        }
        if (rec != nullptr && rec->AlarmLevel() > m_level) {
            m_level = static_cast<uint8_t>(rec->AlarmLevel());
        }
        m_yxCrc = AddYXRow(m_yxCrc, c);
    }, error);
    if (!ok) {
        AddMsg(msgs, string_format("Corehub: Error Read YXP(EquipNo=%u), %s", m_no, error.c_str()));
        return false;
    }
    // Command records are made anew on every load, whatever create is; ReloadConfig deletes the
    // previous ones first when records are kept.
    ok = source.ForEachSetParm(m_sta, m_no, [&](const SetParmRow& r) {
        auto* rec = new CSetParmRecord;
        m_setParms.push_back(rec);
        rec->Initialize(r);
    }, error);
    if (!ok) {
        AddMsg(msgs, string_format("Corehub: Error Read SetParm(EquipNo=%u), %s", m_no, error.c_str()));
        return false;
    }
    // Runs after every command record exists and before triggers, so each set number can be found
    // by GetSetParm.
    BindCommands();
    ok = source.ForEachTrigger(m_sta, m_no, [&](const TriggerRow& r) {
        auto* rec = new CTriggerRecord;
        m_triggers.push_back(rec);
        rec->Initialize(r);
    }, error);
    if (!ok) {
        AddMsg(msgs, string_format("Corehub: Error Read triggers(EquipNo=%u), %s", m_no, error.c_str()));
        return false;
    }
    // Runs once all point records are loaded, so each rule finds its point by number.
    AttachTriggers(msgs);
    return true;
}

void CEquip::BindCommands()
{
    // Each write method is cleared first, so a point whose set number no longer names a command
    // keeps no binding to a deleted record.
    for (CYCRcord* yc : m_ycRecs) {
        yc->SetWriteMethod(nullptr);
        // Set number 0 means no command. A point with SetNo 5 is bound to command 5 in both
        // directions when that command exists.
        if (yc->SetNo() != 0) {
            if (CSetParmRecord* cmd = GetSetParm(static_cast<uint32_t>(yc->SetNo()))) {
                yc->SetWriteMethod(cmd);
                cmd->SetWorkOn(yc);
            }
        }
    }
    for (CYXRcord* yx : m_yxRecs) {
        yx->SetWriteMethod_R(nullptr);
        yx->SetWriteMethod_D(nullptr);
        // A switch has two commands, R and D, each bound on its own; both may name the same
        // command, which then gets SetWorkOn twice.
        if (yx->SetNo_R() != 0) {
            if (CSetParmRecord* cmd = GetSetParm(static_cast<uint32_t>(yx->SetNo_R()))) {
                yx->SetWriteMethod_R(cmd);
                cmd->SetWorkOn(yx);
            }
        }
        if (yx->SetNo_D() != 0) {
            if (CSetParmRecord* cmd = GetSetParm(static_cast<uint32_t>(yx->SetNo_D()))) {
                yx->SetWriteMethod_D(cmd);
                cmd->SetWorkOn(yx);
            }
        }
    }
}

void CEquip::AttachTriggers(CMsgRtn* msgs)
{
    // YC and YX rules hang on their point, found by number, and equipment rules on the equipment
    // itself. A rule whose point is absent is only reported. Rules of any other type stay in
    // m_triggers, unattached.
    for (CTriggerRecord* rule : m_triggers) {
        if (rule->IsTypeYC()) {
            if (CYCRcord* yc = GetYC(rule->YCYXNo())) {
                yc->AddTrigger(rule);
            } else {
                AddMsg(msgs, string_format("Corehub: triggers get no archor with C equipno=%u ycyxno=%u", m_no,
                                           rule->YCYXNo()));
            }
        } else if (rule->IsTypeYX()) {
            if (CYXRcord* yx = GetYX(rule->YCYXNo())) {
                yx->AddTrigger(rule);
            } else {
                AddMsg(msgs, string_format("Corehub: triggers get no archor with X equipno=%u ycyxno=%u", m_no,
                                           rule->YCYXNo()));
            }
        } else if (rule->IsTypeEquip()) {
            AddTrigger(rule);
        }
    }
}

void CEquip::CreateArrays()
{
    // Taken so no value reader or writer sees the arrays while they are being replaced.
    std::lock_guard<std::recursive_mutex> lock(m_valueLock);
    m_ycCount = static_cast<uint32_t>(m_ycRecs.size());
    // The complete flag starts at 0 when there are points to wait for and at 1 when there are
    // none.
    if (m_ycCount != 0) {
        m_ycValues = MakePointArray<float>(m_ycCount);
        // The trailing () zero-fills the per-point seconds.
        m_ycSecond.reset(new uint32_t[m_ycCount]());
        PointArray<YCHotState> hot = MakePointArray<YCHotState>(m_ycCount);
        for (uint32_t i = 0; i < m_ycCount; ++i) {
            // Each record is bound to its hot state before the array is stored in m_ycHot.
            m_ycRecs[i]->BindHotState(&hot[i]);
        }
        m_ycHot = std::move(hot);
        m_ycComplete.store(0, std::memory_order_relaxed);
    } else {
        m_ycValues.reset();
        m_ycSecond.reset();
        m_ycHot.reset();
        m_ycComplete.store(1, std::memory_order_relaxed);
    }
    m_yxCount = static_cast<uint32_t>(m_yxRecs.size());
    if (m_yxCount != 0) {
        // Each switch state is set to 0 explicitly after the array is made; the seconds array is
        // zero-filled by ().
        m_yxStates.reset(new std::atomic<unsigned char>[m_yxCount]);
        for (uint32_t i = 0; i < m_yxCount; ++i) {
            m_yxStates[i].store(0, std::memory_order_relaxed);
        }
        m_yxSecond.reset(new unsigned char[m_yxCount]());
        m_yxComplete.store(0, std::memory_order_relaxed);
    } else {
        m_yxStates.reset();
        m_yxSecond.reset();
        m_yxComplete.store(1, std::memory_order_relaxed);
    }
}

int CEquip::Initialize(const EquipRow& row, CEquipConfigSource& source, CMsgRtn* msgs, bool create)
{
    // The row's fields are copied before the points load, so messages and logs from LoadPoints
    // already carry this equipment's number and name.
    m_sta = row.sta_n;
    m_no = row.equip_no;
    m_name = row.equip_nm;
    m_relatedPic = row.related_pic;
    m_procAdvice = row.proc_advice;
    m_outOfContact = row.out_of_contact;
    m_contacted = row.contacted;
    m_alarmScheme = row.alarm_scheme;
    m_trait.store(row.val_trait, std::memory_order_relaxed);
    // The level starts at 4 and only records with a higher alarm level raise it.
    m_level = 4;
    AccumulateEquipCRC(row);

    // On failure the arrays, curve bindings and guard are not set up, and 0 is returned.
    if (!LoadPoints(row, source, msgs, create)) {
        return 0;
    }
    // Arrays are only made when records were created; a reload in place keeps the old arrays.
    if (create) {
        CreateArrays();
    }
    for (CCurIdxRecord* curve : m_curves) {
        int index = GetYCIdx(curve->YCNo());
        // The curve is pointed at its point's slot in m_ycValues, so it must run after
        // CreateArrays. With no points m_ycValues is null, and every curve is reported.
        if (index >= 0 && m_ycValues) {
            curve->SetValuePtr(&m_ycValues[index]);
        } else {
            AddMsg(msgs, string_format("Corehub: curve record get no archor equipno=%u ycno=%u", m_no, curve->YCNo()));
        }
    }
    if (create) {
        InitYCYXValues();
    }
    // An equipment with no guard configured is put into its guard with 0; otherwise with 1 and
    // guarded at boot.
    if (BeNoGuard()) {
        setGuardAtBoot(false);
        GuardOn("E", "", 0);
    } else {
        setGuardAtBoot(true);
        GuardOn("E", "", 1);
    }
    return 1;
}

// ---- reloading --------------------------------------------------------------------------

int CEquip::ReloadConfig(sql::Statement* statement, sql::ResultSet* row, CMsgRtn* msgs, bool full)
{
    // A null row returns 0 and reloads nothing.
    if (row == nullptr) {
        return 0;
    }
    CSqlEquipSource source(statement);
    return ReloadConfig(EquipRow::FromRow(row), source, msgs, full);
}

// full rebuilds the records and arrays (it is passed to Initialize as create); otherwise the point
// records stay and only commands and rules are rebuilt. Saved state is written back only when full
// is set and both point counts are unchanged: 10 YC points before and 11 after leave the new
// arrays as CreateArrays set them.
int CEquip::ReloadConfig(const EquipRow& row, CEquipConfigSource& source, CMsgRtn* msgs, bool full)
{
    // What survives a reload: the status words, levels, counters and flags always; with full
    // also the values and point states, but only when the point counts stay the same.
    const uint32_t status = m_status.load(), saved = m_savedStatus.load(), third = m_thirdStatus.load();
    const uint8_t ycLevel = m_ycLevel.load(), yxLevel = m_yxLevel.load();
    const uint32_t curSync = m_curSynchred.load();
    const int32_t evtSync = m_evtSynchred.load();
    const uint32_t ycAlarms = m_ycAlarmCount.load(), yxAlarms = m_yxAlarmCount.load();
    const uint32_t ycTransit = m_ycTransit.load(), yxTransit = m_yxTransit.load();
    const int32_t ycComplete = m_ycComplete.load(), yxComplete = m_yxComplete.load();
    const int32_t ycWarned = m_ycWarned.load(), yxWarned = m_yxWarned.load();
    const int32_t gradeAsked = m_gradeAsked.load(), gradeStrong = m_gradeStrong.load();
    const int32_t synchrible = m_synchrible.load();

    // Both counts stay 0 unless full, and full is checked again before anything is restored.
    uint32_t ycCount = 0, yxCount = 0;
    std::vector<float> ycValues;
    std::vector<uint32_t> ycSecond;
    std::vector<unsigned char> yxStates, yxSecond;
    std::vector<bool> ycReliable, ycAlarm, yxReliable;
    if (full) {
        ycCount = m_ycCount;
        yxCount = m_yxCount;
        {
            // The values are copied under m_valueLock; the switch states are atomics and are read
            // one by one without it.
            std::lock_guard<std::recursive_mutex> lock(m_valueLock);
            if (ycCount != 0) {
                ycValues.assign(m_ycValues.get(), m_ycValues.get() + ycCount);
                ycSecond.assign(m_ycSecond.get(), m_ycSecond.get() + ycCount);
            }
        }
        for (uint32_t i = 0; i < yxCount; ++i) {
            yxStates.push_back(m_yxStates[i].load(std::memory_order_relaxed));
            yxSecond.push_back(m_yxSecond[i]);
        }
        // Reliability and alarm flags are saved in record order and restored by position i, not by
        // point number.
        for (CYCRcord* r : m_ycRecs) {
            ycReliable.push_back(r->reliable());
            ycAlarm.push_back(!r->BeNormal());
        }
        for (CYXRcord* r : m_yxRecs) {
            yxReliable.push_back(r->reliable());
        }
        release();
    } else {
        // The point records stay, so they let go of the records deleted here: a point whose
        // row is gone, or every point when a read fails part-way, is not bound again below.
        for (CYCRcord* r : m_ycRecs) {
            r->DropBindings();
        }
        for (CYXRcord* r : m_yxRecs) {
            r->DropBindings();
        }
        // LoadPoints, called with create false, makes the command records and rules again from the
        // tables.
        DeleteRuleLists();
        DeleteCommandRecords();
    }

    // The result of loading is returned whether or not anything is restored.
    const int result = Initialize(row, source, msgs, full);

    if (full && m_ycCount == ycCount && m_yxCount == yxCount) {
        if (ycCount != 0) {
            std::lock_guard<std::recursive_mutex> lock(m_valueLock);
            // Both arrays were just made with the same count, so the saved vectors fit them
            // exactly.
            std::copy(ycValues.begin(), ycValues.end(), m_ycValues.get());
            std::copy(ycSecond.begin(), ycSecond.end(), m_ycSecond.get());
            // The complete flags are only written back for non-empty arrays; with no points the 1
            // from CreateArrays stays.
            m_ycComplete.store(ycComplete);
        }
        if (yxCount != 0) {
            for (uint32_t i = 0; i < yxCount; ++i) {
                m_yxStates[i].store(yxStates[i], std::memory_order_relaxed);
                m_yxSecond[i] = yxSecond[i];
            }
            m_yxComplete.store(yxComplete);
        }
        m_status.store(status);
        m_savedStatus.store(saved);
        m_thirdStatus.store(third);
        m_ycLevel.store(ycLevel);
        m_yxLevel.store(yxLevel);
        m_curSynchred.store(curSync);
        m_evtSynchred.store(evtSync);
        m_ycAlarmCount.store(ycAlarms);
        m_yxAlarmCount.store(yxAlarms);
        m_ycTransit.store(ycTransit);
        m_yxTransit.store(yxTransit);
        m_ycWarned.store(ycWarned);
        m_yxWarned.store(yxWarned);
        m_gradeAsked.store(gradeAsked);
        m_gradeStrong.store(gradeStrong);
        m_synchrible.store(synchrible);
        // The records take the saved values as well, bounded by both sizes.
        for (uint32_t i = 0; i < m_ycRecs.size() && i < ycCount; ++i) {
            m_ycRecs[i]->SetValue(ycValues[i]);
        }
        // Reliability and alarm state go back only when the record count matches the saved
        // vectors.
        if (m_ycRecs.size() == ycReliable.size()) {
            for (size_t i = 0; i < m_ycRecs.size(); ++i) {
                m_ycRecs[i]->setReliable(ycReliable[i]);
                m_ycRecs[i]->SetAlarm(ycAlarm[i] ? 1 : 0, 1);
            }
        }
        for (uint32_t i = 0; i < m_yxRecs.size() && i < yxCount; ++i) {
            m_yxRecs[i]->SetValue(yxStates[i]);
        }
        if (m_yxRecs.size() == yxReliable.size()) {
            for (size_t i = 0; i < m_yxRecs.size(); ++i) {
                m_yxRecs[i]->setReliable(yxReliable[i]);
            }
        }
    }
    return result;
}

// Links each rule to the command it fires: a point command, a switch command for a state, or an
// equipment command by number. The target is equipment oEquipNo of this equipment's station.
void CEquip::InitSubstruct()
{
    for (CTriggerRecord* rule : m_triggers) {
        CSetParmRecord* record = nullptr;
        const uint32_t target = rule->oEquipNo();
        // value is text: atoi turns "3" into state 3 for a switch target or into command number 3
        // for an equipment target. An empty value gives 0, and so does text that is not a number.
        const std::string value = rule->value();
        if (rule->IsOTypeYC()) {
            record = _getSetParmYC(m_sta, target, rule->oYCYXNo());
        } else if (rule->IsOTypeYX()) {
            record = _getSetParmYX(m_sta, target, rule->oYCYXNo(), value.empty() ? 0 : std::atoi(value.c_str()));
        } else if (rule->IsOTypeEquip()) {
            record = _getSetParm(m_sta, target, value.empty() ? 0 : static_cast<uint32_t>(std::atoi(value.c_str())));
        }
        // A rule of no known output type, or one whose lookup finds nothing, gets a null command.
        rule->SetSetParm(record);
    }
}
