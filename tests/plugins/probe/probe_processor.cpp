// An external-processor plug-in without capabilities: it gives the code-0 Initialize and
// Stop and takes UpEvent. Its Initialize sends one event through the handed-in UpEvent, so a
// test sees whether the hand-in arrived.
#include <cstring>

#include "kel/dispatch_exchange.h"

namespace {

kel::FnOf<kel::ProcCode::UpEvent> fpUpEvent = nullptr;

int Initialize(unsigned, unsigned proc_code, CMsgRtn*) {
  if (fpUpEvent == nullptr) {
    return -1;
  }
  char json[] = "{\"identify\":\"S1\"}";
  return fpUpEvent(proc_code, reinterpret_cast<unsigned char*>(json),
                   static_cast<unsigned>(std::strlen(json)));
}

int Stop() { return 0; }

}  // namespace

extern "C" int Dispatch(DispatchRecord* rec) {
  static const kel::ExchangeEntry table[] = {
      kel::give<kel::ProcCode::Initialize>(&Initialize),
      kel::give<kel::ProcCode::Stop>(&Stop),
      kel::take<kel::ProcCode::UpEvent>(fpUpEvent),
  };
  return kel::answerDispatch(rec, table);
}
