// A driver plug-in that probes the exchange rules: it gives Initialize, Start, Stop and
// ReleaseAll, takes UpdateEquipYC and UpSetParam, and reports capability bits 9. Start proves
// that a handed-in function arrived by calling it. Built like every plug-in: its Dispatch is
// the shared answer over its own table.
#include "kel/dispatch_exchange.h"

namespace {

kel::FnOf<kel::DrvCode::UpdateEquipYC> fpUpdateEquipYC = nullptr;
kel::FnOf<kel::DrvCode::UpSetParam> fpUpSetParam = nullptr;

int Initialize(unsigned sta, CMsgRtn*) { return sta == 1 ? 0 : -1; }

// -1 until the core's value function was handed in; then hands it two values of equipment 7.
int Start(CMsgRtn*) {
  if (fpUpdateEquipYC == nullptr) {
    return -1;
  }
  float values[2] = {1.5f, -2.0f};
  return fpUpdateEquipYC(1, 7, values, 2);
}

int Stop() { return 0; }
int ReleaseAll() { return 0; }

}  // namespace

extern "C" int Dispatch(DispatchRecord* rec) {
  static const kel::ExchangeEntry table[] = {
      kel::give<kel::DrvCode::Initialize>(&Initialize),
      kel::give<kel::DrvCode::Start>(&Start),
      kel::give<kel::DrvCode::Stop>(&Stop),
      kel::give<kel::DrvCode::ReleaseAll>(&ReleaseAll),
      kel::take<kel::DrvCode::UpdateEquipYC>(fpUpdateEquipYC),
      kel::take<kel::DrvCode::UpSetParam>(fpUpSetParam),
  };
  return kel::answerDispatch(rec, table, kel::kCapCurRecSync | kel::kCapConfigUpdatable);
}
