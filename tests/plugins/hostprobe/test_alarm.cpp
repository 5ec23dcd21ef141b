// An alarm plug-in for the alarm host's tests: it traces every call the core makes
// (plugin_trace.h) under the proc_code its code-0 Initialize received. Built twice: in full,
// and with TESTALARM_MINIMAL as a module whose only named export besides Dispatch is
// "ProcEvent", so the host reports every other one as missing. Copies named with
// "selfreload" run a thread from Start that sends "ALARMPROC <own code> RELOAD" through the
// handed-in command entry every 10 ms.
// SetParm commands (they arrive upper-cased):
//   "CALLBACK" starts a thread that sends "ALARMPROC" commands ("PING") for this instance
//              through the handed-in command entry without pause, until Stop, Release or a
//              "RELOAD"
//   "RELOAD"   its own reload, under its entry lock: its thread stopped (joined), initialised
//              again, started again when it ran
//   anything else is only traced ("PING" only the first time after each "CALLBACK")
// Its own threads trace "thread begin" and "thread end". An event whose identify ends in
// "_HOLD" is traced, then held in ProcEvent until the file "<trace file>.go" exists (30 s at
// most), so that a test sees the core in the middle of a delivery.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "common/msg_rtn.h"
#include "kel/dispatch_exchange.h"
#include "plugin_trace.h"

namespace {

using kel::AlarmCode;

kel::FnOf<AlarmCode::UpdateEvent> fpUpdateEvent = nullptr;
kel::FnOf<AlarmCode::GetEquipStatus_BYTE> fpGetEquipStatus = nullptr;
kel::FnOf<AlarmCode::GetYXStatus> fpGetYXStatus = nullptr;
kel::FnOf<AlarmCode::GetYCValue> fpGetYCValue = nullptr;
kel::FnOf<AlarmCode::SetParam> fpSetParam = nullptr;
kel::FnOf<AlarmCode::GetEventPackage> fpGetEventPackage = nullptr;

unsigned g_code = 0;
std::atomic<bool> g_pingTraced{false};

// The entry lock of Start, Stop, Release and "RELOAD" (recursive: a reload starts again).
std::recursive_mutex g_entryLock;
[[maybe_unused]] bool g_started = false;  // with the entry lock

hostprobe::OwnThread g_thread;

void Trace(const std::string& text)
{
    hostprobe::Trace(g_code, text);
}

int InitializeWithCode(unsigned proc_code, CMsgRtn*)
{
    g_code = proc_code;
    // Every core function arrived before the initialisation.
    const bool all = fpUpdateEvent && fpGetEquipStatus && fpGetYXStatus && fpGetYCValue && fpSetParam &&
                     fpGetEventPackage;
    Trace(all ? "init" : "init without core functions");
    return 0;
}

[[maybe_unused]] void CallBackLoop()
{
    const std::string self = std::to_string(g_code);
    while (!g_thread.WaitForStop(std::chrono::milliseconds(0)))
        fpSetParam("", 1, 0, "ALARMPROC", self.c_str(), "PING");
}

[[maybe_unused]] void ReloadLoop()
{
    const std::string self = std::to_string(g_code);
    bool traced = false;
    while (!g_thread.WaitForStop(std::chrono::milliseconds(10))) {
        const int answer = fpSetParam("", 1, 0, "ALARMPROC", self.c_str(), "RELOAD");
        if (!traced)
            Trace("reload sent " + std::to_string(answer));
        traced = true;
    }
}

}  // namespace

extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    const std::string identify = hostprobe::EventIdentify(json, len);
    Trace("event " + identify);
    const std::string hold = "_HOLD";
    const char* trace = std::getenv("KEL_TEST_PLUGIN_TRACE");
    if (trace != nullptr && identify.size() > hold.size() &&
        identify.compare(identify.size() - hold.size(), hold.size(), hold) == 0) {
        const std::string go = std::string(trace) + ".go";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 1;
}

#ifndef TESTALARM_MINIMAL

extern "C" KEL_EXPORT int Initialize(CMsgRtn*)
{
    Trace("init by export");
    return 0;
}

extern "C" KEL_EXPORT int Start(CMsgRtn*)
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    Trace("start");
    g_started = true;
    if (hostprobe::FileNameHas("selfreload"))
        g_thread.Start(&ReloadLoop, &Trace);
    return 1;  // non-zero: started
}

extern "C" KEL_EXPORT int Stop()
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    g_thread.Stop();
    g_started = false;
    Trace("stop");
    return 0;
}

extern "C" KEL_EXPORT int SetParm(const char* command, CMsgRtn*)
{
    const std::string cmd = command;
    if (cmd != "PING" || !g_pingTraced.exchange(true))
        Trace("setparm " + cmd);
    if (cmd == "CALLBACK") {
        g_pingTraced = false;
        g_thread.Start(&CallBackLoop, &Trace);
    } else if (cmd == "RELOAD") {
        std::lock_guard<std::recursive_mutex> entry(g_entryLock);
        const bool ran = g_started;
        g_thread.Stop();
        Trace("reloaded");
        if (ran)
            Start(nullptr);
    }
    return 1;
}

extern "C" KEL_EXPORT int Release()
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    g_thread.Stop();
    g_started = false;
    Trace("release");
    return 0;
}

#endif

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry table[] = {
        kel::give<AlarmCode::Initialize>(&InitializeWithCode),
        kel::take<AlarmCode::UpdateEvent>(fpUpdateEvent),
        kel::take<AlarmCode::GetEquipStatus_BYTE>(fpGetEquipStatus),
        kel::take<AlarmCode::GetYXStatus>(fpGetYXStatus),
        kel::take<AlarmCode::GetYCValue>(fpGetYCValue),
        kel::take<AlarmCode::SetParam>(fpSetParam),
        kel::take<AlarmCode::GetEventPackage>(fpGetEventPackage),
    };
    return kel::answerDispatch(rec, table);
}
