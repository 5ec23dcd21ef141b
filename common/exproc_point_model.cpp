// The report processors' equipment model: loading it from equip, ycp and yxp, and the limit
// and alarm rules of one point.
#include "common/exproc_point_model.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include "common/db_borrow.h"
#include "common/dbhold_client.h"
#include "common/exproc_app.h"
#include "common/string_util.h"

namespace exproc {

std::string CYCRcord::GetAlarmMsg(float v, const std::string& normal) const
{
    if ((valTrait & 1u) != 0) {
        if (v < valMax)
            return outmaxEvt;
        if (v > valMin)
            return outminEvt;
        return normal;
    }
    if (v > valMax)
        return outmaxEvt;
    if (v < valMin)
        return outminEvt;
    return normal;
}

bool CYXRcord::IsAlarmState(int state) const
{
    if (levelD == 0 && levelR == 0)
        return false;
    const int value = state & 0xFF;
    if (value != 0)
        return levelD < levelR;
    return levelR < levelD;
}

const CYCRcord* CEquip::GetYC(unsigned n) const
{
    auto it = m_ycByNo.find(n);
    return it != m_ycByNo.end() ? it->second : nullptr;
}

const CYXRcord* CEquip::GetYX(unsigned n) const
{
    auto it = m_yxByNo.find(n);
    return it != m_yxByNo.end() ? it->second : nullptr;
}

void CEquip::AddYC(std::unique_ptr<CYCRcord> yc)
{
    reportScheme |= yc->alarmScheme;
    m_ycByNo.emplace(yc->no, yc.get());
    ycs.push_back(std::move(yc));
}

void CEquip::AddYX(std::unique_ptr<CYXRcord> yx)
{
    reportScheme |= yx->alarmScheme;
    m_yxByNo.emplace(yx->no, yx.get());
    yxs.push_back(std::move(yx));
}

namespace {

std::unique_ptr<sql::ResultSet> PointRows(sql::Connection* conn, const std::string& query, const CEquip& e)
{
    std::unique_ptr<sql::PreparedStatement> st(conn->prepareStatement(query));
    st->setUInt(1, e.sta);
    st->setUInt(2, e.no);
    return std::unique_ptr<sql::ResultSet>(st->executeQuery());
}

void ReadYCs(sql::Connection* conn, const std::string& precisionColumn, CEquip& e)
{
    auto rs = PointRows(conn,
                        "SELECT yc_no,yc_nm,val_min,val_max," + precisionColumn +
                            ",val_trait,lvl_level,alarm_scheme,outmin_evt,outmax_evt,set_no FROM ycp "
                            "WHERE sta_n=? and equip_no=? ORDER BY yc_no",
                        e);
    while (rs->next()) {
        auto yc = std::make_unique<CYCRcord>();
        yc->no = rs->getUInt(1);
        yc->name = rs->getString(2);
        yc->valMin = static_cast<float>(rs->getDouble(3));
        yc->valMax = static_cast<float>(rs->getDouble(4));
        yc->precision = static_cast<float>(rs->getDouble(5));
        yc->valTrait = rs->getUInt(6);
        yc->lvlLevel = static_cast<uint8_t>(rs->getUInt(7));
        yc->alarmScheme = rs->getUInt(8);
        yc->outminEvt = rs->getString(9);
        yc->outmaxEvt = rs->getString(10);
        yc->setNo = rs->getUInt(11);
        e.AddYC(std::move(yc));
    }
}

void ReadYXs(sql::Connection* conn, CEquip& e)
{
    auto rs = PointRows(conn,
                        "SELECT yx_no,yx_nm,inversion,alarm_scheme,level_d,level_r,evt_01,evt_10,set_no_r,"
                        "set_no_d FROM yxp WHERE sta_n=? and equip_no=? ORDER BY yx_no",
                        e);
    while (rs->next()) {
        auto yx = std::make_unique<CYXRcord>();
        yx->no = rs->getUInt(1);
        yx->name = rs->getString(2);
        yx->inversion = rs->getUInt(3);
        yx->alarmScheme = rs->getUInt(4);
        yx->levelD = rs->getUInt(5);
        yx->levelR = rs->getUInt(6);
        yx->evt01 = rs->getString(7);
        yx->evt10 = rs->getString(8);
        yx->setNoR = rs->getUInt(9);
        yx->setNoD = rs->getUInt(10);
        e.AddYX(std::move(yx));
    }
}

// One equipment's points; false (printed, explained in rtn) when a query failed.
bool ReadPoints(sql::Connection* conn, const std::string& precisionColumn, const std::string& procName,
                const char* unit, CMsgRtn* rtn, CEquip& e)
{
    const char* kind = "YCP";
    try {
        ReadYCs(conn, precisionColumn, e);
        kind = "YXP";
        ReadYXs(conn, e);
        return true;
    } catch (const sql::SQLException& ex) {
        printSqlError(unit, "CEquip::Initialize", __LINE__, ex);
        std::string what = ex.what();
        if (what.size() > 255)
            what.resize(255);
        AddMsgCut(rtn, string_format("\"%s\": Error Read %s(EquipNo=%u), %s", procName.c_str(), kind, e.no,
                                     what.c_str()));
        return false;
    }
}

}  // namespace

int LoadEquipModel(const char* unit, CMsgRtn* rtn, std::vector<std::unique_ptr<CEquip>>& out)
{
    CExProcApp* app = getExProcApp();
    if (app == nullptr)
        return -1;
    CBorrowedConnection borrowed(app->getDbHold(), CExProcApp::kConnectTimeoutMs);
    sql::Connection* conn = borrowed.get();
    if (conn == nullptr)
        return -1;
    const std::string precisionColumn = app->escapeId("precision");
    const std::string procName = app->GetProcName();
    // The equipment rows are read in full first: the point queries then use the connection.
    try {
        std::unique_ptr<sql::Statement> st(conn->createStatement());
        std::unique_ptr<sql::ResultSet> rs(
            st->executeQuery("SELECT sta_n,equip_no,equip_nm,out_of_contact,contacted FROM equip ORDER BY sta_n, equip_no"));
        while (rs->next()) {
            auto e = std::make_unique<CEquip>();
            e->sta = rs->getUInt(1);
            e->no = rs->getUInt(2);
            e->name = rs->getString(3);
            e->outOfContact = rs->getString(4);
            e->contacted = rs->getString(5);
            out.push_back(std::move(e));
        }
    } catch (const sql::SQLException& ex) {
        printSqlError(unit, "CRealTimeMng::Initialize", __LINE__, ex);
        out.clear();
        return -1;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if (!ReadPoints(conn, precisionColumn, procName, unit, rtn, *out[i])) {
            out.resize(i + 1);  // the failed equipment stays, the ones after it were never read
            return -1;
        }
    }
    return 0;
}

}  // namespace exproc
