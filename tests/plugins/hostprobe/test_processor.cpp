// An external processor for the processor host's tests. It provides every entry, traces each
// call the core makes (plugin_trace.h) and answers GetValue about itself. Its file name steers
// it, so copies of one build serve several cases:
//   "code1"      gives no code-0 Initialize, so the core uses the code-1 form
//   "hot"        switches pair mode on (bit 31) in Initialized, through the handed-in work mode
//   "standby"    does so as the standby machine's one would: pair mode on and data acquisition
//                (bit value 2) off in one word, which stops the services during the call
//   "array"      writes a JSON array as its service state
//   "badstart"   fails Start
//   "selfreload" runs a thread from Start that sends itself "RELOAD" (type 1) every 100 ms
//   "flip"       in ProcEvent, an event whose identify has "FLIPOFF" (or "FLIPON") asks for
//                the work mode without (with) data acquisition
// A proc_code from 900 to 949 fails Initialize with a text.
// SetParm main instructions:
//   "CALLBACK"     starts a thread that calls back into the host without pause (service state
//                  and a type-1 command to itself) until Stop, ReleaseAll or a "RELOAD"
//   "THREADREMOVE" starts a thread that asks for the removal of this very processor, then
//                  calls back as "CALLBACK" does
//   "PING"         counts one ping
//   "SELFREMOVE"   asks the host, from inside this call, to remove this very processor
//   "SELFRELOAD"   asks the host, from inside this call, to reload this very processor
//   "RELOAD"       its own reload, as a real processor does it under its entry lock: its
//                  thread stopped (joined), released, initialised again, started again when it
//                  ran
//   "MSG"          adds the value to the message list
// Its own threads trace "thread begin" and "thread end". GetValue keys: "globals"
// (initialisations seen by this copy's globals), "file" (its module file), "pings",
// "proc_code".
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "common/msg_rtn.h"
#include "kel/dispatch_exchange.h"
#include "plugin_trace.h"

namespace {

using kel::ProcCode;

kel::FnOf<ProcCode::UpGetServiceState> fpUpGetServiceState = nullptr;
kel::FnOf<ProcCode::UpSetParam> fpUpSetParam = nullptr;
kel::FnOf<ProcCode::UpdateGateWorkMode> fpUpdateGateWorkMode = nullptr;
kel::FnOf<ProcCode::GetGateWorkMode> fpGetGateWorkMode = nullptr;

// One copy of these per loaded copy of the module.
unsigned g_sta = 0;
unsigned g_code = 0;
std::atomic<int> g_initCalls{0};
std::atomic<int> g_pings{0};
bool g_started = false;  // with the entry lock

// The entry lock of Start, Stop, ReleaseAll and "RELOAD"; recursive, as a reload runs the
// others inside it.
std::recursive_mutex g_entryLock;

hostprobe::OwnThread g_thread;

void Trace(const std::string& text)
{
    hostprobe::Trace(g_code, text);
}

void StartThread(std::function<void()> body)
{
    g_thread.Start(std::move(body), &Trace);
}

void CallBackLoop()
{
    char state[4096];
    while (!g_thread.WaitForStop(std::chrono::milliseconds(0))) {
        fpUpGetServiceState(state, sizeof state);
        fpUpSetParam(1, "", g_sta, g_code, "PING", "", "");
    }
}

void ReloadLoop()
{
    while (!g_thread.WaitForStop(std::chrono::milliseconds(100)))
        fpUpSetParam(1, "", g_sta, g_code, "RELOAD", "", "");
}

int Initialize(unsigned sta, unsigned proc_code, CMsgRtn* msgs)
{
    g_sta = sta;
    g_code = proc_code;
    ++g_initCalls;
    Trace("init");
    if (proc_code >= 900 && proc_code < 950) {
        msgs->AddMsg(("testproc: proc_code " + std::to_string(proc_code) + " refused").c_str());
        return 1;
    }
    return 0;
}

int InitializeNoCode(unsigned sta, CMsgRtn*)
{
    g_sta = sta;
    ++g_initCalls;
    Trace("init-code1");
    return 0;
}

int Initialized()
{
    Trace("initialized");
    if (hostprobe::FileNameHas("standby"))
        fpUpdateGateWorkMode((fpGetGateWorkMode() | 0x80000000u) & ~0x2u);
    else if (hostprobe::FileNameHas("hot"))
        fpUpdateGateWorkMode(fpGetGateWorkMode() | 0x80000000u);
    return 0;
}

int Start(CMsgRtn* msgs)
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    Trace("start");
    if (hostprobe::FileNameHas("badstart")) {
        msgs->AddMsg("testproc: start refused");
        return 1;
    }
    g_started = true;
    if (hostprobe::FileNameHas("selfreload"))
        StartThread(&ReloadLoop);
    return 0;
}

// Stop and ReleaseAll: the thread joined, not running; traced as what.
int Halt(const char* what)
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    g_thread.Stop();
    g_started = false;
    Trace(what);
    return 0;
}

int Stop()
{
    return Halt("stop");
}

int ReleaseAll()
{
    return Halt("release");
}

// The processor's own reload: everything stopped and released, then initialised and, when it
// ran, started again.
void Reload()
{
    std::lock_guard<std::recursive_mutex> entry(g_entryLock);
    const bool ran = g_started;
    g_thread.Stop();
    ++g_initCalls;
    Trace("reloaded");
    if (ran) {
        CMsgRtn ignored;
        Start(&ignored);
    }
}

int SetParm(const char* main, const char* minor, const char* value, CMsgRtn* msgs)
{
    const std::string cmd = main;
    if (cmd != "PING")
        Trace("setparm " + cmd + "|" + minor + "|" + value);
    if (cmd == "PING") {
        ++g_pings;
    } else if (cmd == "MSG") {
        msgs->AddMsg(value);
    } else if (cmd == "SELFREMOVE" || cmd == "SELFRELOAD") {
        const char* word = cmd == "SELFREMOVE" ? "REMOVE" : "RELOAD";
        const int answer = fpUpSetParam(1, "", g_sta, g_code, word, "", "");
        Trace(std::string(cmd == "SELFREMOVE" ? "selfremove" : "selfreload") + " returned " +
              std::to_string(answer));
    } else if (cmd == "CALLBACK") {
        StartThread(&CallBackLoop);
    } else if (cmd == "THREADREMOVE") {
        StartThread([] {
            Trace("threadremove returned " + std::to_string(fpUpSetParam(1, "", g_sta, g_code, "REMOVE", "", "")));
            CallBackLoop();
        });
    } else if (cmd == "RELOAD") {
        Reload();
    }
    return 0;
}

int GetValue(const char* key, brisko::Value& value)
{
    const std::string k = key;
    if (k == "globals")
        value = g_initCalls.load();
    else if (k == "file")
        value = hostprobe::ModuleFile();
    else if (k == "pings")
        value = g_pings.load();
    else if (k == "proc_code")
        value = g_code;
    else
        return 0;
    return 1;
}

unsigned GetServiceState(char* buf, unsigned size)
{
    const std::string text = hostprobe::FileNameHas("array")
                                 ? std::string("[1,2]")
                                 : "{\"proc\":" + std::to_string(g_code) + ",\"mode\":\"probe\"}";
    if (text.size() < size)
        std::memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<unsigned>(text.size());
}

int DownPassSetParm(unsigned, const char*, unsigned, unsigned, const char* main, const char*, const char*)
{
    Trace(std::string("downpass ") + main);
    return static_cast<int>(g_code);  // the host ORs the answers of all processors
}

}  // namespace

// Traces "event <identify>"; the "flip" copy asks for a new work mode word on some.
extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    const std::string identify = hostprobe::EventIdentify(json, len);
    Trace("event " + identify);
    if (hostprobe::FileNameHas("flip")) {
        const bool off = identify.find("FLIPOFF") != std::string::npos;
        if (off || identify.find("FLIPON") != std::string::npos) {
            const unsigned mode = off ? fpGetGateWorkMode() & ~0x2u : fpGetGateWorkMode() | 0x2u;
            Trace("flip answered " + std::to_string(fpUpdateGateWorkMode(mode)));
        }
    }
    return 0;
}

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    if (rec != nullptr && rec->code == 0 && hostprobe::FileNameHas("code1"))
        return 0;  // as if the code-0 form were unknown
    static const kel::ExchangeEntry table[] = {
        kel::give<ProcCode::Initialize>(&Initialize),
        kel::give<ProcCode::InitializeNoCode>(&InitializeNoCode),
        kel::give<ProcCode::Initialized>(&Initialized),
        kel::give<ProcCode::Start>(&Start),
        kel::give<ProcCode::Stop>(&Stop),
        kel::give<ProcCode::SetParm>(&SetParm),
        kel::give<ProcCode::ReleaseAll>(&ReleaseAll),
        kel::give<ProcCode::GetValue>(&GetValue),
        kel::give<ProcCode::GetServiceState>(&GetServiceState),
        kel::give<ProcCode::DownPassSetParm>(&DownPassSetParm),
        kel::take<ProcCode::UpGetServiceState>(fpUpGetServiceState),
        kel::take<ProcCode::UpSetParam>(fpUpSetParam),
        kel::take<ProcCode::UpdateGateWorkMode>(fpUpdateGateWorkMode),
        kel::take<ProcCode::GetGateWorkMode>(fpGetGateWorkMode),
    };
    return kel::answerDispatch(rec, table);
}
