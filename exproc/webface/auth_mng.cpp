// The session manager of the web plug-in (see auth_mng.h): login with throttle and caps,
// session numbers and tokens, expiry, rights rebuild, the event fan-out and the request family.
#include "auth_mng.h"

#include <json/value.h>

#include <fstream>
#include <iterator>

#include "common/digest.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "equip_requests.h"
#include "real_time_mng.h"
#include "webface_app.h"

namespace webface {

namespace {

// Bounds and default of the per-user session cap; ReadUserAccessMax clamps the setting into
// 4..256.
constexpr unsigned kDefaultUserAccess = 8;
constexpr unsigned kMinUserAccess = 4;
constexpr unsigned kMaxUserAccess = 256;

// Once per module, under the session lock of whichever manager logs in first.
std::atomic<unsigned> gMaxUserAccess{kDefaultUserAccess};
// Set through exchange by the first accepted login, so the settings file is read at most once
// until ResetUserAccessMax clears it.
std::atomic<bool> gUserAccessRead{false};

// "user_access_max" of the settings file, clamped to 4..256; nothing for a missing file, text
// that is not a JSON object or a value that is not unsigned.
void ReadUserAccessMax()
{
    // Without the application object or a settings path the cap stays as it is.
    CWebFaceApp* app = webApp();
    const std::string path = app != nullptr ? app->getSettingFile() : std::string();
    if (path.empty())
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value root;
    if (!ParseJsonText(text, root) || !root.isObject() || !root["user_access_max"].isUInt())
        return;
    const unsigned v = root["user_access_max"].asUInt();
    // For example 2 becomes 4, 1000 becomes 256 and 16 stays 16.
    gMaxUserAccess = v < kMinUserAccess ? kMinUserAccess : (v > kMaxUserAccess ? kMaxUserAccess : v);
}

// Seconds from t to the web clock's steady now, the unit every throttle and failure-age test here
// uses.
long long WholeSecondsSince(CWebClock::time_point t)
{
    return ElapsedSeconds(t, CWebClock::Get().SteadyNow());
}

}  // namespace

CAuthMng::CAuthMng(const CRealTimeMng& owner) : m_owner(owner) {}

// Sessions and records are destroyed while the lock is held, before the mutex itself goes with the
// object.
CAuthMng::~CAuthMng()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_sessions.clear();
    m_userAccess.clear();
    m_failures.clear();
}

// Gives 0 without the callback; the first session then stores 0, and AuthVerVerify never sees a
// change.
long long CAuthMng::GetFingerNow()
{
    return exproc::fpGetAuthFinger != nullptr ? exproc::fpGetAuthFinger() : 0;
}

unsigned CAuthMng::UserAccessMax()
{
    return gMaxUserAccess.load();
}

void CAuthMng::ResetUserAccessMax()
{
    gMaxUserAccess = kDefaultUserAccess;
    gUserAccessRead = false;
}

size_t CAuthMng::SessionCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sessions.size();
}

// The session is found by number first, and the user name must then match too, so a number alone
// never reaches another user's session.
template <class Fn>
bool CAuthMng::WithSession(const std::string& user, unsigned number, Fn fn)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CUsrContext* s = _getUsrContext(number);
    if (s == nullptr || !s->BeUser(user))
        return false;
    fn(*s);
    return true;
}

// ---- login and logout ---------------------------------------------------------------------------

bool CAuthMng::Login(const std::string& user, const std::string& password, const std::string& from,
                     const std::string& hashType, std::string& answer)
{
    // The core reads the name and the credential as C strings: with a NUL byte inside, it would
    // check a shorter name than the session, the throttle and the per-user cap count. Refused
    // like an unknown user.
    if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        return false;
    // Checked before the lock: a name the core does not know returns false without a failure
    // record or throttle entry.
    if (exproc::fpBeUser != nullptr && exproc::fpBeUser(user.c_str()) == 0)
        return false;  // unknown: nothing recorded
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An empty hashType reaches the core as a null pointer.
    const char* form = hashType.empty() ? nullptr : hashType.c_str();
    // The throttle is tested first; since && stops at the first false, a throttled attempt never
    // reaches the core's credential check.
    const bool accepted = _isLoginEnable(user) && exproc::fpBeLegalUser != nullptr &&
                          exproc::fpBeLegalUser(user.c_str(), password.c_str(), form) != 0;
    if (!accepted) {
        _loginFailed(user, password, from);  // a throttled attempt counts like any other
        return false;
    }
    // Failures are forgotten once the credential is accepted, even when the cap below then refuses
    // the session.
    _loginSuccess(user);
    // exchange lets only the first accepted login of the module read the settings file.
    if (!gUserAccessRead.exchange(true))
        ReadUserAccessMax();
    // With the cap 8, a user holding 8 sessions is refused a ninth.
    if (_getUserAccess(user) >= UserAccessMax())
        return false;
    unsigned number = 0;
    // Fails once 1024 sessions exist.
    if (!_getNextToken(number))
        return false;
    std::unique_ptr<CUsrContext> session = CUsrContext::GetUsrContext(user, password, hashType, from, number);
    if (session == nullptr)
        return false;
    // The pointer is taken before the move so the answer can be written by the stored session.
    CUsrContext* added = session.get();
    if (!_addUsrContext(std::move(session)))
        return false;
    added->AckLogin(answer);
    return true;
}

bool CAuthMng::Logout(const std::string& user, unsigned number, std::string& answer)
{
    bool ended = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // A linear scan matching number and user; the answer is built after the lock is released.
        for (size_t i = 0; i < m_sessions.size(); ++i) {
            if (m_sessions[i]->GetToken() == number && m_sessions[i]->BeUser(user)) {
                _endSession(i);
                ended = true;
                break;
            }
        }
    }
    Json::Value out(Json::objectValue);
    out["success"] = ended;
    answer = WriteCompactJson(out);
    return ended;
}

std::string CAuthMng::getUserList()
{
    Json::Value list(Json::arrayValue);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& s : m_sessions) {
            Json::Value item(Json::objectValue);
            item["user"] = s->GetUsr();
            item["from"] = s->From();
            // Login time of each session as date and time text.
            item["login"] = s->tickLogin().Format("%Y-%m-%d %H:%M:%S");
            list.append(std::move(item));
        }
    }
    return WriteCompactJson(list);
}

// With thresholds 3, 5 and 8 and t the whole seconds since the newest failure: 8 or more failures
// block for 15 s, 5 or more for 7 s, 3 or more for 3 s, and any failure for 1 s. For example 5
// failures with the newest 6 s ago are refused; at 8 s they pass.
bool CAuthMng::_isLoginEnable(const std::string& user)
{
    auto it = m_failures.find(user);
    if (it == m_failures.end() || it->second.empty())
        return true;
    const size_t n = it->second.size();
    const long long t = WholeSecondsSince(it->second.back().when);
    if (n >= m_thresholds[2] && t <= 15)
        return false;
    if (n >= m_thresholds[1] && t <= 7)
        return false;
    if (n >= m_thresholds[0] && t <= 3)
        return false;
    return t > 1;
}

void CAuthMng::_loginFailed(const std::string& user, const std::string& password, const std::string& from)
{
    // Only a digest of the wrong password is stored, enough to tell a repeat from a new guess.
    const Failure failure{CWebClock::Get().SteadyNow(), Sm3Hex(password)};
    auto it = m_failures.find(user);
    // A record starts only when the core's callback confirms the user; without that callback no
    // record is started.
    if (it == m_failures.end()) {
        if (exproc::fpBeUser != nullptr && exproc::fpBeUser(user.c_str()) != 0)
            m_failures[user].push_back(failure);
        return;
    }
    std::deque<Failure>& record = it->second;
    if (!record.empty() && record.back().digest == failure.digest)
        return;  // the same wrong password again neither counts nor moves the time
    const size_t most = m_thresholds[2];
    // With 7 failures on record and a known client address, the eighth failure reports
    // kMsgLoginFlood before it is stored; the record stays at 8 afterwards, so this fires once per
    // record.
    if (record.size() == most - 1 && !from.empty()) {
        if (CWebFaceApp* app = webApp())
            ReportEvent(app->Format(kMsgLoginFlood, user.c_str(), from.c_str()), false);
    }
    // The record is capped at 8: the oldest entry goes, so the count stays at the top threshold
    // while the newest time moves on.
    if (record.size() >= most)
        record.pop_front();
    record.push_back(failure);
}

void CAuthMng::_loginSuccess(const std::string& user)
{
    m_failures.erase(user);
}

// ---- sessions -----------------------------------------------------------------------------------

CUsrContext* CAuthMng::_getUsrContext(unsigned number)
{
    // The binary search relies on m_sessions staying ascending by session number, which
    // _addUsrContext keeps.
    auto it = std::lower_bound(m_sessions.begin(), m_sessions.end(), number,
                               [](const std::unique_ptr<CUsrContext>& s, unsigned n) { return s->GetToken() < n; });
    return it != m_sessions.end() && (*it)->GetToken() == number ? it->get() : nullptr;
}

bool CAuthMng::_getNextToken(unsigned& number)
{
    // The session cap is checked first, so the search below always finds a free number.
    if (m_sessions.size() >= kMaxSessions)
        return false;
    // With m_nextNumber 5 and sessions 5 and 6 in use, the session gets 7 and the next search
    // starts at 8; numbers wrap to 0 before reaching 0x7FFFFFFF.
    unsigned r = m_nextNumber;
    while (_getUsrContext(r) != nullptr)
        r = (r + 1) % kNumberLimit;
    number = r;
    m_nextNumber = (r + 1) % kNumberLimit;
    return true;
}

bool CAuthMng::_addUsrContext(std::unique_ptr<CUsrContext> session)
{
    if (session == nullptr)
        return false;
    if (m_sessions.empty()) {
        // A first session must not look like a change of the accounts.
        m_finger = GetFingerNow();
    } else if (_getUsrContext(session->GetToken()) != nullptr) {
        // A number already in use is refused, and the session is then destroyed with its
        // unique_ptr.
        return false;
    }
    // Copied before the move empties session.
    const std::string user = session->GetUsr();
    // upper_bound keeps the vector ascending by number.
    auto at = std::upper_bound(m_sessions.begin(), m_sessions.end(), session->GetToken(),
                               [](unsigned n, const std::unique_ptr<CUsrContext>& s) { return n < s->GetToken(); });
    m_sessions.insert(at, std::move(session));
    _incUserAccess(user);
    return true;
}

void CAuthMng::_incUserAccess(const std::string& user)
{
    ++m_userAccess[user];
}

void CAuthMng::_decUserAccess(const std::string& user)
{
    auto it = m_userAccess.find(user);
    if (it == m_userAccess.end())
        return;
    // Entries are erased at zero, so the map holds only users with open sessions.
    if (--it->second == 0)
        m_userAccess.erase(it);
}

unsigned CAuthMng::_getUserAccess(const std::string& user)
{
    auto it = m_userAccess.find(user);
    return it != m_userAccess.end() ? it->second : 0;
}

void CAuthMng::_endSession(size_t index)
{
    // Counted down before the erase, because the erase destroys the session whose name is read
    // here.
    _decUserAccess(m_sessions[index]->GetUsr());
    m_sessions.erase(m_sessions.begin() + static_cast<long>(index));
}

CAuthMng::TokenLookup CAuthMng::FindToken(const std::string& token, unsigned& number)
{
    // Decoding runs outside the lock; a token that does not decode to the expected bytes is
    // Malformed, and a well-formed one matching no session is Unknown.
    CSessionToken::Bytes bytes;
    if (!CSessionToken::Decode(token, bytes))
        return TokenLookup::Malformed;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A linear scan comparing token bytes, since m_sessions is ordered by number, not by token.
    for (const auto& s : m_sessions) {
        if (s->Token().MatchesBytes(bytes)) {
            number = s->GetToken();
            return TokenLookup::Found;
        }
    }
    return TokenLookup::Unknown;
}

template <class Fn>
bool CAuthMng::WithRights(const std::string& user, unsigned number, Fn fn)
{
    // The shared_ptr copy keeps the rights object alive for fn even if the session ends meanwhile.
    std::shared_ptr<const CUsrRights> rights;
    if (!SessionRights(user, number, rights))
        return false;
    fn(*rights);  // outside the session lock
    return true;
}

bool CAuthMng::SessionRights(const std::string& user, unsigned number, std::shared_ptr<const CUsrRights>& rights)
{
    return WithSession(user, number, [&](CUsrContext& s) {
        // Touch refreshes the last access, so equipment requests keep a session from expiring.
        s.Touch();
        rights = s.Rights();
    });
}

bool CAuthMng::isAdmin(const std::string& user, unsigned number)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CUsrContext* s = _getUsrContext(number);
    return s != nullptr && s->BeUser(user) && s->IsAdmin();
}

bool CAuthMng::isUser(const std::string& user, unsigned number)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const CUsrContext* s = _getUsrContext(number);
    return s != nullptr && s->BeUser(user);
}

// ---- housekeeping -------------------------------------------------------------------------------

void CAuthMng::AuthVerVerify()
{
    // The fingerprint is compared before the lock, so an unchanged fingerprint costs no locking;
    // m_finger is atomic for this unlocked read.
    const long long now = GetFingerNow();
    if (now == m_finger)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    _rebuild();
    // Stored after the rebuild, so the next call compares against the fingerprint the sessions
    // were rebuilt for.
    m_finger = now;
}

void CAuthMng::_rebuild()
{
    // A session whose stored credential the core no longer accepts (password changed, account
    // removed or expired) ends here rather than keep its old rights.
    for (size_t i = m_sessions.size(); i-- > 0;) {
        // Walking from the back lets _endSession erase index i without shifting entries still to
        // be visited.
        if (!m_sessions[i]->Rebuild())
            _endSession(i);
    }
}

void CAuthMng::ClearExpired()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Idle sessions end first, then stale failure records go.
    _clearExpiredUser();
    _clearFailLogin();
}

void CAuthMng::_clearExpiredUser()
{
    for (size_t i = m_sessions.size(); i-- > 0;) {
        if (m_sessions[i]->Expired())
            _endSession(i);
    }
}

void CAuthMng::_clearFailLogin()
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // A record whose newest failure is more than 28800 s (8 hours) old is forgotten, and its
        // throttle with it.
        if (it->second.empty() || WholeSecondsSince(it->second.back().when) > kFailureMemorySeconds)
            it = m_failures.erase(it);
        else
            ++it;
    }
}

void CAuthMng::AddEvent(CEventItem* event)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Every session gets the event; RmvEvent below withdraws it from every session the same way.
    for (auto& s : m_sessions)
        s->AddEvent(event);
}

void CAuthMng::RmvEvent(CEventItem* event)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& s : m_sessions)
        s->RmvEvent(event);
}

// ---- the request family -------------------------------------------------------------------------

bool CAuthMng::AckEventReq(const std::string& user, unsigned number, std::string& answer)
{
    return WithSession(user, number, [&](CUsrContext& s) { s.AckEventReq(answer); });
}

bool CAuthMng::AckEvent(const std::string& user, unsigned number, const std::vector<CEventItem*>& cache,
                        std::string& answer)
{
    return WithSession(user, number, [&](CUsrContext& s) { s.AckEvent(cache, answer); });
}

bool CAuthMng::AckEquipValue(const std::string& user, unsigned number, const std::string& request,
                             std::string& answer)
{
    return WithRights(user, number, [&](const CUsrRights& r) { AnswerEquipValue(m_owner, r, request, answer); });
}

bool CAuthMng::AckEquipInfo(const std::string& user, unsigned number, const std::string& request,
                            std::string& answer)
{
    return WithRights(user, number, [&](const CUsrRights& r) { AnswerEquipInfo(m_owner, r, request, answer); });
}

bool CAuthMng::AckEquipReq(const std::string& user, unsigned number, const std::string& request,
                           std::string& answer)
{
    return WithRights(user, number, [&](const CUsrRights& r) { AnswerEquipReq(m_owner, r, request, answer); });
}

bool CAuthMng::AckSheetReq(const std::string& user, unsigned number, const std::string& request,
                           std::string& answer)
{
    return WithSession(user, number, [&](CUsrContext& s) { s.AckSheetReq(request, answer); });
}

bool CAuthMng::AckModiPwd(const std::string& user, unsigned number, const std::string& request,
                          std::string& answer)
{
    return WithSession(user, number, [&](CUsrContext& s) { s.AckModiPwd(request, answer); });
}

bool CAuthMng::AckSession(const std::string& user, unsigned number, const SessionOp& op, const std::string& request,
                          std::string& answer)
{
    return WithSession(user, number, [&](CUsrContext& s) {
        // The last access is refreshed even when op is empty, so an empty op only refreshes the
        // session.
        s.Touch();
        if (op)
            op(s, request, answer);
    });
}

}  // namespace webface
