// A driver plug-in for the core's command tests: it records every command it receives and
// lets the test read the record through three exports of its own (CmdDrvCount, CmdDrvGet,
// CmdDrvClear). Some main instructions make it answer the way real drivers do:
//   "FAIL"          -> two messages in the list ("refused <minor>", "check <value>"), result -1
//   "YC" value "1,2"  -> UpdateEquipYC of that equipment at once, inside the command (a
//                        linkage rule fired by that update re-enters this driver)
//   "YX" value "0,1"  -> UpdateEquipYX likewise
//   "SLOW" value "n"  -> takes n ms, then records "done SLOW"
// Every other command is only recorded; so are the calls of Start, Stop and ReleaseAll (by
// their names).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/msg_rtn.h"
#include "driver_kit.h"

namespace {

unsigned g_sta = 1;
std::mutex g_lock;
std::vector<std::string> g_received;

int Initialize(unsigned sta, CMsgRtn*)
{
    g_sta = sta;
    return 0;
}

void Record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_received.push_back(line);
}

int Start(CMsgRtn*)
{
    Record("Start");
    return 0;
}

int Stop()
{
    Record("Stop");
    return 0;
}

int ReleaseAll()
{
    Record("ReleaseAll");
    return 0;
}

int SetParm(unsigned equip, const char* main, const char* minor, const char* value, CMsgRtn* msgs)
{
    const std::string cmd = main != nullptr ? main : "";
    const std::string sub = minor != nullptr ? minor : "";
    const std::string val = value != nullptr ? value : "";
    // Not held while the core is called back: that may come back here.
    Record(std::to_string(equip) + "|" + cmd + "|" + sub + "|" + val);
    if (cmd == "FAIL") {
        if (msgs != nullptr) {
            msgs->AddMsg(("refused " + sub).c_str());
            msgs->AddMsg(("check " + val).c_str());
        }
        return -1;
    }
    if (cmd == "SLOW") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(val.c_str())));
        Record("done SLOW");
        return 0;
    }
    if (cmd == "YC" || cmd == "YX") {
        return kel::testdrv::PushToCore(cmd, g_sta, equip, val);
    }
    return 0;
}

}  // namespace

// The commands received so far, each "equip|main|minor|value", oldest first.
extern "C" KEL_EXPORT int CmdDrvCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_received.size());
}

// Copies command i with its NUL into buffer when it fits; its length, or -1 for no such one.
extern "C" KEL_EXPORT int CmdDrvGet(int i, char* buffer, unsigned size)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (i < 0 || i >= static_cast<int>(g_received.size())) {
        return -1;
    }
    const std::string& s = g_received[static_cast<size_t>(i)];
    if (buffer != nullptr && s.size() < size) {
        std::memcpy(buffer, s.c_str(), s.size() + 1);
    }
    return static_cast<int>(s.size());
}

extern "C" KEL_EXPORT void CmdDrvClear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_received.clear();
}

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::testdrv::DriverEntries entries{&Initialize, &Start, &Stop, &SetParm, &ReleaseAll};
    return kel::testdrv::AnswerDispatch(rec, entries, 0u);
}
