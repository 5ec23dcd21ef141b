// The account entry points of external processors over the access facade. The function types
// they must match are the processor table's in kel/boundary.h, checked below.
#include "corehub/usermng/access_entry.h"

#include <string>
#include <type_traits>

#include "corehub/core_globals.h"
#include "corehub/set_param.h"
#include "corehub/usermng/visit_mng.h"
#include "kel/boundary.h"

static_assert(std::is_same_v<decltype(&BeLegalUser), kel::ProcBeLegalUserFn>);
static_assert(std::is_same_v<decltype(&GetUserContext), kel::ProcGetUserContextFn>);
static_assert(std::is_same_v<decltype(&PermitRead), kel::ProcPermitReadFn>);
static_assert(std::is_same_v<decltype(&ModiPwd), kel::ProcModiPwdFn>);
static_assert(std::is_same_v<decltype(&GetAuthFinger), kel::ProcGetAuthFingerFn>);
static_assert(std::is_same_v<decltype(&BeUser), kel::ProcBeUserFn>);

namespace {
std::string Text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}
}  // namespace

int BeLegalUser(const char* user, const char* credential, const char* hashType)
{
    return GetVisitMng()->BeLegalUser(Text(user), Text(credential), Text(hashType));
}

int GetUserContext(const char* user, const char* credential, const char* hashType,
                   unsigned char* buf, unsigned& len)
{
    return GetVisitMng()->GetUserContextJSON(Text(user), Text(credential), Text(hashType), buf, len);
}

int PermitRead(const char* user, const char* path)
{
    return GetVisitMng()->PermitRead(Text(user), Text(path));
}

int ModiPwd(const char* user, const char* credential, const char* hashType, const char* newPassword)
{
    if (!GetVisitMng()->UpdatePwd(Text(user), Text(credential), Text(hashType), Text(newPassword)))
        return 0;
    // The store in memory changes only with the queued reload.
    SetParam(user, uGlbStaNo, 0, "LOADUAC", "", "");
    return 1;
}

long GetAuthFinger()
{
    return CVisitMng::GetFinger();
}

int BeUser(const char* user)
{
    return GetVisitMng()->BeUser(Text(user));
}
