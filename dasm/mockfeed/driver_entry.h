// The simulation driver's entry functions as the core calls them (handed out by
// dispatch.cpp), the link manager they build, and addEquip, which reads one equip row and
// places the equipment on a link.
// Threads: the core calls the entries from its own threads (the life-cycle functions one at a
// time, SetParm and HasEquip concurrently with everything, also from the links' scan threads
// through linkage). The manager lives in a CSharedSlot; the entries work on their own
// reference to it, so ReleaseAll never frees a manager that another call still uses.
#pragma once

#include <memory>

#include "dasm/common/communic_manager.h"
#include "dasm/common/shared_slot.h"
#include "communication.h"

class CMsgRtn;
class CEquipBase;

using CCommMng = CCommunic_manager<CCommunication>;

// The current link manager (pGlbCommMng), or null before Initialize and after ReleaseAll.
std::shared_ptr<CCommMng> CommManager();

// Reads the equip row of that number (station and driver are not tested) and attaches a new
// equipment to link, or, for a null link, to the link of the row's address pair (created and
// started as needed). The new equipment, or null when nothing was created. Internal to the
// module like everything but Dispatch: no other module looks it up.
CEquipBase* addEquip(unsigned int equip, CCommunication* link);

namespace mockfeed {

int Initialize(unsigned sta, CMsgRtn* msgs);
int Start(CMsgRtn* msgs);
int Stop();
int SetParm(unsigned equip, const char* main, const char* minor, const char* value,
            CMsgRtn* msgs);
int ReleaseAll();
bool HasEquip(unsigned equip);

}  // namespace mockfeed
