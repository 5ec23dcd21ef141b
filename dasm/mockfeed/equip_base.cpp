// CEquipBase: construction from the equip row and its option JSON, loading of the points,
// the equipment commands and the take-over of run-time state after a rebuild. The
// simulation step is in equip_refresh.cpp, the change-list tests in equip_conf.cpp.
#include "equip_base.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/dbhold_client.h"
#include "common/string_util.h"

namespace {

// Builds a simulated equipment from its equip row and option JSON, loads its YC and YX point
// records from the ycp and yxp tables, and applies equipment commands to the current values.
// Initialize reads both tables into local vectors, then hands them to TakeRecords. TakeRecords
// fills the value arrays, which run parallel to the record vectors by index, and adds this
// equipment's important-point counts to the process-wide CImportantYCCount and CImportantYXCount.
// Release subtracts those counts again only while m_inited is set, so a second Release never
// subtracts twice. copyRTValue moves run-time state from a replaced equipment onto a freshly
// loaded one.
template <class T>
void DeleteAll(std::vector<T*>& items)
{
    for (T* item : items)
        delete item;
    items.clear();
}

// The first record whose number is minor (atoi); null for an empty minor or an unknown number.
template <class Rec>
Rec* FindPoint(const std::vector<Rec*>& records, const std::string& minor, size_t& slot)
{
    // An empty minor is refused first, because atoi would read it as 0 and could match point 0.
    if (minor.empty())
        return nullptr;
    // Text that is not a number also reads as 0. A negative number wraps to a large unsigned
    // value.
    unsigned no = static_cast<unsigned>(std::atoi(minor.c_str()));
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i]->Is(no)) {
            // slot is written only on a match, so on null the caller's slot keeps its old value.
            slot = i;
            return records[i];
        }
    }
    return nullptr;
}

// The failure limit from communication_time_param: the third of exactly four "/" fields,
// at least 3; 16 otherwise.
unsigned FailureLimitOf(const std::string& commTimeParam)
{
    // Example: "5/10/4/1" has four fields and gives 4; "5/10/2/1" gives 2, which is raised to 3;
    // "5/10" gives 16.
    std::vector<std::string> fields;
    if (SplitString(commTimeParam, "/", fields) != 4)
        return 16;
    // A third field that is not a number reads as 0, which falls to the minimum of 3.
    int limit = std::atoi(fields[2].c_str());
    return limit <= 2 ? 3u : static_cast<unsigned>(limit);
}

}  // namespace

CEquipBase::CEquipBase(unsigned sta, unsigned equipNo, const std::string& name, int accCyc,
                       const std::string& equipAddr, const std::string& commParam,
                       const std::string& commTimeParam, const std::string& option)
    : m_staNo(sta),
      m_equipNo(equipNo),
      m_equipNm(name),
      m_accCyc(accCyc),
      m_equipAddr(equipAddr),
      m_commParam(commParam),
      m_commTimeParam(commTimeParam)
{
    // The option runs after the members are set, so its keys override the defaults of m_debug,
    // m_randYC and m_randYX.
    ReadOption(option);
}

CEquipBase::~CEquipBase()
{
    // The qualified call runs the base's Release. It takes back the important counts if the
    // equipment is loaded and deletes the records.
    CEquipBase::Release();
}

void CEquipBase::ReadOption(const std::string& option)
{
    // An empty option, text that does not parse, or JSON that is not an object leaves every
    // default in place.
    if (option.empty())
        return;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(option.data(), option.data() + option.size(), &root, &errors) ||
        !root.isObject())
        return;
    // A missing or non-boolean key leaves its field unchanged.
    const Json::Value& debug = root["debug"];
    if (debug.isBool())
        m_debug = debug.asBool() ? 1 : 0;
    // true means "keep unchanged", so it clears the random flag. For example,
    // {"mockfeed_remain_unchanged":{"yc":true}} sets m_randYC to 0 and leaves m_randYX unchanged.
    const Json::Value& keep = root["mockfeed_remain_unchanged"];
    if (keep.isObject()) {
        if (keep["yc"].isBool())
            m_randYC = keep["yc"].asBool() ? 0 : 1;
        if (keep["yx"].isBool())
            m_randYX = keep["yx"].asBool() ? 0 : 1;
    }
}

int CEquipBase::Initialize(sql::Connection* conn, CMsgRtn*)
{
    // Seeds the C library's shared rand generator with this equipment's number on every load.
    std::srand(m_equipNo);
    // Releasing first means a null connection or a failed query leaves the equipment unloaded,
    // with m_inited at 0 and no records.
    Release();
    if (conn == nullptr)
        return 0;

    // Records are built aside and taken over only when both tables were read, so a load that
    // fails half-way leaves no records and no counts behind.
    std::vector<CYCRcord*> ycRecs;
    std::vector<CYXRcord*> yxRecs;
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(
            "SELECT yc_no,mapping,yc_min,yc_max,physic_min,physic_max,val_min,val_max,val_trait,"
            "main_instruction,minor_instruction,lvl_level FROM ycp WHERE sta_n=? and equip_no=? "
            "ORDER BY yc_no"));
        st->setUInt(1, m_staNo);
        st->setUInt(2, m_equipNo);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next()) {
            auto* rec = new CYCRcord();
            // The record joins the vector right after new, so the catch's DeleteAll frees it even
            // if a later column read throws.
            ycRecs.push_back(rec);
            rec->SetYCno(rs->getUInt("yc_no"));
            rec->SetMapping(rs->getBoolean("mapping"), static_cast<float>(rs->getDouble("yc_min")),
                            static_cast<float>(rs->getDouble("yc_max")),
                            static_cast<float>(rs->getDouble("physic_min")),
                            static_cast<float>(rs->getDouble("physic_max")));
            // SetAlarmValue takes the upper limit first and the lower limit second.
            rec->SetAlarmValue(static_cast<float>(rs->getDouble("val_max")),
                               static_cast<float>(rs->getDouble("val_min")),
                               rs->getUInt("val_trait"));
            rec->SetInstruction(rs->getString("main_instruction"),
                                rs->getString("minor_instruction"));
            rec->SetLevel(rs->getUInt("lvl_level"));
        }

        std::unique_ptr<sql::PreparedStatement> sx(conn->prepareStatement(
            "SELECT yx_no,level_r,level_d,inversion,main_instruction,minor_instruction FROM yxp "
            "WHERE sta_n=? and equip_no=? ORDER BY yx_no"));
        sx->setUInt(1, m_staNo);
        sx->setUInt(2, m_equipNo);
        std::unique_ptr<sql::ResultSet> rx(sx->executeQuery());
        while (rx->next()) {
            auto* rec = new CYXRcord();
            yxRecs.push_back(rec);
            rec->SetYXno(rx->getUInt("yx_no"));
            rec->SetInversion(rx->getBoolean("inversion"));
            rec->SetInstruction(rx->getString("main_instruction"),
                                rx->getString("minor_instruction"));
            // SetLevel takes level_d before level_r.
            rec->SetLevel(rx->getUInt("level_d"), rx->getUInt("level_r"));
        }
    } catch (const sql::SQLException& e) {
        printSqlError("equip", "Initialize", __LINE__, e);
        DeleteAll(ycRecs);
        DeleteAll(yxRecs);
        return 0;
    }

    TakeRecords(std::move(ycRecs), std::move(yxRecs));
    return 1;
}

void CEquipBase::TakeRecords(std::vector<CYCRcord*> ycRecs, std::vector<CYXRcord*> yxRecs)
{
    // TakeRecords can be called without Initialize, so it drops any old records and counts itself
    // before adopting the new ones.
    Release();
    // The failure limit is recomputed on every load from the stored communication_time_param.
    m_failLimit = FailureLimitOf(m_commTimeParam);
    m_ycRecs = std::move(ycRecs);
    m_yxRecs = std::move(yxRecs);
    // m_ycVal[i] belongs to m_ycRecs[i]. The slot that FindPoint returns indexes both vectors.
    m_ycVal.resize(m_ycRecs.size());
    m_importantYC = 0;
    for (size_t i = 0; i < m_ycRecs.size(); ++i) {
        m_ycVal[i] = m_ycRecs[i]->DefaultVal();
        if (m_ycRecs[i]->BeImportant())
            ++m_importantYC;
    }
    m_yxVal.resize(m_yxRecs.size());
    m_importantYX = 0;
    for (size_t i = 0; i < m_yxRecs.size(); ++i) {
        m_yxVal[i] = m_yxRecs[i]->DefaultVal();
        if (m_yxRecs[i]->BeImportant())
            ++m_importantYX;
    }
    // These additions are matched by the subtractions in Release, which only happen while m_inited
    // is 1.
    CImportantYCCount::Instance().add(m_importantYC);
    CImportantYXCount::Instance().add(m_importantYX);
    m_inited = 1;
}

void CEquipBase::Release()
{
    if (m_inited) {
        CImportantYCCount::Instance().del(m_importantYC);
        CImportantYXCount::Instance().del(m_importantYX);
    }
    m_importantYC = 0;
    m_importantYX = 0;
    m_inited = 0;
    m_ycVal.clear();
    m_yxVal.clear();
    DeleteAll(m_ycRecs);
    DeleteAll(m_yxRecs);
}

int CEquipBase::SetParm(CCommunication*, const std::string& main, const std::string& minor,
                        const std::string& value)
{
    size_t slot = 0;
    // Command names are compared ignoring case.
    if (iequals(main, "SETYX")) {
        CYXRcord* rec = FindPoint(m_yxRecs, minor, slot);
        if (rec == nullptr)
            return 0;
        int v = std::atoi(value.c_str());
        // A held point stores 0 or 1 and writes it through SetHoldVal. Any other point stores
        // YXToPhysic of the value cut to unsigned char, so 256 becomes 0.
        if (rec->BeHoldVal()) {
            m_yxVal[slot] = v != 0 ? 1 : 0;
            rec->SetHoldVal(m_staNo, m_equipNo, m_yxVal[slot]);
        } else {
            m_yxVal[slot] = rec->YXToPhysic(static_cast<unsigned char>(v));
        }
        return 1;
    }
    if (iequals(main, "SETYC") || iequals(main, "INC") || iequals(main, "DEC")) {
        CYCRcord* rec = FindPoint(m_ycRecs, minor, slot);
        if (rec == nullptr)
            return 0;
        float v;
        if (iequals(main, "SETYC")) {
            v = static_cast<float>(std::atof(value.c_str()));
            if (!rec->BeHoldVal())
                v = rec->YCToPhysic(v);
        } else {
            // INC and DEC ignore value and step the stored value by one, with no physical
            // conversion.
            v = m_ycVal[slot] + (iequals(main, "INC") ? 1.0f : -1.0f);
        }
        m_ycVal[slot] = v;
        rec->SetHoldVal(m_staNo, m_equipNo, v);  // writes only a held point
        // A commanded value stays until the next command or reload.
        rec->SetRandVal(0);
        // m_ycChanged marks that a YC value was set by command.
        m_ycChanged = 1;
        return 1;
    }
    if (iequals(main, "SETEQP")) {
        // The COMMU switch is stored, but SETEQP returns 0 in every case.
        if (iequals(minor, "COMMU") && !value.empty())
            m_commuSwitch = std::atoi(value.c_str());
        return 0;
    }
    if (iequals(main, "INV")) {
        // Unlike main, minor is compared case-sensitively here; only "X" flips every YX value.
        if (minor != "X")
            return 0;
        for (size_t i = 0; i < m_yxVal.size(); ++i) {
            m_yxVal[i] = m_yxVal[i] == 0 ? 1 : 0;
            // This indexes m_yxRecs by the position in m_yxVal, which relies on TakeRecords sizing
            // the two vectors equally.
            m_yxRecs[i]->SetHoldVal(m_staNo, m_equipNo, m_yxVal[i]);  // held points only
        }
        return 1;
    }
    return 0;
}

void CEquipBase::copyRTValue(const CEquipBase& old)
{
    m_commuState = old.m_commuState;
    m_visit = old.m_visit;
    m_ycChanged = old.m_ycChanged;
    m_failCount = old.m_failCount;
    m_commuSwitch = old.m_commuSwitch;
    // m_debug is atomic, so the old value is read with load().
    m_debug = old.m_debug.load();
    // Values carry over only when the point count is unchanged. If the old equipment had 5 YC and
    // the new one has 6, the new defaults stay.
    if (!m_ycVal.empty() && m_ycVal.size() == old.m_ycVal.size())
        m_ycVal = old.m_ycVal;
    if (!m_yxVal.empty() && m_yxVal.size() == old.m_yxVal.size())
        m_yxVal = old.m_yxVal;
}
