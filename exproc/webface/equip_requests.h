// The equipment requests of a session: "/equipvalue" (live values of chosen points),
// "/equipinfo" (their configuration, for drawing and commanding them) and "/equipreq" (the list
// of visible equipment, or the points of one, each with a structure fingerprint that lets the
// client keep a cached copy). Everything is read from the real-time manager's table under its
// shared lock; the session's rights decide what is visible. A malformed request, or one
// without the member it needs, leaves the answer empty.
// Threads: HTTP workers, without the session lock: the session manager hands over the
// session's rights object (immutable) after its check, so requests of several sessions build
// their answers at the same time.
#pragma once

#include <string>

namespace webface {

class CRealTimeMng;
struct CUsrRights;

// {"equips":[{"equip":{"no","stat","ycs":[{"yc":{"no","stat","val"}}],"yxs":[...]}}]} for
// {"equips":[{"equip":{"no","yc":[...],"yx":[...]}}]}.
void AnswerEquipValue(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                      std::string& answer);
// Names, units, limits, traits, enumerations and video channels of the requested points.
void AnswerEquipInfo(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                     std::string& answer);
// {"equipident":{"type":"equip","filt","ident"?,"parent"?}}: the list, or one equipment's body.
void AnswerEquipReq(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                    std::string& answer);

}  // namespace webface
