// A driver plug-in for the core's driver-host tests: it provides every driver entry and pushes
// values, statuses and events into the core through the functions the core handed in, on
// command. The commands arrive through SetParm (main instruction):
//   "YC"  value "1.5,2,nan"  -> UpdateEquipYC of that equipment, synchronously
//   "YX"  value "0,1,128"    -> UpdateEquipYX
//   "STATUS" value "33"      -> UpdateEquipStatus
//   "EVENT" minor flags, value text       -> UpdateEquipEvent
//   "EXEVENT" minor code, value text      -> ProcExEquipEvent (level 3, scheme 1)
//   "RUN" minor rounds, value YC count    -> a thread pushing that many YC updates
//   "JOIN"                                -> waits for every pushing thread
// Its own file name steers the lifecycle, so one source serves several cases: a name with
// "failinit" fails Initialize with a message, one with "badstart" fails Start.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/msg_rtn.h"
#include "driver_kit.h"

namespace {

using kel::testdrv::core;

unsigned g_sta = 0;
kel::testdrv::ThreadList g_threads;

bool NameHas(const char* part)
{
    return kel::testdrv::OwnFileName().find(part) != std::string::npos;
}

int Initialize(unsigned sta, CMsgRtn* msgs)
{
    g_sta = sta;
    if (NameHas("failinit")) {
        if (msgs != nullptr) {
            msgs->AddMsg("pushdrv: no link configured");
        }
        return -1;
    }
    return 0;
}

int Start(CMsgRtn* msgs)
{
    if (NameHas("badstart")) {
        if (msgs != nullptr) {
            msgs->AddMsg("pushdrv: start refused");
        }
        return -1;
    }
    return 0;
}

int Stop()
{
    g_threads.JoinAll();
    return 0;
}

int ReleaseAll()
{
    g_threads.JoinAll();
    return 0;
}

int SetParm(unsigned equip, const char* main, const char* minor, const char* value, CMsgRtn*)
{
    const std::string cmd = main != nullptr ? main : "";
    if (cmd == "YC" || cmd == "YX" || cmd == "STATUS") {
        return kel::testdrv::PushToCore(cmd, g_sta, equip, value != nullptr ? value : "");
    }
    if (cmd == "EVENT" && core.updateEvent != nullptr) {
        return core.updateEvent(g_sta, equip, static_cast<unsigned>(std::strtoul(minor, nullptr, 0)), nullptr, value);
    }
    if (cmd == "EXEVENT" && core.procExEvent != nullptr) {
        return core.procExEvent(g_sta, equip, 3, nullptr, value, "", "", minor, 1);
    }
    if (cmd == "RUN" && core.updateYC != nullptr) {
        const long rounds = std::strtol(minor, nullptr, 10);
        const unsigned count = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        g_threads.Start([equip, rounds, count] {
            std::vector<float> values(count);
            for (long r = 0; r < rounds; ++r) {
                for (unsigned i = 0; i < count; ++i) {
                    // Mostly normal values, now and then one beyond any limit of 0..100.
                    values[i] = (r % 7 == 3 && i == 0) ? 1000.0f : static_cast<float>((r + i) % 50);
                }
                core.updateYC(g_sta, equip, values.data(), count);
                unsigned char states[2] = {static_cast<unsigned char>(r & 1), 0};
                if (core.updateYX != nullptr) {
                    core.updateYX(g_sta, equip, states, 2);
                }
            }
        });
        return 0;
    }
    if (cmd == "JOIN") {
        g_threads.JoinAll();
        return 0;
    }
    return 0;
}

int Talk(unsigned, const char*, kel::TalkReply reply, kel::TalkFail)
{
    if (reply) {
        reply("{}");
    }
    return 0;
}

bool HasEquip(unsigned equip)
{
    return equip != 0;
}

}  // namespace

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::testdrv::DriverEntries entries{&Initialize, &Start,   &Stop,    &SetParm,
                                                     &ReleaseAll, &Talk, &HasEquip};
    return kel::testdrv::AnswerDispatch(rec, entries, kel::kCapCurRecSync | kel::kCapEqpEvtSync);
}
