// libtwinguard.so, a test module: the pair plug-in as it is, plus a thread that runs the
// guard check (SvrRedunProcSureActive) every 20 ms between Start and Stop, where the role
// arbiter will run it every 2000 ms. A whole gateway with this module starts its guard daemon
// from inside hubd, as it will in service. Its entries are the core's calls (CoreStart, ...),
// as the standard ones are.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/exproc_dispatch.h"
#include "common/module_frame.h"
#include "twinsync_app.h"

namespace {

std::mutex g_lock;
std::thread* g_checker = nullptr;  // never destroyed by the module's static destructors
std::atomic<bool> g_stop{false};

void StopChecker()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_checker == nullptr)
        return;
    g_stop.store(true);
    g_checker->join();
    delete g_checker;
    g_checker = nullptr;
}

int EntryStart(CMsgRtn* rtn)
{
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    if (app == nullptr)
        return -1;
    const int result = app->CoreStart(rtn);
    StopChecker();
    std::lock_guard<std::mutex> lock(g_lock);
    g_stop.store(false);
    g_checker = new std::thread([app] {
        while (!g_stop.load()) {
            app->SvrRedunProcSureActive();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    return result;
}

int EntryStop()
{
    StopChecker();
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    return app != nullptr ? app->CoreStop() : 0;
}

int EntryReleaseAll()
{
    StopChecker();
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    return app != nullptr ? app->CoreReleaseAll() : 0;
}

int EntryInitialized()
{
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    return app != nullptr ? app->Initialized() : 0;
}

const kel::ExchangeEntry kOwn[] = {
    kel::give<kel::ProcCode::Initialized>(&EntryInitialized),
    kel::give<kel::ProcCode::Start>(&EntryStart),
    kel::give<kel::ProcCode::Stop>(&EntryStop),
    kel::give<kel::ProcCode::ReleaseAll>(&EntryReleaseAll),
};

}  // namespace

// The checker ends before the module's application object goes.
void BeforeModuleUnload()
{
    StopChecker();
}

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    return AnswerExProcDispatch(rec, kOwn);
}
