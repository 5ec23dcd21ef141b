// The point and equipment value commands "SETC", "SETX" and "SETE": the caller names a point
// or a command number and a value; the core builds the driver's command from the configured
// command record and sends it through the command entry as an ordinary equipment command.
// A SETC or SETX that the entry accepted is then recorded and its point watched.
// Threads: the caller's. The shared equipment lock is held while the command is built and
// taken again for the recording, never while the entry runs.
#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/set_param.h"
#include "corehub/usermng/visit_mng.h"

namespace {

struct BuiltCommand {
    std::string main, minor, tmpl, value;
};

// Checks the write right (whatever the flags say), builds under the shared lock, sends with
// kCmdResolved added and, when the entry accepted it and expected is given, records and
// watches the command on the equipment as it is found then (it may have been reloaded or
// removed meanwhile). refusal gives the catalogue text logged when the right is missing.
template <class Refusal, class Build>
int SendBuilt(const std::string& user, unsigned sta, unsigned equip, unsigned flags, Refusal refusal,
              Build build, const std::string* expected)
{
    if (GetVisitMng()->PermitWrite(user, sta, equip) == 0) {
        log_warn("%s", refusal().c_str());
        return 0;
    }
    BuiltCommand cmd;
    {
        EquipReadGuard lock;
        CEquip* e = _getEquip(sta, equip);
        if (e == nullptr || build(e, cmd) == 0) {
            return 0;
        }
    }
    const int result = impSetParam(trim(user), sta, equip, trim(cmd.main), trim(cmd.minor), trim(cmd.value),
                                   flags | kCmdResolved);
    if (result != 0 && expected != nullptr) {
        forEquip(sta, equip, [&](CEquip* e) {
            if (e != nullptr) {
                e->RecSetParmAndWatch(user, cmd.main, cmd.minor, cmd.tmpl, *expected);
            }
        });
    }
    return result;
}

}  // namespace

int SetYC(const std::string& user, unsigned sta, unsigned equip, unsigned yc, float value, unsigned flags)
{
    auto refusal = [&] {
        return getCoreHubApp()->Format(174, user.c_str(), static_cast<int>(equip), static_cast<int>(yc));
    };
    const std::string expected = string_format("%.2f", static_cast<double>(value));
    return SendBuilt(
        user, sta, equip, flags, refusal,
        [&](CEquip* e, BuiltCommand& c) { return e->GetYCSetParmCmd(yc, value, c.main, c.minor, c.tmpl, c.value); },
        &expected);
}

int SetYX(const std::string& user, unsigned sta, unsigned equip, unsigned yx, unsigned state, unsigned flags)
{
    auto refusal = [&] {
        return getCoreHubApp()->Format(175, user.c_str(), static_cast<int>(equip), static_cast<int>(yx));
    };
    const std::string expected = string_format("%u", state);
    return SendBuilt(
        user, sta, equip, flags, refusal,
        [&](CEquip* e, BuiltCommand& c) { return e->GetYXSetParmCmd(yx, state, c.main, c.minor, c.tmpl, c.value); },
        &expected);
}

int SetE(const std::string& user, unsigned sta, unsigned equip, unsigned set, unsigned flags)
{
    auto refusal = [&] { return getCoreHubApp()->Format(176, user.c_str(), static_cast<int>(equip)); };
    return SendBuilt(
        user, sta, equip, flags, refusal,
        [&](CEquip* e, BuiltCommand& c) { return e->GetSetParmCmd(set, c.main, c.minor, c.value); }, nullptr);
}
