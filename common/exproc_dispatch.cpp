// The standard exchange table of a processor, the entry functions handed to the core (plain
// functions forwarding to the application object) and the core function pointers.
#include "common/exproc_dispatch.h"

#include <type_traits>

#include "common/exproc_app.h"
#include "common/exproc_callbacks.h"

namespace exproc {

UpSetParamFn fpUpSetParam = nullptr;
UpGetEquipStatusFn fpUpGetEquipStatus = nullptr;
// The extended status call has the same signature as the plain one, so both pointers share
// UpGetEquipStatusFn while each holds the function the core gives for its own code.
UpGetEquipStatusFn fpUpGetEquipStatusEx = nullptr;
UpGetYCValueFn fpUpGetYCValue = nullptr;
UpGetYXStatusFn fpUpGetYXStatus = nullptr;
UpEventFn fpUpEvent = nullptr;
UpdateEquipYCFn fpUpdateEquipYC = nullptr;
UpdateEquipYXFn fpUpdateEquipYX = nullptr;
UpdateEquipStatusFn fpUpdateEquipStatus = nullptr;
UpdateEquipEventFn fpUpdateEquipEvent = nullptr;
BeLegalUserFn fpBeLegalUser = nullptr;
GetUserContextFn fpGetUserContext = nullptr;
PermitReadFn fpPermitRead = nullptr;
ModiPwdFn fpModiPwd = nullptr;
GetAuthFingerFn fpGetAuthFinger = nullptr;
BeUserFn fpBeUser = nullptr;
UpdateGateWorkModeFn fpUpdateGateWorkMode = nullptr;
GateWorkModeFn fpGateWorkMode = nullptr;
UpGetServiceStateFn fpUpGetServiceState = nullptr;

}  // namespace exproc

namespace {

using kel::FnOf;
using kel::ProcCode;

// The spelled-out types of exproc_callbacks.h are the boundary's.
static_assert(std::is_same_v<exproc::UpSetParamFn, FnOf<ProcCode::UpSetParam>>);
static_assert(std::is_same_v<exproc::UpGetEquipStatusFn, FnOf<ProcCode::UpGetEquipStatus>>);
// UpGetEquipStatusEx is checked against the plain status type, so the build stops if the boundary
// gives the two codes different signatures and the take row would otherwise store a pointer of the
// wrong shape.
static_assert(std::is_same_v<exproc::UpGetEquipStatusFn, FnOf<ProcCode::UpGetEquipStatusEx>>);
static_assert(std::is_same_v<exproc::UpGetYCValueFn, FnOf<ProcCode::UpGetYCValue>>);
static_assert(std::is_same_v<exproc::UpGetYXStatusFn, FnOf<ProcCode::UpGetYXStatus>>);
static_assert(std::is_same_v<exproc::UpEventFn, FnOf<ProcCode::UpEvent>>);
static_assert(std::is_same_v<exproc::UpdateEquipYCFn, FnOf<ProcCode::UpdateEquipYC>>);
static_assert(std::is_same_v<exproc::UpdateEquipYXFn, FnOf<ProcCode::UpdateEquipYX>>);
static_assert(std::is_same_v<exproc::UpdateEquipStatusFn, FnOf<ProcCode::UpdateEquipStatus>>);
static_assert(std::is_same_v<exproc::UpdateEquipEventFn, FnOf<ProcCode::UpdateEquipEvent>>);
static_assert(std::is_same_v<exproc::BeLegalUserFn, FnOf<ProcCode::BeLegalUser>>);
static_assert(std::is_same_v<exproc::GetUserContextFn, FnOf<ProcCode::GetUserContext>>);
static_assert(std::is_same_v<exproc::PermitReadFn, FnOf<ProcCode::PermitRead>>);
static_assert(std::is_same_v<exproc::ModiPwdFn, FnOf<ProcCode::ModiPwd>>);
static_assert(std::is_same_v<exproc::GetAuthFingerFn, FnOf<ProcCode::GetAuthFinger>>);
static_assert(std::is_same_v<exproc::BeUserFn, FnOf<ProcCode::BeUser>>);
static_assert(std::is_same_v<exproc::UpdateGateWorkModeFn, FnOf<ProcCode::UpdateGateWorkMode>>);
// The pointer's type and name drop the Get that the code carries, but the pair must still match
// the GetGateWorkMode code.
static_assert(std::is_same_v<exproc::GateWorkModeFn, FnOf<ProcCode::GetGateWorkMode>>);
static_assert(std::is_same_v<exproc::UpGetServiceStateFn, FnOf<ProcCode::UpGetServiceState>>);

// Entry for code 0: the station and processor code go to the application object, which marks the
// load as made by code rather than by module; without an application object the load is refused
// with -1.
int EntryInitialize(unsigned sta, unsigned proc_code, CMsgRtn* rtn)
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->InitializeByCode(sta, proc_code, rtn) : -1;
}

int EntryStart(CMsgRtn* rtn)
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->CoreStart(rtn) : -1;
}

// Stop and release have nothing to undo without an application object, so they report 0, while the
// loading and parameter entries report -1.
int EntryStop()
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->CoreStop() : 0;
}

// The core may pass null for any of the three texts; each becomes an empty string before SetParm,
// since building a std::string from a null pointer is undefined. For example, a null minor with
// main "RELOAD" still reloads.
int EntrySetParm(const char* main, const char* minor, const char* value, CMsgRtn* rtn)
{
    CExProcApp* app = getExProcApp();
    if (app == nullptr)
        return -1;
    return app->SetParm(main != nullptr ? main : "", minor != nullptr ? minor : "",
                        value != nullptr ? value : "", rtn);
}

int EntryReleaseAll()
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->CoreReleaseAll() : 0;
}

// give rows hand the core this processor's entry functions; take rows name the pointers above,
// which receive the core's function for each code.
const kel::ExchangeEntry kStandard[] = {
    kel::give<ProcCode::Initialize>(&EntryInitialize),
    kel::give<ProcCode::Start>(&EntryStart),
    kel::give<ProcCode::Stop>(&EntryStop),
    kel::give<ProcCode::SetParm>(&EntrySetParm),
    kel::give<ProcCode::ReleaseAll>(&EntryReleaseAll),
    kel::take<ProcCode::UpSetParam>(exproc::fpUpSetParam),
    kel::take<ProcCode::UpGetEquipStatus>(exproc::fpUpGetEquipStatus),
    kel::take<ProcCode::UpGetEquipStatusEx>(exproc::fpUpGetEquipStatusEx),
    kel::take<ProcCode::UpGetYCValue>(exproc::fpUpGetYCValue),
    kel::take<ProcCode::UpGetYXStatus>(exproc::fpUpGetYXStatus),
    kel::take<ProcCode::UpEvent>(exproc::fpUpEvent),
    kel::take<ProcCode::UpdateEquipYC>(exproc::fpUpdateEquipYC),
    kel::take<ProcCode::UpdateEquipYX>(exproc::fpUpdateEquipYX),
    kel::take<ProcCode::UpdateEquipStatus>(exproc::fpUpdateEquipStatus),
    kel::take<ProcCode::UpdateEquipEvent>(exproc::fpUpdateEquipEvent),
    kel::take<ProcCode::BeLegalUser>(exproc::fpBeLegalUser),
    kel::take<ProcCode::GetUserContext>(exproc::fpGetUserContext),
    kel::take<ProcCode::PermitRead>(exproc::fpPermitRead),
    kel::take<ProcCode::ModiPwd>(exproc::fpModiPwd),
    kel::take<ProcCode::GetAuthFinger>(exproc::fpGetAuthFinger),
    kel::take<ProcCode::BeUser>(exproc::fpBeUser),
    kel::take<ProcCode::UpdateGateWorkMode>(exproc::fpUpdateGateWorkMode),
    kel::take<ProcCode::GetGateWorkMode>(exproc::fpGateWorkMode),
    kel::take<ProcCode::UpGetServiceState>(exproc::fpUpGetServiceState),
};

}  // namespace

// own is consulted only for an exchange record whose code it lists, and is then used alone, so a
// processor listing Start replaces the standard one. Any other record, whether not an exchange or
// with a code own lacks, is answered from kStandard.
int AnswerExProcDispatch(DispatchRecord* rec, std::span<const kel::ExchangeEntry> own)
{
    if (rec != nullptr && rec->kind == kel::kExchange) {
        for (const kel::ExchangeEntry& entry : own)
            if (entry.code == rec->code)
                return kel::answerDispatch(rec, own);
    }
    return kel::answerDispatch(rec, kStandard);
}

// Code 1 entry: like EntryInitialize but without a processor code; the application object marks
// the load as by module and uses its own code.
int ExProcInitializeByModule(unsigned sta, CMsgRtn* rtn)
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->InitializeByModule(sta, rtn) : -1;
}

// A missing application object gives 0 here, the same value ProcEvent gives for an event it did
// not keep.
int ExProcEventEntry(const char* json, unsigned len)
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->ProcEvent(json, len) : 0;
}
