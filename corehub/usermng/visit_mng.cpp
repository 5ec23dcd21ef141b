// CVisitMng: the locked operations, the password write (values bound to a prepared
// statement) and the count of partially entitled accounts.
#include "corehub/usermng/visit_mng.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <algorithm>
#include <memory>

#include "common/dbhold_client.h"
#include "common/module_frame.h"

std::atomic<int64_t> CVisitMng::m_lMemFinger{0};

int CVisitMng::LoadPassWordDoc()
{
    const int result = Locked([this] { return CAuthMng::LoadPassWordDoc(); });
    // After the lock: a reader may see the new store a moment before the new counter, never
    // the counter before the store.
    if (result)
        m_lMemFinger.fetch_add(1);
    return result;
}

void CVisitMng::GetUserList(std::vector<std::string>& out)
{
    Locked([&] { return CAuthMng::GetUserList(out); });
}

void CVisitMng::GetEntryList(std::vector<std::string>& out)
{
    Locked([&] { return CAuthMng::GetEntryList(out); });
}

unsigned int CVisitMng::GetEntryCount()
{
    std::vector<std::string> entries;
    GetEntryList(entries);
    return static_cast<unsigned int>(entries.size());
}

int CVisitMng::BeLegalUser(const std::string& user, const std::string& credential, const std::string& hashType)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::BeLegalUser(user, credential, hashType); });
}

int CVisitMng::BeUser(const std::string& user)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::BeUser(user); });
}

int CVisitMng::GetUserContextJSON(const std::string& user, const std::string& credential,
                                  const std::string& hashType, unsigned char* buffer, unsigned int& length)
{
    if (user.empty())
        return 0;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!CAuthMng::BeLegalUser(user, credential, hashType)) {
        length = 0;
        return 0;
    }
    return CAuthMng::GetUserContextJSON(user, buffer, length);
}

int CVisitMng::PermitRead(const std::string& user, const std::string& path)
{
    return user.empty() || path.empty() ? 0 : Locked([&] { return CAuthMng::ResPermitRead(user, path); });
}

int CVisitMng::PermitRead(const std::string& user, uint32_t station, uint32_t equip)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::EquipPermitRead(user, station, equip); });
}

int CVisitMng::PermitWrite(const std::string& user, uint32_t station, uint32_t equip)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::EquipPermitWrite(user, station, equip); });
}

int CVisitMng::BeAdmin(const std::string& user)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::BeAdmin(user); });
}

int CVisitMng::ForSysEvt(const std::string& user)
{
    return user.empty() ? 0 : Locked([&] { return CAuthMng::ForSysEvt(user); });
}

int CVisitMng::AdminRole(const std::string& user)
{
    return Locked([&] { return CAuthMng::AdminRole(user); });
}

CEquipSegArr* CVisitMng::GetEquipSegArr_Read(const std::string& user)
{
    return user.empty() ? nullptr : Locked([&] { return CAuthMng::GetEquipSegArr_Read(user); });
}

unsigned int CVisitMng::GetSubStaCount(uint32_t station, uint32_t bgn, uint32_t end)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::vector<std::string> users;
    CAuthMng::GetUserList(users);
    std::vector<CEquipSegArr*> partial;
    for (const std::string& user : users) {
        std::unique_ptr<CEquipSegArr> arr(CAuthMng::GetEquipSegArr_Read(user));
        if (!arr)
            continue;  // no group, or no read or event-push item
        arr->TrimEx(station, bgn, end);
        const CEquipSeg* only = arr->GetCount() == 1 ? arr->GetAt(0) : nullptr;
        if (only && only->GetEquipNoBgn() == bgn && only->GetEquipNoEnd() == end)
            continue;  // sees the whole range
        // An array that became empty is counted: the account sees nothing of the range.
        if (!ExistEquipSegArr(partial, arr.get()))
            partial.push_back(arr.release());
    }
    const auto count = static_cast<unsigned int>(partial.size());
    for (CEquipSegArr* a : partial)
        delete a;
    return count;
}

int CVisitMng::UpdatePwd(const std::string& user, const std::string& credential,
                         const std::string& hashType, const std::string& newPassword)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!CAuthMng::BeLegalUser(user, credential, hashType))
        return 0;
    // The stored form holds 23 bytes: a longer password would be cut and the account locked
    // out at its next login, so it is refused.
    if (newPassword.size() > pwdcipher::kMaxPwdLength)
        return 0;
    // An empty password never logs in: storing one would lock the account out for good.
    if (newPassword.empty())
        return 0;
    char stored[64] = {};
    pwdcipher::EncryptPwd(newPassword.c_str(), stored, sizeof stored, Settings().key);
    return UpdatePwd(user, stored);
}

int CVisitMng::UpdatePwd(const std::string& user, const std::string& storedPassword)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CDbhold* pool = getDbHold();
    if (pool == nullptr)
        return 0;
    sql::Connection* c = pool->getConnection(8000);
    if (c == nullptr)
        return 0;
    int result = 0;
    try {
        const std::string table = pool->escapeId("administrator");
        std::unique_ptr<sql::PreparedStatement> st(
            c->prepareStatement("UPDATE " + table + " SET pwd=? WHERE " + table + "=?"));
        st->setString(1, storedPassword);
        st->setString(2, user);
        // The server counts only rows it changed: a row that already held this password is
        // told apart from a name with no row (the default account lives only in memory, and
        // its password comes from the configuration), which must not be reported as changed.
        if (st->executeUpdate() > 0) {
            result = 1;
        } else {
            std::unique_ptr<sql::PreparedStatement> q(
                c->prepareStatement("SELECT COUNT(*) FROM " + table + " WHERE " + table + "=?"));
            q->setString(1, user);
            std::unique_ptr<sql::ResultSet> rs(q->executeQuery());
            result = rs->next() && rs->getInt64(1) > 0 ? 1 : 0;
        }
    } catch (const sql::SQLException& e) {
        printSqlError("visitmng", "UpdatePwd", 309, e);
    } catch (const std::exception& e) {
        printRuntimeError("visitmng", "UpdatePwd", 309, e);
    }
    pool->releaseConnection(c);
    return result;
}

int ExistEquipSegArr(const std::vector<CEquipSegArr*>& list, const CEquipSegArr* arr)
{
    return std::find(list.begin(), list.end(), arr) != list.end() ? 1 : 0;
}
