// Dispatch and ProcEvent of the pair plug-in: the processor frame's standard exchange (entry
// points 0, 2-5; the core's functions 6-15 and 25 among those it takes), plus 16
// DownPassSetParm and 100 Initialized.
// The only file of the plug-in that sees the boundary header.
#include "common/exproc_dispatch.h"
#include "twinsync_app.h"

namespace {

int EntryInitialized()
{
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    return app != nullptr ? app->Initialized() : 0;
}

int EntryDownPassSetParm(unsigned type, const char* user, unsigned sta, unsigned equip, const char* main,
                         const char* minor, const char* value)
{
    twinsync::CTwinSyncApp* app = twinsync::twinApp();
    return app != nullptr ? app->DownPassSetParm(type, user, sta, equip, main, minor, value) : 0;
}

const kel::ExchangeEntry kOwn[] = {
    kel::give<kel::ProcCode::DownPassSetParm>(&EntryDownPassSetParm),
    kel::give<kel::ProcCode::Initialized>(&EntryInitialized),
};

}  // namespace

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    return AnswerExProcDispatch(rec, kOwn);
}

extern "C" KEL_EXPORT int ProcEvent(const char* json, unsigned len)
{
    return ExProcEventEntry(json, len);
}
