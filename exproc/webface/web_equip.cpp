// CEquip of the web equipment model (see web_equip.h): loading an equipment's points and video
// channels, the refresh from the core, the index look-ups, the history YC list and the test
// whether a configuration change concerns the web view. The records are in web_points.cpp.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <initializer_list>

#include "common/dbhold_client.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "web_equip.h"
#include "webface_app.h"

namespace webface {

namespace {

// Builds each CEquip from database rows and keeps it current from the core. Initialize releases
// the old records, then loads YC rows and YX rows through RunPointQuery with station and equipment
// bound, and finally the video channels from the option JSON. Each record is owned by its vector,
// and a map keyed by its number points into that vector, so release clears both together.
// RenewData then asks the core for the equipment status and every point's live value, in load
// order. configRelated is static and reads only its text.
constexpr char kYxQuery[] =
    "SELECT yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,evt_01,evt_10,set_no_r,set_no_d "
    "FROM yxp WHERE sta_n=? and equip_no=? ORDER BY yx_no";

// The precision column name goes through the app's escapeId, with backquotes when there is no app.
// Column positions must stay as CYCRcord::Initialize reads them: precision sixth, curve_rcd
// fourteenth.
std::string YcQuery()
{
    CWebFaceApp* app = webApp();
    const std::string precision = app != nullptr ? app->escapeId("precision") : "`precision`";
    return "SELECT yc_no,yc_nm,unit,val_min,val_max," + precision +
           ",val_trait,enumerate,lvl_level,alarm_scheme,outmin_evt,outmax_evt,set_no,curve_rcd "
           "FROM ycp WHERE sta_n=? and equip_no=? ORDER BY yc_no";
}

// Station binds to the first placeholder and equipment to the second. Connector errors surface as
// sql::SQLException, which Initialize catches.
std::unique_ptr<sql::ResultSet> RunPointQuery(sql::Connection* conn, const std::string& query,
                                              unsigned sta, unsigned equip)
{
    std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(query));
    st->setUInt(1, sta);
    st->setUInt(2, equip);
    return std::unique_ptr<sql::ResultSet>(st->executeQuery());
}

// A non-null member of update among the names.
bool HasAny(const Json::Value& update, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (update.isMember(name) && !update[name].isNull())
            return true;
    }
    return false;
}

}  // namespace

CEquip::~CEquip()
{
    release();
}

bool CEquip::Initialize(sql::Connection* conn, const EquipRow* row, CMsgRtn* rtn)
{
    if (row == nullptr)
        return false;
    release();
    m_sta = row->sta;
    m_no = row->no;
    m_name = row->name;
    // With a null connection the equipment is still released and takes the new station, number and
    // name, but it gets no points or channels.
    if (conn == nullptr)
        return false;
    // table names the load in progress, so a failure in LoadYCs reports YCP and one in LoadYXs
    // reports YXP. Either failure skips LoadChans.
    const char* table = "YCP";
    try {
        LoadYCs(conn);
        table = "YXP";
        LoadYXs(conn);
    } catch (const sql::SQLException& e) {
        printSqlError("protocal", "CEquip::Initialize", 88, e, SqlCodeLabel::Database);
        CWebFaceApp* app = webApp();
        const std::string name = app != nullptr ? app->GetProcName() : std::string();
        AddMsgCut(rtn, string_format("\"%s\": Error Read %s(EquipNo=%u), %s", name.c_str(), table, m_no,
                                     e.what()));
        return false;
    }
    LoadChans(row->option);
    return true;
}

void CEquip::LoadYCs(sql::Connection* conn)
{
    std::unique_ptr<sql::ResultSet> rs = RunPointQuery(conn, YcQuery(), m_sta, m_no);
    while (rs->next()) {
        auto rec = std::make_unique<CYCRcord>();
        rec->Initialize(*rs);
        // A repeated yc_no overwrites the index entry while both records stay in m_ycs.
        // GetYCRecord finds the later one, but GetYCCount and GetYCRecordByIndex still count and
        // reach both.
        m_ycIndex[rec->YCNo()] = rec.get();
        m_ycs.push_back(std::move(rec));
    }
}

void CEquip::LoadYXs(sql::Connection* conn)
{
    std::unique_ptr<sql::ResultSet> rs = RunPointQuery(conn, kYxQuery, m_sta, m_no);
    while (rs->next()) {
        auto rec = std::make_unique<CYXRcord>();
        rec->Initialize(*rs);
        m_yxIndex[rec->YXNo()] = rec.get();
        m_yxs.push_back(std::move(rec));
    }
}

void CEquip::LoadChans(const std::string& option)
{
    Json::Value root;
    // A malformed option leaves no channels without any message: not JSON, not an object, type not
    // exactly "video", or chans not an array. A bad single element is skipped alone.
    if (!ParseJsonText(option, root) || !root.isObject())
        return;
    const Json::Value& type = root["type"];
    const Json::Value& chans = root["chans"];
    if (!type.isString() || type.asString() != "video" || !chans.isArray())
        return;
    for (const Json::Value& element : chans) {
        auto chan = std::make_unique<CChanRcord>();
        if (!chan->Initialize(element))
            continue;
        m_chanIndex[chan->ChanNo()] = chan.get();
        m_chans.push_back(std::move(chan));
    }
}

void CEquip::RenewData()
{
    // The Ex callback's word is stored whole, while the older callback's is cut to its low byte,
    // so 0x1234 stores 0x34. With neither callback the status keeps kEquipStatNotRead or the last
    // refresh.
    if (exproc::fpUpGetEquipStatusEx != nullptr)
        m_status.store(exproc::fpUpGetEquipStatusEx(m_sta, m_no), std::memory_order_relaxed);
    else if (exproc::fpUpGetEquipStatus != nullptr)
        m_status.store(exproc::fpUpGetEquipStatus(m_sta, m_no) & 0xFFu, std::memory_order_relaxed);
    for (auto& yc : m_ycs)
        yc->RenewData(m_sta, m_no);
    for (auto& yx : m_yxs)
        yx->RenewData(m_sta, m_no);
}

const CYCRcord* CEquip::GetYCRecord(unsigned no) const
{
    auto it = m_ycIndex.find(no);
    return it != m_ycIndex.end() ? it->second : nullptr;
}

const CYXRcord* CEquip::GetYXRecord(unsigned no) const
{
    auto it = m_yxIndex.find(no);
    return it != m_yxIndex.end() ? it->second : nullptr;
}

const CChanRcord* CEquip::GetChanRecord(unsigned no) const
{
    auto it = m_chanIndex.find(no);
    return it != m_chanIndex.end() ? it->second : nullptr;
}

const CYCRcord* CEquip::GetYCRecordByIndex(size_t i) const
{
    return i < m_ycs.size() ? m_ycs[i].get() : nullptr;
}

const CYXRcord* CEquip::GetYXRecordByIndex(size_t i) const
{
    return i < m_yxs.size() ? m_yxs[i].get() : nullptr;
}

// The list is appended to, never cleared, so several equipments can fill one list. The returned
// count covers only this equipment's entries.
size_t CEquip::getCurYC(EquipYcList& list) const
{
    size_t count = 0;
    for (const auto& yc : m_ycs) {
        if (yc->isCurRcd()) {
            list.emplace_back(m_no, yc->YCNo());
            ++count;
        }
    }
    return count;
}

bool CEquip::configRelated(const std::string& text)
{
    Json::Value root;
    if (!ParseJsonText(text, root) || !root.isArray())
        return false;
    for (const Json::Value& element : root) {
        // A non-object element yields a null update and so counts as related.
        const Json::Value& update = element.isObject() ? element["update"] : Json::Value::nullSingleton();
        if (!update.isObject())
            return true;
        bool related;
        // yc_no is tested first, so an element carrying both yc_no and yx_no is judged by the YC
        // columns. For example, [{"yx_no":2,"update":{"inversion":1}}] gives false, because
        // inversion is not watched.
        if (element["yc_no"].isUInt()) {
            related = HasAny(update, {"yc_no", "yc_nm", "unit", "precision", "val_min", "val_max", "val_trait",
                                      "lvl_level", "alarm_scheme", "outmin_evt", "outmax_evt", "set_no",
                                      "enumerate", "curve_rcd"});
        } else if (element["yx_no"].isUInt()) {
            related = HasAny(update, {"yx_no", "yx_nm", "alarm_scheme", "level_d", "level_r", "evt_01", "evt_10",
                                      "set_no_r", "set_no_d"});
        } else {
            related = HasAny(update, {"equip_no", "equip_nm", "option"});
        }
        if (related)
            return true;
    }
    return false;
}

void CEquip::release()
{
    m_ycIndex.clear();
    m_yxIndex.clear();
    m_chanIndex.clear();
    m_ycs.clear();
    m_yxs.clear();
    m_chans.clear();
}

}  // namespace webface
