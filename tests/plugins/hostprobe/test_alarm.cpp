// An alarm plug-in for the alarm host's tests: it traces every call the core makes
// (plugin_trace.h) under the proc_code its code-0 Initialize received. Built twice: in full,
// and with TESTALARM_MINIMAL as a module whose only named export besides Dispatch is
// "ProcEvent", so the host reports every other one as missing.
// SetParm commands (they arrive upper-cased):
//   "CALLBACK" starts a thread that sends "ALARMPROC" commands ("PING") for this instance
//              through the handed-in command entry without pause, until Stop or Release
//   anything else is only traced ("PING" only the first time after each "CALLBACK")
#include <atomic>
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
std::mutex g_threadLock;
std::thread g_callbackThread;
std::atomic<bool> g_stopCallbacks{false};
std::atomic<bool> g_pingTraced{false};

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
    while (!g_stopCallbacks.load())
        fpSetParam("", 1, 0, "ALARMPROC", self.c_str(), "PING");
}

[[maybe_unused]] void StopCallbacks()
{
    std::lock_guard<std::mutex> lock(g_threadLock);
    g_stopCallbacks = true;
    if (g_callbackThread.joinable())
        g_callbackThread.join();  // the thread may be inside the command entry right now
}

}  // namespace

extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    Trace("event " + hostprobe::EventIdentify(json, len));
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
    Trace("start");
    return 1;  // non-zero: started
}

extern "C" KEL_EXPORT int Stop()
{
    StopCallbacks();
    Trace("stop");
    return 0;
}

extern "C" KEL_EXPORT int SetParm(const char* command, CMsgRtn*)
{
    const std::string cmd = command;
    if (cmd != "PING" || !g_pingTraced.exchange(true))
        Trace("setparm " + cmd);
    if (cmd == "CALLBACK") {
        std::lock_guard<std::mutex> lock(g_threadLock);
        if (!g_callbackThread.joinable()) {
            g_stopCallbacks = false;
            g_pingTraced = false;
            g_callbackThread = std::thread(&CallBackLoop);
        }
    }
    return 1;
}

extern "C" KEL_EXPORT int Release()
{
    StopCallbacks();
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
