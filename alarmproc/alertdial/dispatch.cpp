// The alarm plug-in's boundary: Dispatch (it takes the core's six functions and gives the
// code-0 Initialize, so the host initialises each instance with its own proc_code) and the
// named exports the alarm host looks up. The only file of the plug-in that sees the boundary
// header; the work is in alarm_entry.cpp.
#include <type_traits>

#include "alarm_entry.h"
#include "core_functions.h"
#include "kel/dispatch_exchange.h"

namespace {

using kel::AlarmCode;
using namespace alertdial;

static_assert(std::is_same_v<UpdateEventFn, kel::FnOf<AlarmCode::UpdateEvent>>);
static_assert(std::is_same_v<GetEquipStatusFn, kel::FnOf<AlarmCode::GetEquipStatus_BYTE>>);
static_assert(std::is_same_v<GetYXStatusFn, kel::FnOf<AlarmCode::GetYXStatus>>);
static_assert(std::is_same_v<GetYCValueFn, kel::FnOf<AlarmCode::GetYCValue>>);
static_assert(std::is_same_v<SetParamFn, kel::FnOf<AlarmCode::SetParam>>);
static_assert(std::is_same_v<GetEventPackageFn, kel::FnOf<AlarmCode::GetEventPackage>>);
static_assert(std::is_same_v<decltype(&alertdial::InitializeWithCode), kel::FnOf<AlarmCode::Initialize>>);
static_assert(std::is_same_v<decltype(&alertdial::Initialize), kel::AlarmExportInitializeFn>);
static_assert(std::is_same_v<decltype(&alertdial::Start), kel::AlarmExportStartFn>);
static_assert(std::is_same_v<decltype(&alertdial::Stop), kel::AlarmExportStopFn>);
static_assert(std::is_same_v<decltype(&alertdial::ProcEvent), kel::ProcEventFn>);
static_assert(std::is_same_v<decltype(&alertdial::SetParm), kel::AlarmExportSetParmFn>);
static_assert(std::is_same_v<decltype(&alertdial::Release), kel::AlarmExportReleaseFn>);

}  // namespace

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry table[] = {
        kel::give<AlarmCode::Initialize>(&alertdial::InitializeWithCode),
        kel::take<AlarmCode::GetEquipStatus_BYTE>(alertdial::fpGetEquipStatus),
        kel::take<AlarmCode::GetYCValue>(alertdial::fpGetYCValue),
        kel::take<AlarmCode::GetYXStatus>(alertdial::fpGetYXStatus),
        kel::take<AlarmCode::SetParam>(alertdial::fpSetParam),
        kel::take<AlarmCode::UpdateEvent>(alertdial::fpUpdateEvent),
        kel::take<AlarmCode::GetEventPackage>(alertdial::fpGetEventPackage),
    };
    return kel::answerDispatch(rec, table);
}

extern "C" KEL_EXPORT int Initialize(CMsgRtn* msgs)
{
    return alertdial::Initialize(msgs);
}

extern "C" KEL_EXPORT int Start(CMsgRtn* msgs)
{
    return alertdial::Start(msgs);
}

extern "C" KEL_EXPORT int Stop()
{
    return alertdial::Stop();
}

extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    return alertdial::ProcEvent(json, len);
}

extern "C" KEL_EXPORT int SetParm(const char* command, CMsgRtn* msgs)
{
    return alertdial::SetParm(command, msgs);
}

extern "C" KEL_EXPORT int Release()
{
    return alertdial::Release();
}
