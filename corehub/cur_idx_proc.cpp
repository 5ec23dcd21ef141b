// The recording thread of current-value recording: one CCurRecordRun per start, ticking every
// 100 ms until the stop signal; and the writers' overload reports as system events.
#include "corehub/cur_idx_proc.h"

#include "common/module_frame.h"
#include "corehub/core_app.h"

namespace {

// The equipment index of the synchronisation sweep: one for the process, so that a sweep
// goes on where the previous thread run (or the previous recorder) stopped. Only the
// recording thread uses it, and one runs at a time.
uint32_t g_syncIndex = 0;

constexpr long kTickMs = 100;

void ReportOverTime(const char* tag, uint32_t scheme, unsigned message, int seconds, int count)
{
    const std::string text = getCoreHubApp()->Format(message, seconds, count);
    RaiseRecorderEvent(tag, 4, scheme, text);
    trace("%s", text.c_str());
}

}  // namespace

void reportCurRecBatchOverTime(int seconds, int count)
{
    ReportOverTime("CURREC", 2, 151, seconds, count);
}

void reportCurMinMaxBatchOverTime(int seconds, int count)
{
    ReportOverTime("CURMINMAX", 3, 152, seconds, count);
}

CCurIdxProc::CCurIdxProc() = default;

CCurIdxProc::CCurIdxProc(CurRecordSeams seams, std::optional<CurRecordSettings> settings)
    : m_seams(std::move(seams)), m_settings(std::move(settings))
{
}

CCurIdxProc::~CCurIdxProc()
{
    Stop();
}

int CCurIdxProc::Start()
{
    StopWorkerThread(m_thread, m_sync);
    StartWorkerThread(m_thread, m_sync, &CCurIdxProc::CurRecordProc);
    return 1;
}

int CCurIdxProc::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

unsigned CCurIdxProc::CurRecordProc(void* arg)
{
    auto* sync = static_cast<CThreadSync<CCurIdxProc>*>(arg);
    CCurIdxProc* self = sync->instance();
    trace("CCurIdxProc::CurRecordProc, thread=%u", CurrentThreadId());
    const CurRecordSettings settings = self->m_settings ? *self->m_settings : CurRecordSettings::Read();
    CurRecordSeams seams = self->m_seams;
    seams.stopRequested = [sync] { return sync->isSignal(); };

    CCurRecordRun run(settings, seams, g_syncIndex);
    run.Begin();
    self->setRquipYcBound(run.bound());
    while (!sync->waitSignal(kTickMs))
        run.Tick();
    run.End();
    self->setRquipYcBound(false);
    return 0;
}
