// The entry functions of the simulation driver (Initialize, Start, Stop, SetParm, ReleaseAll,
// HasEquip), the link manager they own and addEquip. The exchange with the core is in
// dispatch.cpp; links and their threads in communication.cpp; the equipment in equip_base.cpp.
#include "driver_entry.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>


#include "common/msg_rtn.h"
#include "common/module_frame.h"
#include "common/db_borrow.h"
#include "dasm/common/equip_update_route.h"
#include "sim_settings.h"
#include "equip.h"
#include "equip_conf.h"
#include "mockfeed_app.h"

namespace {

constexpr int kConnTimeoutMs = 8000;

// pGlbCommMng: replaced by the life-cycle entries, used through the references handed out.
CSharedSlot<CCommMng> pGlbCommMng;

// Installs next and stops and frees every link of the manager it replaces before returning,
// so no old scan thread runs once the new links exist.
void ReplaceManager(std::shared_ptr<CCommMng> next)
{
    std::shared_ptr<CCommMng> old = pGlbCommMng.Exchange(std::move(next));
    if (old)
        old->release();
}

// The link of an equipment row's address pair, created when none matches.
bool ResolveLink(CCommMng& mgr, const sql::ResultSet& row, const CCommMng::ResolveFn& fn)
{
    const std::string local = row.getString("local_addr");
    const std::string remote = row.getString("remote_addr");
    const std::string param = row.getString("communication_param");
    return mgr.resolveCommunic(
        [&](const CCommunication& link) { return link.BeLink(local, remote); },
        [&] { return CCommunication::CreateCommunication(local, remote, param); }, fn);
}

const char* const kEquipColumns =
    "SELECT sta_n,equip_no,equip_nm,acc_cyc,local_addr,remote_addr,equip_addr,"
    "communication_param,communication_time_param,";

std::string CannotCreateLinkText(const std::string& equipName)
{
    return string_format("can not create communication object for \"%s\"", equipName.c_str());
}

std::string LinkStartFailedText(CCommunication* link)
{
    CMockFeedApp* app = mockfeedApp();
    return app != nullptr ? app->Format(kMsgLinkStartFailed, link->LinkId().c_str()) : std::string();
}

std::string ModuleName()
{
    return getApp() != nullptr ? getApp()->GetModuleName() : std::string();
}

}  // namespace

std::shared_ptr<CCommMng> CommManager()
{
    return pGlbCommMng.Get();
}

CEquipBase* addEquip(unsigned int equip, CCommunication* link)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return nullptr;
    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr)
        return nullptr;
    CEquipBase* result = nullptr;
    CPendingDriverEvents startFailures;  // raised once the manager's lock is free
    try {
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            std::string(kEquipColumns) + conn.hold()->escapeId("option") +
            " FROM equip WHERE equip_no=?"));
        st->setUInt(1, equip);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        if (!rs->next())
            return nullptr;
        if (link != nullptr) {
            if (!link->HasEquip(equip)) {
                result = CEquip::createEquip(rs.get());
                link->EquipAttach(result, true);
            }
            return result;
        }
        std::string name = rs->getString("equip_nm");
        ResolveLink(
            *mgr, *rs,
            [&](CCommunication* owner, bool created, bool anyStarted) {
                if (owner == nullptr) {
                    log_warn("%s", CannotCreateLinkText(name).c_str());
                    return false;
                }
                if (owner->HasEquip(equip))
                    return true;
                result = CEquip::createEquip(rs.get());
                owner->EquipAttach(result, true);
                // A new link, or one that held nothing, runs at once while the driver runs.
                if (anyStarted && (created || owner->EquipCount() == 1) && !owner->Start()) {
                    std::string text = LinkStartFailedText(owner);
                    startFailures.Add(result->GetStaNo(), 0, kEvtLinkFailed, text);
                    log_warn("%s", text.c_str());
                }
                return true;
            });
    } catch (const sql::SQLException& e) {
        printSqlError("protocal", "addEquip", __LINE__, e);
        result = nullptr;
    }
    startFailures.Raise();
    return result;
}

namespace mockfeed {

int Initialize(unsigned sta, CMsgRtn* msgs)
{
    if (msgs == nullptr)
        return -1;
    msgs->Clear();
    auto mgr = std::make_shared<CCommMng>();
    ReplaceManager(mgr);
    loadSimSettings();  // no scan thread runs now: the old links are gone, the new not started

    CBorrowedConnection conn(getDbHold(), kConnTimeoutMs);
    if (conn.get() == nullptr)
        return 0;  // nothing to simulate until the next Initialize
    try {
        // The module name is bound, never spliced into the statement.
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            std::string(kEquipColumns) + conn.hold()->escapeId("option") +
            " FROM equip WHERE sta_n=? and communication_drv=? ORDER BY sta_n, equip_no"));
        st->setUInt(1, sta);
        st->setString(2, ModuleName());
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next()) {
            std::string name = rs->getString("equip_nm");
            ResolveLink(*mgr, *rs,
                                 [&](CCommunication* link, bool, bool) {
                                     if (link == nullptr) {
                                         std::string text = CannotCreateLinkText(name);
                                         msgs->AddMsg(text.c_str());
                                         log_warn("%s", text.c_str());
                                         return false;
                                     }
                                     // Rows come ordered by number: the list stays sorted.
                                     link->EquipAttach(CEquip::createEquip(rs.get()), false);
                                     return true;
                                 });
        }
    } catch (const sql::SQLException& e) {
        // The links built from the rows read so far stay.
        printSqlError("protocal", "Initialize", __LINE__, e);
    }
    return 0;
}

int Start(CMsgRtn* msgs)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return -1;
    return mgr->StartAll([msgs](CCommunication* link) {
        std::string text = LinkStartFailedText(link);
        if (msgs != nullptr)
            msgs->AddMsg(text.c_str());
        log_warn("%s", text.c_str());
    });
}

int Stop()
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return 0;
    mgr->StopAll();
    return 0;
}

int ReleaseAll()
{
    ReplaceManager(nullptr);
    return 0;
}

bool HasEquip(unsigned equip)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    return mgr && mgr->HasEquip(equip);
}

int SetParm(unsigned equip, const char* mainText, const char* minorText, const char* valueText,
            CMsgRtn* msgs)
{
    std::shared_ptr<CCommMng> mgr = CommManager();
    if (!mgr)
        return 0;
    const std::string main = mainText != nullptr ? mainText : "";
    const std::string minor = minorText != nullptr ? minorText : "";
    const std::string value = valueText != nullptr ? valueText : "";

    bool taken = false;
    if (main == "EQUIPCONF" && minor == "ADD_EQUIP") {
        taken = addEquip(equip, nullptr) != nullptr;
    } else if (main == "EQUIPCONF" && minor == "UPDATE_EQUIP") {
        auto movesLink = [](const CCommunication& link, const Json::Value& items) {
            return ChangeListMovesLink(items, link.LocalAddr(), link.RemoteAddr());
        };
        taken = RouteEquipUpdate(*mgr, equip, value, false, movesLink,
                                 [](unsigned no) { return addEquip(no, nullptr) != nullptr; });
    } else {
        taken = mgr->some([&](CCommunication* link) {
            return link->AddSetParm(equip, main, minor, value);
        });
    }
    if (taken)
        return 0;
    CMockFeedApp* app = mockfeedApp();
    if (msgs != nullptr && app != nullptr)
        msgs->AddMsg(app->Format(kMsgNoSuchEquip, static_cast<int>(equip)).c_str());
    return -1;
}

}  // namespace mockfeed
