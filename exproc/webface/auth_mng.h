// CAuthMng: the web plug-in's login sessions on top of the core's user database. It checks a
// login with the core, throttles repeated failures per user (and reports message 116 at the
// eighth failure in a row), caps the sessions of one user ("user_access_max" of setting.json,
// 4-256, default 8) and of all (1024), hands out session numbers and tokens, ends sessions idle
// for more than 240 s, rebuilds every session's rights when the core's account fingerprint
// changes (a session the core refuses then ends), feeds the sessions new events, and is the
// one entry through which every authenticated request reaches its session. A request names
// its session by the token it was given; the session must also belong to the "usr" user.
// The sessions themselves are CUsrContext objects (usr_context.h).
// Threads: every operation takes the recursive session lock for its whole run, except the
// equipment requests: they take it only to check the session, refresh it and take its rights
// object, and build their answers outside it, so the hot requests of several sessions run at
// the same time. Lock order: event-cache lock, then the session lock, then the equipment
// table's shared lock, then a session's last-access mutex.
// Time is web_clock.h's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session_hooks.h"
#include "usr_context.h"
#include "web_clock.h"

namespace webface {

class CRealTimeMng;

// A request of a session that another part of the plug-in answers (the history requests).
using SessionOp = std::function<void(CUsrContext& session, const std::string& request, std::string& answer)>;

class CAuthMng : public CSessionHooks {
public:
    static constexpr size_t kMaxSessions = 1024;
    static constexpr unsigned kNumberLimit = 0x7FFFFFFF;
    static constexpr long long kFailureMemorySeconds = 28800;

    // owner: the manager whose equipment table the requests read.
    explicit CAuthMng(const CRealTimeMng& owner);
    ~CAuthMng() override;
    CAuthMng(const CAuthMng&) = delete;
    CAuthMng& operator=(const CAuthMng&) = delete;

    // hashType "" (plain), "md5"/"MD5", "sm3"/"SM3"; from: the client's address. True with the
    // login answer written; false for an unknown user, a refused or throttled credential, a
    // full cap, or a core that gives no user context.
    bool Login(const std::string& user, const std::string& password, const std::string& from,
               const std::string& hashType, std::string& answer);
    // Ends the session of that number when it belongs to user; answer {"success":bool}.
    bool Logout(const std::string& user, unsigned number, std::string& answer);
    // [{"user","from","login"}] of every session.
    std::string getUserList();
    bool isAdmin(const std::string& user, unsigned number);
    bool isUser(const std::string& user, unsigned number);
    // The session that issued a presented token. Throws std::runtime_error for text outside
    // both Base64 alphabets (the route answers 500 then).
    enum class TokenLookup { Malformed, Unknown, Found };  // Malformed: not 16 bytes
    TokenLookup FindToken(const std::string& token, unsigned& number);
    // The rights of the session (refreshing its last access); false when there is no session of
    // that number and user.
    bool SessionRights(const std::string& user, unsigned number, std::shared_ptr<const CUsrRights>& rights);

    // The request family: true when the session exists and belongs to user (the answer then
    // holds what the session wrote, possibly nothing); false with the answer untouched.
    bool AckEventReq(const std::string& user, unsigned number, std::string& answer);
    bool AckEvent(const std::string& user, unsigned number, const std::vector<CEventItem*>& cache,
                  std::string& answer);
    bool AckEquipValue(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckEquipInfo(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckEquipReq(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckSheetReq(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    bool AckModiPwd(const std::string& user, unsigned number, const std::string& request, std::string& answer);
    // Any other request of a session (op after the session check; the last access refreshed).
    bool AckSession(const std::string& user, unsigned number, const SessionOp& op, const std::string& request,
                    std::string& answer);

    // CSessionHooks.
    void AddEvent(CEventItem* event) override;
    void RmvEvent(CEventItem* event) override;
    void AuthVerVerify() override;
    void ClearExpired() override;

    // The core's account fingerprint (callback 21), 0 without it.
    static long long GetFingerNow();
    // The per-user cap: 8 until the first accepted login of the module reads setting.json.
    static unsigned UserAccessMax();
    // Forgets that the settings file was read (tests; a reloaded module starts afresh).
    static void ResetUserAccessMax();
    size_t SessionCount();

private:
    struct Failure {
        CWebClock::time_point when;
        std::string digest;  // of the presented password; the text itself is not kept
    };

    // fn(session) under the session lock, when the session exists and belongs to user.
    template <class Fn>
    bool WithSession(const std::string& user, unsigned number, Fn fn);
    // fn(rights) after the session check, outside the session lock.
    template <class Fn>
    bool WithRights(const std::string& user, unsigned number, Fn fn);
    CUsrContext* _getUsrContext(unsigned number);
    bool _addUsrContext(std::unique_ptr<CUsrContext> session);
    bool _getNextToken(unsigned& number);
    void _incUserAccess(const std::string& user);
    void _decUserAccess(const std::string& user);
    unsigned _getUserAccess(const std::string& user);
    bool _isLoginEnable(const std::string& user);
    void _loginFailed(const std::string& user, const std::string& password, const std::string& from);
    void _loginSuccess(const std::string& user);
    void _clearFailLogin();
    void _clearExpiredUser();
    void _rebuild();
    // Removes the session at index, counts it down and deletes it.
    void _endSession(size_t index);

    const CRealTimeMng& m_owner;
    std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<CUsrContext>> m_sessions;  // ascending session number
    std::map<std::string, unsigned> m_userAccess;
    const unsigned m_thresholds[3] = {3, 5, 8};
    std::map<std::string, std::deque<Failure>> m_failures;
    unsigned m_nextNumber = 0;
    std::atomic<long long> m_finger{0};  // written under the lock, read by AuthVerVerify without it
};

}  // namespace webface
