// The remote-station driver's entry functions as the core calls them (handed out by
// dispatch.cpp), the three process-wide objects they own (the link manager of UDP channels,
// the station manager and the command relay), the driver's `some` and addEquip, which reads
// one equip row and places the equipment on the channel of its port. Loading the rows is
// equip_load.cpp, Talk driver_talk.cpp.
// Threads: the core calls the life-cycle entries one at a time and SetParm, Talk and HasEquip
// from any of its threads, also from the channels' scan threads (a linkage command, a status
// update that asks back through Talk). Each object lives in a CSharedSlot; an entry works on
// its own reference, so ReleaseAll never frees an object another call still uses. Nothing
// here joins a thread while holding the link manager's lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "communication.h"
#include "dasm/common/communic_manager.h"

class CMsgRtn;

namespace farstation {

class CEquipBase;
class CRemoteStationMng;

using CCommMng = CCommunic_manager<CCommunication>;
using TalkReplyFn = std::function<void(const std::string& reply)>;
using TalkFailFn = std::function<void(int code)>;

// The current link manager (pGlbCommMng) and station manager (pRemoteStationMng), or null
// before Initialize and after ReleaseAll.
std::shared_ptr<CCommMng> CommManager();
std::shared_ptr<CRemoteStationMng> StationManager();

// Runs fn on the equipment of that number in the first channel that holds it, under the link
// manager's lock and that channel's equipment lock; false when none does.
bool some(unsigned equipNo, const std::function<void(CEquipBase*)>& fn);

// Reads the equip row of that number (of the driver's station) and attaches a new equipment
// to channel, or, for a null channel, to the channel of the row's port (created, and started
// while the driver runs, as needed). The new equipment, or null when nothing was created (no
// manager, pool, connection or row, or the channel already holds that number).
CEquipBase* addEquip(unsigned equipNo, CCommunication* channel);

int Initialize(unsigned sta, CMsgRtn* msgs);
int Start(CMsgRtn* msgs);
int Stop();
int SetParm(unsigned equip, const char* main, const char* minor, const char* value, CMsgRtn* msgs);
int ReleaseAll();
int Talk(unsigned equip, const char* json, TalkReplyFn reply, TalkFailFn fail);
bool HasEquip(unsigned equip);

}  // namespace farstation
