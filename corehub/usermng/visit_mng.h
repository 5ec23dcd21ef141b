// CVisitMng: the thread-safe facade over the account and rights manager (auth_mng.h) through
// which every rights question reaches the core: the command entry (write rights, the account
// reload of "BACKGROUNDLOADUAC"), the processor host (point rights) and the six entry points
// that external processors call (access_entry.h). One instance, reached through GetVisitMng
// (core_globals.h). One recursive mutex serialises every operation; an empty user name is
// answered before it is taken. The reload counter is process-wide and only grows.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "corehub/usermng/auth_mng.h"

class CVisitMng : public CAuthMng {
public:
    CVisitMng() = default;
    explicit CVisitMng(const AccountSettings& settings) : CAuthMng(settings) {}
    ~CVisitMng() override = default;

    // Re-reads accounts and rights; when the reading completed, raises the reload counter
    // after the lock is released. 1 when the store was replaced, 0 when the old one stays.
    int LoadPassWordDoc();

    void GetUserList(std::vector<std::string>& out);
    void GetEntryList(std::vector<std::string>& out);
    unsigned int GetEntryCount();

    int BeLegalUser(const std::string& user, const std::string& credential, const std::string& hashType);
    int BeUser(const std::string& user);
    // length holds the capacity of buffer. Empty user: 0, length untouched. Refused
    // credential: 0, length 0. Otherwise the protocol of CAuthMng::GetUserContextJSON.
    int GetUserContextJSON(const std::string& user, const std::string& credential,
                           const std::string& hashType, unsigned char* buffer, unsigned int& length);
    int PermitRead(const std::string& user, const std::string& path);
    int PermitRead(const std::string& user, uint32_t station, uint32_t equip);
    int PermitWrite(const std::string& user, uint32_t station, uint32_t equip);
    int BeAdmin(const std::string& user);
    int ForSysEvt(const std::string& user);
    int AdminRole(const std::string& user);
    CEquipSegArr* GetEquipSegArr_Read(const std::string& user);
    // The number of accounts whose read segments, clipped to bgn..end on station, do not cover
    // the whole range (accounts without read segments are not counted).
    unsigned int GetSubStaCount(uint32_t station, uint32_t bgn, uint32_t end);

    // Password change: when the credential is accepted and the new password is not empty and
    // fits the stored form (at most 23 bytes), writes its stored form to the account table. 1 written, else 0.
    // The store in memory is not changed: the caller asks for a reload.
    int UpdatePwd(const std::string& user, const std::string& credential, const std::string& hashType,
                  const std::string& newPassword);
    // Writes a stored form into the account's pwd column (values bound). 1 when a row of that
    // name holds it now; 0 when the table has no such row (the default account), without a
    // database or on an SQL error.
    int UpdatePwd(const std::string& user, const std::string& storedPassword);

    static long GetFinger() { return m_lMemFinger.load(); }

private:
    // Runs f under the facade's lock.
    template <class F>
    auto Locked(F f)
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return f();
    }

    static std::atomic<int64_t> m_lMemFinger;
    std::recursive_mutex m_lock;
};

// 1 when the list holds that very array object (pointer identity), else 0.
int ExistEquipSegArr(const std::vector<CEquipSegArr*>& list, const CEquipSegArr* arr);
