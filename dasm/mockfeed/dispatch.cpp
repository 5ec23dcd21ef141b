// Dispatch of the simulation driver: what the driver gives the core (its entry functions) and
// what it takes (the core's value, status and event functions). The only file of the driver
// that sees the boundary header. The driver has no capability bits, so the capability query
// is refused like any kind it does not serve; codes it does not know change nothing.
#include <type_traits>

#include "sim_settings.h"
#include "driver_entry.h"
#include "kel/dispatch_exchange.h"

static_assert(std::is_same_v<UpdateEquipYCFn, kel::FnOf<kel::DrvCode::UpdateEquipYC>>);
static_assert(std::is_same_v<UpdateEquipYXFn, kel::FnOf<kel::DrvCode::UpdateEquipYX>>);
static_assert(std::is_same_v<UpdateEquipStatusFn, kel::FnOf<kel::DrvCode::UpdateEquipStatus>>);
static_assert(std::is_same_v<UpdateEquipEventFn, kel::FnOf<kel::DrvCode::UpdateEquipEvent>>);

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry table[] = {
        kel::give<kel::DrvCode::Initialize>(&mockfeed::Initialize),
        kel::give<kel::DrvCode::Start>(&mockfeed::Start),
        kel::give<kel::DrvCode::Stop>(&mockfeed::Stop),
        kel::give<kel::DrvCode::SetParm>(&mockfeed::SetParm),
        kel::give<kel::DrvCode::ReleaseAll>(&mockfeed::ReleaseAll),
        kel::give<kel::DrvCode::HasEquip>(&mockfeed::HasEquip),
        kel::take<kel::DrvCode::UpdateEquipYC>(fpUpdateEquipYC),
        kel::take<kel::DrvCode::UpdateEquipYX>(fpUpdateEquipYX),
        kel::take<kel::DrvCode::UpdateEquipStatus>(fpUpdateEquipStatus),
        kel::take<kel::DrvCode::UpdateEquipEvent>(fpUpdateEquipEvent),
    };
    return kel::answerDispatch(rec, table);
}
