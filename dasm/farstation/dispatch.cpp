// Dispatch of the remote-station driver: what the driver gives the core (its entry functions)
// and what it takes (the core's value, status, event and command functions), and its
// capability bits: history curves, day records and equipment events can be synchronised, and
// the equipment configuration is updatable (15). The only file of the driver that sees the
// boundary header.
#include <type_traits>

#include "dasm/common/driver_callbacks.h"
#include "driver_entry.h"
#include "kel/dispatch_exchange.h"

static_assert(std::is_same_v<UpdateEquipYCFn, kel::FnOf<kel::DrvCode::UpdateEquipYC>>);
static_assert(std::is_same_v<UpdateEquipYXFn, kel::FnOf<kel::DrvCode::UpdateEquipYX>>);
static_assert(std::is_same_v<UpdateEquipStatusFn, kel::FnOf<kel::DrvCode::UpdateEquipStatus>>);
static_assert(std::is_same_v<UpdateEquipEventFn, kel::FnOf<kel::DrvCode::UpdateEquipEvent>>);
static_assert(std::is_same_v<ProcExEquipEventFn, kel::FnOf<kel::DrvCode::ProcExEquipEvent>>);
static_assert(std::is_same_v<UpSetParamFn, kel::FnOf<kel::DrvCode::UpSetParam>>);
static_assert(std::is_same_v<farstation::TalkReplyFn, kel::TalkReply>);
static_assert(std::is_same_v<farstation::TalkFailFn, kel::TalkFail>);

namespace {
constexpr uint32_t kCapabilities = 15;
}

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry table[] = {
        kel::give<kel::DrvCode::Initialize>(&farstation::Initialize),
        kel::give<kel::DrvCode::Start>(&farstation::Start),
        kel::give<kel::DrvCode::Stop>(&farstation::Stop),
        kel::give<kel::DrvCode::SetParm>(&farstation::SetParm),
        kel::give<kel::DrvCode::ReleaseAll>(&farstation::ReleaseAll),
        kel::give<kel::DrvCode::Talk>(&farstation::Talk),
        kel::give<kel::DrvCode::HasEquip>(&farstation::HasEquip),
        kel::take<kel::DrvCode::UpdateEquipYC>(fpUpdateEquipYC),
        kel::take<kel::DrvCode::UpdateEquipYX>(fpUpdateEquipYX),
        kel::take<kel::DrvCode::UpdateEquipStatus>(fpUpdateEquipStatus),
        kel::take<kel::DrvCode::UpdateEquipEvent>(fpUpdateEquipEvent),
        kel::take<kel::DrvCode::ProcExEquipEvent>(fpProcExEquipEvent),
        kel::take<kel::DrvCode::UpSetParam>(fpUpSetParam),
    };
    return kel::answerDispatch(rec, table, kCapabilities);
}
