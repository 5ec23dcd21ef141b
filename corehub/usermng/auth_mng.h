// CAuthMng: the authentication and rights manager. It owns the account and rights store
// (pwd_doc.h), rebuilds it on request, puts a default super group and a default operator
// account into a store read from an account table that has none, and answers, per user name,
// the login check, sheet and equipment rights, the admin role and the user-context JSON.
// It takes no lock: its one instance is the base of the facade CVisitMng (visit_mng.h), which
// serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corehub/usermng/pwd_cipher.h"
#include "corehub/usermng/pwd_doc.h"

// What the manager takes from the settings file.
struct AccountSettings {
    std::string sceneRoot;         // [PATH] SCENE, upper case
    pwdcipher::PwdKey key;         // [ACCOUNT] CIPHER_KEY (8 characters), else the built-in key
    std::string defaultPassword;   // [ACCOUNT] DEFAULT_PASSWORD: the default account's password
    // Reads the three from the module's settings; a cipher key of another length is reported
    // (without its value) and the built-in key used.
    static AccountSettings FromConfig();
};

// The text of the default super group's name (catalogue message 163).
std::string GetDefaultAdminGroupName();

class CAuthMng {
public:
    // Login name and account number of the default operator account.
    static constexpr const char* kDefaultUser = "op";
    static constexpr const char* kDefaultUserId = "00001";

    // Settings from the settings file, then the store from the database.
    CAuthMng();
    explicit CAuthMng(const AccountSettings& settings);
    virtual ~CAuthMng();
    CAuthMng(const CAuthMng&) = delete;
    CAuthMng& operator=(const CAuthMng&) = delete;

    // Reads a new store. When the reading completed it replaces the old store (adding the
    // default group and account where needed) and the result is 1; when it failed (no
    // database, an SQL error) the old store stays as it was and the result is 0. The first
    // time in the process that the default account comes in without a password, the console
    // and the log say so: a full reload makes a new manager, and it says nothing again.
    int LoadPassWordDoc();

    int GetUserList(std::vector<std::string>& out) const;
    int GetEntryList(std::vector<std::string>& out) const;

    // Every operation taking a user name answers 0, false, "" or null for an empty name or
    // one that names no account exactly (case-sensitive).
    // hashType "": plain password; "md5"/"MD5", "sm3"/"SM3": the hex digest of the password in
    // lower / upper case; any other word: plain. An empty credential, an account without a
    // password (the default account while [ACCOUNT] DEFAULT_PASSWORD is unset) and one whose
    // stored password did not decode refuse every credential.
    int BeLegalUser(const std::string& user, const std::string& credential, const std::string& hashType) const;
    int BeUser(const std::string& user) const;
    // The sheet right; 0 also for an empty path.
    int ResPermitRead(const std::string& user, const std::string& path) const;
    int EquipPermitRead(const std::string& user, uint32_t station, uint32_t equip) const;
    int EquipPermitWrite(const std::string& user, uint32_t station, uint32_t equip) const;
    std::string DefaultPage(const std::string& user) const;
    std::string NavigateFile(const std::string& user) const;
    int BeAdmin(const std::string& user) const;
    int ForSysEvt(const std::string& user) const;
    int AdminRole(const std::string& user) const;
    // A new array of the group's read and event-push segments (the caller owns it), or null.
    CEquipSegArr* GetEquipSegArr_Read(const std::string& user) const;

    // The user-context JSON: "adminrole", "entry", "worktype", "fullname" and, when the group
    // has non-empty segments, "equipsegs". length holds the buffer's capacity: a text of n
    // bytes with n < length is copied with a NUL and n + 1 returned; otherwise length becomes
    // n + 1 and 0 is returned. Empty user: length 0, result 0. Unknown user: 0, length kept.
    int GetUserContextJSON(const std::string& user, unsigned char* buffer, unsigned int& length) const;
    // The JSON text itself; "" for an empty or unknown user.
    std::string UserContextText(const std::string& user) const;

    const CPwdDoc* GetPassWordDoc() const { return m_doc.get(); }
    const AccountSettings& Settings() const { return m_settings; }

    // For tests that play several processes in one: the next manager that meets the default
    // account without a password says so again.
    static void ForgetNoPasswordTold();

protected:
    const CUserItem* FindUser(const std::string& user) const;

private:
    // true when the default account was added.
    bool AddDefaults(CPwdDoc& doc) const;
    void TellNoDefaultPassword();

    AccountSettings m_settings;
    std::unique_ptr<CPwdDoc> m_doc;  // never null after construction
};
