// CUsrContext's rights and housekeeping (see usr_context.h): fetching and reading the core's
// user context, the rebuild, the rights and event relevance, the pending events, the sheet
// right and the login answer.
#include "usr_context.h"

#include <json/value.h>

#include <algorithm>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/string_util.h"

namespace webface {

namespace {

// The first attempt's buffer size; GetUsrContextJSON also compares the size the core returns
// against it.
constexpr unsigned kContextBuffer = 4096;

// The ranges of the context whose attrib has a bit of the kind; null without any.
std::shared_ptr<const CEquipSegArr> Ranges(const Json::Value& segs, bool (*kind)(unsigned))
{
    std::shared_ptr<CEquipSegArr> list;
    for (const Json::Value& element : segs) {
        if (!element.isObject())
            continue;
        const Json::Value& seg = element["seg"];
        if (!seg.isObject() || !seg["attrib"].isUInt() || !seg["bgn"].isUInt() || !seg["end"].isUInt())
            continue;
        if (!kind(seg["attrib"].asUInt()))
            continue;
        if (list == nullptr)
            list = std::make_shared<CEquipSegArr>();
        // Station 0 is used for every range. When AddEquipSeg returns 0 the list kept no pointer,
        // so the new range is deleted here; otherwise the list owns it.
        auto* range = new CEquipSeg(0, seg["bgn"].asUInt(), seg["end"].asUInt());
        if (list->AddEquipSeg(range) == 0)
            delete range;  // merged into a range the list holds
    }
    return list;
}

}  // namespace

bool CUsrRights::Related(const CEventItem& event) const
{
    if (IsAdmin())
        return true;
    // The check uses only the equipment number from the identify, looked up on station 0. The spot
    // must resolve at least to equipment level, and a session without a read list gets none of
    // these events.
    if (event.BeEvtTypeEquip() || event.BeEvtTypeYC() || event.BeEvtTypeYX()) {
        unsigned sta = 0, equip = 0, point = 0;
        char first = 0;
        return read != nullptr && event.DistillSpot(sta, equip, point, first) >= EVT_SPOT_EQUIP &&
               read->BeInvolve(0, equip);
    }
    return ForSysEvt();
}

// The session starts with empty rights, so IsAdmin and the other checks work before
// FillWithJSONContext runs. The login time is wall time, while the last access uses the steady
// clock for Expired.
CUsrContext::CUsrContext(std::string user, std::string credential, std::string hashType, std::string from,
                         unsigned number)
    : m_user(std::move(user)),
      m_credential(std::move(credential)),
      m_hashType(std::move(hashType)),
      m_from(std::move(from)),
      m_login(CWebClock::Get().WallNow()),
      m_rights(std::make_shared<CUsrRights>()),
      m_lastAccess(CWebClock::Get().SteadyNow()),
      m_number(number),
      m_token(CSessionToken::Generate())
{
}

CUsrContext::~CUsrContext() = default;

std::unique_ptr<CUsrContext> CUsrContext::GetUsrContext(const std::string& user, const std::string& credential,
                                                        const std::string& hashType, const std::string& from,
                                                        unsigned number)
{
    const std::string json = GetUsrContextJSON(user, credential, hashType);
    if (json.empty())
        return nullptr;
    auto session = std::make_unique<CUsrContext>(user, credential, hashType, from, number);
    FillWithJSONContext(*session, json);
    return session;
}

std::string CUsrContext::GetUsrContextJSON(const std::string& user, const std::string& credential,
                                           const std::string& hashType)
{
    if (exproc::fpGetUserContext == nullptr)
        return "";
    // An empty hash type is passed to the core as null.
    const char* form = hashType.empty() ? nullptr : hashType.c_str();
    std::vector<unsigned char> buffer(kContextBuffer);
    unsigned size = kContextBuffer;
    // A nonzero return means the core wrote the text.
    if (exproc::fpGetUserContext(user.c_str(), credential.c_str(), form, buffer.data(), size) != 0)
        return reinterpret_cast<const char*>(buffer.data());
    if (size < kContextBuffer)
        return "";  // refused (the core sets the size to 0)
    // Too small: the size is now what the text needs.
    const unsigned larger = (size / 1024 + 1) * 1024;
    buffer.assign(larger, 0);
    size = larger;
    if (exproc::fpGetUserContext(user.c_str(), credential.c_str(), form, buffer.data(), size) != 0) {
        // The last byte is forced to 0 so the text ends inside the buffer.
        buffer.back() = 0;
        return reinterpret_cast<const char*>(buffer.data());
    }
    return "";
}

bool CUsrContext::FillWithJSONContext(CUsrContext& session, const std::string& json)
{
    Json::Value root;
    if (!ParseJsonText(json, root) || !root.isObject())
        return false;
    auto rights = std::make_shared<CUsrRights>();
    // adminrole falls back to 0 and entry to "" when missing. worktype and fullname keep their old
    // values unless present with the right type.
    rights->adminRole = root["adminrole"].isUInt() ? root["adminrole"].asUInt() : 0;
    session.m_entry = root["entry"].isString() ? root["entry"].asString() : std::string();
    if (root["worktype"].isUInt())
        session.m_workType = root["worktype"].asUInt();
    if (root["fullname"].isString())
        session.m_fullName = root["fullname"].asString();
    const Json::Value& segs = root["equipsegs"];
    // Missing or empty equipsegs leave all three lists null.
    if (segs.isArray() && !segs.empty()) {
        rights->read = Ranges(segs, &ReadOrEvtPush);
        rights->write = Ranges(segs, &PermitWrite);
        rights->cfg = Ranges(segs, &PermitCfg);
    }
    // All three kinds at once: a kind the new context lacks is gone, not kept from before.
    session.SetRights(std::move(rights));
    return true;
}

bool CUsrContext::Rebuild()
{
    // When the core refuses, the session keeps its old rights and fields.
    const std::string json = GetUsrContextJSON(m_user, m_credential, m_hashType);
    if (json.empty())
        return false;
    FillWithJSONContext(*this, json);
    return true;
}

void CUsrContext::Touch()
{
    // The clock is read before the lock is taken, so the lock covers only the store.
    const CWebClock::time_point now = CWebClock::Get().SteadyNow();
    std::lock_guard<std::mutex> lock(m_accessLock);
    m_lastAccess = now;
}

bool CUsrContext::Expired() const
{
    CWebClock::time_point last;
    {
        std::lock_guard<std::mutex> lock(m_accessLock);
        last = m_lastAccess;
    }
    // The last access is copied under the lock and compared outside it. At 240 whole seconds idle
    // the session is not yet expired; at 241 it is.
    return ElapsedSeconds(last, CWebClock::Get().SteadyNow()) > EXPIRED_SECONDS;
}

bool CUsrContext::AddEvent(CEventItem* event)
{
    if (event == nullptr || !Related(*event))
        return false;
    // No duplicate check is made: a pointer added twice is held twice, and RmvEvent removes every
    // copy.
    m_pending.push_back(event);
    return true;
}

void CUsrContext::RmvEvent(CEventItem* event)
{
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), event), m_pending.end());
}

bool CUsrContext::IsSheetAudited(const std::string& path) const
{
    // Both names are compared without regard to case; when the callback is absent, every other
    // sheet is refused.
    if (iequals(path, GetDefaultPage()) || iequals(path, GetNavigateFile()))
        return true;
    if (exproc::fpPermitRead == nullptr)
        return false;
    std::string resource = path;
    ireplace(resource, ".xml", ".tvr");
    return exproc::fpPermitRead(m_user.c_str(), resource.c_str()) != 0;
}

void CUsrContext::AckLogin(std::string& answer)
{
    Touch();
    Json::Value ctx(Json::objectValue);
    ctx["usr"] = m_user;
    // Only bit 0 of adminrole is reported, as 0 or 1; deptmanager appears only when set.
    ctx["adminrole"] = IsAdmin() ? 1 : 0;
    if (IsDeptManager())
        ctx["deptmanager"] = 1;
    ctx["worktype"] = m_workType;
    ctx["fullname"] = m_fullName;
    ctx["defaultpage"] = GetDefaultPage();
    ctx["navtree"] = GetNavigateFile();
    ctx["token"] = m_token.text();
    Json::Value root(Json::objectValue);
    root["rtusercontext"] = std::move(ctx);
    answer = WriteCompactJson(root);
}

}  // namespace webface
