// CUsrContext: one web session: who logged in, with which credential, from where, its token,
// what the user may see and do (CUsrRights, from the core's user context), the events waiting
// for the client, and when the session was last used. The session manager (auth_mng.h) makes,
// keeps and deletes these objects and calls them under its session lock. The session's rights
// and housekeeping are in usr_context.cpp; what its requests answer is in event_requests.cpp
// and sheet_requests.cpp. The equipment requests need only the rights (equip_requests.h).
// Threads: everything under the session lock, except the last access, which has its own
// mutex. CUsrRights is immutable: a rebuild installs a new object, so a request may keep using
// the one it took.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/time_value.h"
#include "corehub/usermng/equip_seg.h"
#include "session_token.h"
#include "web_clock.h"

class CEventItem;

namespace webface {

// Bits of an equipment range's "attrib" in the core's user context.
inline bool PermitRead(unsigned attrib) { return (attrib & 1u) != 0; }
inline bool PermitWrite(unsigned attrib) { return (attrib & 2u) != 0; }
inline bool EventPush(unsigned attrib) { return (attrib & 4u) != 0; }
inline bool PermitCfg(unsigned attrib) { return (attrib & 8u) != 0; }
inline bool ReadOrEvtPush(unsigned attrib) { return PermitRead(attrib) || EventPush(attrib); }

// What a session may see and do. Ranges hold equipment numbers on station 0 (the web view
// knows one station); they are not trimmed to the equipment that exists, so equipment added at
// run time inside a user's range is seen at once.
struct CUsrRights {
    unsigned adminRole = 0;  // bit 0 administrator, bit 1 system events, bit 2 department manager
    std::shared_ptr<const CEquipSegArr> read;   // null: no range of that kind
    std::shared_ptr<const CEquipSegArr> write;
    std::shared_ptr<const CEquipSegArr> cfg;

    bool IsAdmin() const { return (adminRole & 1u) != 0; }
    bool ForSysEvt() const { return (adminRole & 2u) != 0; }
    bool IsDeptManager() const { return (adminRole & 4u) != 0; }
    // An administrator may everything; otherwise the list of the kind must hold the number.
    bool EquipReadable(unsigned no) const { return IsAdmin() || (read != nullptr && read->BeInvolve(0, no)); }
    bool EquipWritable(unsigned no) const { return IsAdmin() || (write != nullptr && write->BeInvolve(0, no)); }
    bool EquipConfigurable(unsigned no) const { return IsAdmin() || (cfg != nullptr && cfg->BeInvolve(0, no)); }
    // An administrator sees every event; an equipment, YC or YX event concerns a session whose
    // read list holds the equipment its identify names; any other event one with bit 1.
    bool Related(const CEventItem& event) const;
};

class CUsrContext {
public:
    static constexpr long long EXPIRED_SECONDS = 240;
    static constexpr const char* kNavigateFile = "navtree.xml";

    CUsrContext(std::string user, std::string credential, std::string hashType, std::string from, unsigned number);
    virtual ~CUsrContext();
    CUsrContext(const CUsrContext&) = delete;
    CUsrContext& operator=(const CUsrContext&) = delete;

    // A new session filled from the core's user context, or null when the core gives none
    // (credential refused). Throws std::runtime_error when no token can be drawn.
    static std::unique_ptr<CUsrContext> GetUsrContext(const std::string& user, const std::string& credential,
                                                      const std::string& hashType, const std::string& from,
                                                      unsigned number);
    // The core's user-context JSON for the credential (callback 18, with a second, larger
    // buffer when 4096 bytes are too few); "" when refused or without the callback.
    static std::string GetUsrContextJSON(const std::string& user, const std::string& credential,
                                         const std::string& hashType);
    // False when the text is not a JSON object. Otherwise admin role and entry page from it,
    // work type and full name when present with their type, and all three right lists replaced
    // by those the ranges give (null for a kind without a range).
    static bool FillWithJSONContext(CUsrContext& session, const std::string& json);
    // Asks the core again with the stored credential and fills the session; false when the core
    // refuses (the session is then to end).
    bool Rebuild();

    const std::string& GetUsr() const { return m_user; }
    const std::string& From() const { return m_from; }
    const CTime& tickLogin() const { return m_login; }
    unsigned GetToken() const { return m_number; }
    const CSessionToken& Token() const { return m_token; }
    bool BeUser(const std::string& name) const { return m_user == name; }
    std::shared_ptr<const CUsrRights> Rights() const { return m_rights; }
    bool IsAdmin() const { return m_rights->IsAdmin(); }
    bool ForSysEvt() const { return m_rights->ForSysEvt(); }
    bool IsDeptManager() const { return m_rights->IsDeptManager(); }
    unsigned GetWorkType() const { return m_workType; }
    const std::string& GetFullName() const { return m_fullName; }
    const std::string& GetEntry() const { return m_entry; }
    // The entry page, "main.xml" when the user has none.
    std::string GetDefaultPage() const { return m_entry.empty() ? std::string("main.xml") : m_entry; }
    static std::string GetNavigateFile() { return kNavigateFile; }
    const std::string& Credential() const { return m_credential; }
    const std::string& HashType() const { return m_hashType; }

    // Last access: set to now by every request handler and the login answer.
    void Touch();
    // Idle for more than EXPIRED_SECONDS whole seconds.
    bool Expired() const;

    // Pending events (pointers into the event cache, not owned).
    bool Related(const CEventItem& event) const { return m_rights->Related(event); }
    // Keeps the pointer when the event concerns the session; whether it did.
    bool AddEvent(CEventItem* event);
    void RmvEvent(CEventItem* event);
    size_t PendingCount() const { return m_pending.size(); }

    // The default page and the navigation sheet always; any other sheet when the core lets the
    // user read it under its ".tvr" name (callback 19).
    bool IsSheetAudited(const std::string& path) const;

    // ---- requests --------------------------------------------------------------------------
    // {"rtusercontext":{...}} (refreshes the last access).
    void AckLogin(std::string& answer);
    // The pending events, then the list is cleared (event_requests.cpp).
    void AckEventReq(std::string& answer);
    // The newest events of the cache the session may see (at most 1000 ordinary ones and one
    // meta event, oldest first); the pending list is cleared.
    void AckEvent(const std::vector<CEventItem*>& cache, std::string& answer);
    // Writes the event answer of a list; nothing when no event was written.
    static void AckEventReq(const std::vector<CEventItem*>& list, std::string& answer);
    // Sheets and the password (sheet_requests.cpp).
    void AckSheetReq(const std::string& request, std::string& answer);
    // {"success":bool}; on success the stored credential becomes the new password in the
    // session's form.
    bool AckModiPwd(const std::string& newPassword, std::string& answer);

private:
    void SetRights(std::shared_ptr<const CUsrRights> rights) { m_rights = std::move(rights); }

    const std::string m_user;
    std::string m_credential;
    const std::string m_hashType;
    const std::string m_from;
    const CTime m_login;
    unsigned m_workType = 0;
    std::string m_fullName;
    std::string m_entry;
    std::shared_ptr<const CUsrRights> m_rights;
    std::vector<CEventItem*> m_pending;
    mutable std::mutex m_accessLock;
    CWebClock::time_point m_lastAccess;
    const unsigned m_number;
    const CSessionToken m_token;
};

// The resolution class of a screen width ("sdp" ... "xxxhdp"), "" outside 300-2559.
std::string GetResolutionClass(int width);

}  // namespace webface
