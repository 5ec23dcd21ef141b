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
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/msg_rtn.h"
#include "kel/dispatch_exchange.h"

namespace {

kel::FnOf<kel::DrvCode::UpdateEquipYC> fpYC = nullptr;
kel::FnOf<kel::DrvCode::UpdateEquipYX> fpYX = nullptr;
kel::FnOf<kel::DrvCode::UpdateEquipStatus> fpStatus = nullptr;
kel::FnOf<kel::DrvCode::UpdateEquipEvent> fpEvent = nullptr;
kel::FnOf<kel::DrvCode::UpdateEquipEventEx> fpEventEx = nullptr;
kel::FnOf<kel::DrvCode::ProcExEquipEvent> fpExEvent = nullptr;
kel::FnOf<kel::DrvCode::UpSetParam> fpUpSetParam = nullptr;
kel::FnOf<kel::DrvCode::GetEquipStatus_BYTE> fpStatusByte = nullptr;
kel::FnOf<kel::DrvCode::GetYXStatus> fpGetYX = nullptr;
kel::FnOf<kel::DrvCode::GetYCValue> fpGetYC = nullptr;
kel::FnOf<kel::DrvCode::GetEquipCount> fpCount = nullptr;
kel::FnOf<kel::DrvCode::GetEquipNo> fpEquipNo = nullptr;
kel::FnOf<kel::DrvCode::GetEquipName> fpEquipName = nullptr;
kel::FnOf<kel::DrvCode::GetValue> fpGetValue = nullptr;

unsigned g_sta = 0;
std::mutex g_threadsLock;
std::vector<std::thread> g_threads;

std::string OwnFileName()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFileName), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

bool NameHas(const char* part)
{
    std::string name = OwnFileName();
    size_t slash = name.rfind('/');
    return name.find(part, slash == std::string::npos ? 0 : slash) != std::string::npos;
}

template <class T>
std::vector<T> Numbers(const char* text)
{
    std::vector<T> out;
    std::string s = text != nullptr ? text : "";
    size_t pos = 0;
    while (pos <= s.size() && !s.empty()) {
        size_t comma = s.find(',', pos);
        std::string piece = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        out.push_back(static_cast<T>(std::strtod(piece.c_str(), nullptr)));
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return out;
}

void JoinAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_threadsLock);
        threads.swap(g_threads);
    }
    for (std::thread& t : threads) {
        t.join();
    }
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
    JoinAll();
    return 0;
}

int ReleaseAll()
{
    JoinAll();
    return 0;
}

int SetParm(unsigned equip, const char* main, const char* minor, const char* value, CMsgRtn*)
{
    std::string cmd = main != nullptr ? main : "";
    if (cmd == "YC" && fpYC != nullptr) {
        std::vector<float> v = Numbers<float>(value);
        return fpYC(g_sta, equip, v.data(), static_cast<unsigned>(v.size()));
    }
    if (cmd == "YX" && fpYX != nullptr) {
        std::vector<double> d = Numbers<double>(value);
        std::vector<unsigned char> v(d.begin(), d.end());
        return fpYX(g_sta, equip, v.data(), static_cast<unsigned>(v.size()));
    }
    if (cmd == "STATUS" && fpStatus != nullptr) {
        return fpStatus(g_sta, equip, static_cast<unsigned>(std::strtoul(value, nullptr, 0)));
    }
    if (cmd == "EVENT" && fpEvent != nullptr) {
        return fpEvent(g_sta, equip, static_cast<unsigned>(std::strtoul(minor, nullptr, 0)), nullptr, value);
    }
    if (cmd == "EXEVENT" && fpExEvent != nullptr) {
        return fpExEvent(g_sta, equip, 3, nullptr, value, "", "", minor, 1);
    }
    if (cmd == "RUN" && fpYC != nullptr) {
        const long rounds = std::strtol(minor, nullptr, 10);
        const unsigned count = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        std::lock_guard<std::mutex> lock(g_threadsLock);
        g_threads.emplace_back([equip, rounds, count] {
            std::vector<float> values(count);
            for (long r = 0; r < rounds; ++r) {
                for (unsigned i = 0; i < count; ++i) {
                    // Mostly normal values, now and then one beyond any limit of 0..100.
                    values[i] = (r % 7 == 3 && i == 0) ? 1000.0f : static_cast<float>((r + i) % 50);
                }
                fpYC(g_sta, equip, values.data(), count);
                unsigned char states[2] = {static_cast<unsigned char>(r & 1), 0};
                if (fpYX != nullptr) {
                    fpYX(g_sta, equip, states, 2);
                }
            }
        });
        return 0;
    }
    if (cmd == "JOIN") {
        JoinAll();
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
    static const kel::ExchangeEntry table[] = {
        kel::give<kel::DrvCode::Initialize>(&Initialize),
        kel::give<kel::DrvCode::Start>(&Start),
        kel::give<kel::DrvCode::Stop>(&Stop),
        kel::give<kel::DrvCode::SetParm>(&SetParm),
        kel::give<kel::DrvCode::ReleaseAll>(&ReleaseAll),
        kel::give<kel::DrvCode::Talk>(&Talk),
        kel::give<kel::DrvCode::HasEquip>(&HasEquip),
        kel::take<kel::DrvCode::UpdateEquipYC>(fpYC),
        kel::take<kel::DrvCode::UpdateEquipYX>(fpYX),
        kel::take<kel::DrvCode::UpdateEquipStatus>(fpStatus),
        kel::take<kel::DrvCode::UpdateEquipEvent>(fpEvent),
        kel::take<kel::DrvCode::UpdateEquipEventEx>(fpEventEx),
        kel::take<kel::DrvCode::ProcExEquipEvent>(fpExEvent),
        kel::take<kel::DrvCode::UpSetParam>(fpUpSetParam),
        kel::take<kel::DrvCode::GetEquipStatus_BYTE>(fpStatusByte),
        kel::take<kel::DrvCode::GetYXStatus>(fpGetYX),
        kel::take<kel::DrvCode::GetYCValue>(fpGetYC),
        kel::take<kel::DrvCode::GetEquipCount>(fpCount),
        kel::take<kel::DrvCode::GetEquipNo>(fpEquipNo),
        kel::take<kel::DrvCode::GetEquipName>(fpEquipName),
        kel::take<kel::DrvCode::GetValue>(fpGetValue),
    };
    return kel::answerDispatch(rec, table, kel::kCapCurRecSync | kel::kCapEqpEvtSync);
}
