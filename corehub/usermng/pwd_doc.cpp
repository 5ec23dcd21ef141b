// Loading the account and rights store: the account query, the group query and, per group,
// its equipment items and its feature items, all on one statement of one borrowed connection.
// The rights rules and the lists are pwd_items.cpp. Runs on the caller's thread under the
// access facade's lock.
#include "corehub/usermng/pwd_doc.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <memory>
#include <tuple>

#include "common/dbhold_client.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"

namespace {

// Hands the connection back however the loading ends.
struct BorrowedConnection {
    CDbhold* pool;
    sql::Connection* c;
    ~BorrowedConnection()
    {
        if (c != nullptr)
            pool->releaseConnection(c);
    }
};

CTime TimeColumn(const sql::ResultSet& rs, uint32_t column, const CTime& loaded)
{
    // A bound that is NULL or not in the accepted form is the time of loading.
    CTime t = loaded;
    if (!rs.isNull(column))
        strToTime(std::string(rs.getString(column)), t);
    return t;
}

void ReadUsers(sql::Statement& st, const std::string& table, CUserList& users, const pwdcipher::PwdKey& key)
{
    const char* q =
        "SELECT dept_id,admin_id,administrator,pwd,fullname,%s.auth_group_id,entry,duty_id,acklevel,"
        "valid_bgn,valid_end,work_tp FROM %s, admin_auth_group WHERE "
        "%s.auth_group_id=admin_auth_group.auth_group_id ORDER BY dept_id,admin_id";
    std::unique_ptr<sql::ResultSet> rs(
        st.executeQuery(string_format(q, table.c_str(), table.c_str(), table.c_str())));
    const CTime loaded = CTime::GetCurrentTime();
    while (rs->next()) {
        UserFields f;
        f.id = rs->getString(2);
        f.name = rs->getString(3);
        const std::string stored = rs->getString(4);
        // An empty column is the empty password. A form that does not decode gives no
        // usable password at all: the account then refuses every credential.
        if (!stored.empty())
            f.pwdValid = pwdcipher::DecodePwd(stored.c_str(), f.pwd, key);
        f.fullName = rs->getString(5);
        f.groupId = rs->getUInt(6);
        f.entry = rs->getString(7);
        f.duty = static_cast<uint8_t>(rs->getUInt(8));
        f.validBgn = TimeColumn(*rs, 10, loaded);
        f.validEnd = TimeColumn(*rs, 11, loaded);
        f.workType = rs->getUInt(12);
        auto* user = new CUserItem(std::move(f));
        if (!users.AddUser(user))
            delete user;  // an earlier row of the same login name wins
    }
}

void ReadGroupItems(sql::Statement& st, CGroupAuthItem& group)
{
    std::unique_ptr<sql::ResultSet> rs(st.executeQuery(string_format(
        "SELECT auth_group_id,auth_item_attrib,admin_equip_group.equip_group_id,sta_n,equip_no_bgn,"
        "equip_no_end FROM admin_auth_group_consist,admin_equip_group,admin_equip_group_consist "
        "WHERE auth_item_id=admin_equip_group.equip_group_id And "
        "admin_equip_group.equip_group_id=admin_equip_group_consist.equip_group_id And "
        "auth_category=1 And auth_group_id=%u ORDER BY admin_equip_group_consist.equip_group_id",
        group.GetGroupId())));
    while (rs->next())
        group.AddEquipGItem(new CEquipGItem(
            rs->getUInt(3), new CEquipSeg(rs->getUInt(4), rs->getUInt(5), rs->getUInt(6)), rs->getUInt(2)));

    rs.reset(st.executeQuery(string_format(
        "SELECT auth_group_id,auth_item_attrib,group_id,group_nm,items FROM "
        "admin_auth_group_consist,admin_feature_group WHERE auth_item_id=group_id And "
        "auth_category=3 And auth_group_id=%u ORDER BY group_id",
        group.GetGroupId())));
    std::unique_ptr<CFeatureItem> feature;
    while (rs->next()) {
        const std::string items = rs->getString(5);
        if (!feature)
            feature = std::make_unique<CFeatureItem>(items);
        else
            feature->AddItems(items);
    }
    if (feature)
        group.SetFeatureItem(feature.release());
}

}  // namespace

bool CPwdDoc::Retrieve(const pwdcipher::PwdKey& key)
{
    m_users.Clear();
    m_groups.Clear();
    CDbhold* pool = getDbHold();
    if (pool == nullptr)
        return false;
    BorrowedConnection conn{pool, pool->getConnection(8000)};
    if (conn.c == nullptr)
        return false;
    try {
        std::unique_ptr<sql::Statement> st(conn.c->createStatement());
        ReadUsers(*st, pool->escapeId("administrator"), m_users, key);

        // The group rows are read in full before the per-group queries reuse the statement.
        std::vector<std::tuple<uint32_t, std::string, uint32_t>> rows;
        {
            std::unique_ptr<sql::ResultSet> rs(st->executeQuery(
                "SELECT auth_group_id,auth_group_nm,admin_role FROM admin_auth_group ORDER BY auth_group_id"));
            while (rs->next())
                rows.emplace_back(rs->getUInt(1), std::string(rs->getString(2)), rs->getUInt(3));
        }
        for (const auto& [id, name, role] : rows) {
            auto group = std::make_unique<CGroupAuthItem>(id, name, role);
            ReadGroupItems(*st, *group);
            if (m_groups.AddGroup(group.get()))
                group.release();
        }
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError("usermng/pwddoc", "Retrieve", 175, e);
    } catch (const std::exception& e) {
        printRuntimeError("usermng/pwddoc", "Retrieve", 175, e);
    }
    return false;
}
