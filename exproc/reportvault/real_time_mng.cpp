// CRealTimeMng's lifecycle, model and task queue. Serving a task (filling templates, storing
// reports) is in snapshot_report.cpp.
#include "real_time_mng.h"

#include "common/exproc_app.h"

namespace reportvault {

namespace {

// The application's station number, or 0 when there is no application object; GetEquip matches
// only equipment of this station.
unsigned LocalStation()
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->LocalStaNo() : 0;
}

}  // namespace

std::unique_ptr<CRealTimeMng::CTaskItem> CRealTimeMng::CTaskItem::Create(const std::string& cmd,
                                                                         const std::string& parm)
{
    auto task = std::make_unique<CTaskItem>();
    task->m_cmd = cmd;
    task->m_parm = parm;
    return task;
}

// A queue passed in is shared with its other holders; a null one gives this manager a queue of its
// own.
CRealTimeMng::CRealTimeMng(std::shared_ptr<CSnapshotTasks> tasks)
    : m_tasks(tasks != nullptr ? std::move(tasks) : std::make_shared<CSnapshotTasks>())
{
}

// Destruction goes through ReleaseAll, so the worker is stopped before the equipment model is
// freed.
CRealTimeMng::~CRealTimeMng()
{
    ReleaseAll();
}

int CRealTimeMng::Initialize(unsigned, CMsgRtn* rtn)
{
    ReleaseAll();
    return exproc::LoadEquipModel("reportvault", rtn, m_equips);
}

void CRealTimeMng::Start(CMsgRtn*)
{
    // Any running worker is stopped first, so Start can be called again while already started.
    Stop();
    StartWorkerThread(m_thread, m_stop, &RealTThreadProc);
}

void CRealTimeMng::Stop()
{
    StopWorkerThread(m_thread, m_stop);
}

bool CRealTimeMng::Started() const
{
    return m_thread != nullptr;
}

void CRealTimeMng::ReleaseAll()
{
    // The worker is stopped before m_equips is cleared, so the model is never cleared while the
    // thread runs.
    Stop();
    m_equips.clear();
}

void CRealTimeMng::AddSnapShotTask(const std::string& parm)
{
    PushTask(CTaskItem::Create(CMD_SNAPSHOT, parm));
}

void CRealTimeMng::PushTask(std::unique_ptr<CTaskItem> task)
{
    m_tasks->Push(std::move(task));
}

std::unique_ptr<CRealTimeMng::CTaskItem> CRealTimeMng::PopTask()
{
    return m_tasks->Pop();
}

size_t CRealTimeMng::QueuedTasks()
{
    return m_tasks->Size();
}

void CSnapshotTasks::Push(std::unique_ptr<CRealTimeMng::CTaskItem> task)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.push_back(std::move(task));
}

// Tasks come out oldest first; an empty queue gives null instead of waiting.
std::unique_ptr<CRealTimeMng::CTaskItem> CSnapshotTasks::Pop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_tasks.empty())
        return nullptr;
    std::unique_ptr<CRealTimeMng::CTaskItem> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
}

size_t CSnapshotTasks::Size()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tasks.size();
}

unsigned CRealTimeMng::RealTThreadProc(void* arg)
{
    auto* sync = static_cast<CThreadSync<CRealTimeMng>*>(arg);
    // Each wait of kPassMs that ends without the signal runs one DoSnapShot at the current time;
    // the loop ends once waitSignal returns true.
    while (!sync->waitSignal(kPassMs))
        sync->instance()->DoSnapShot(CTime::GetCurrentTime());
    return 0;
}

// A linear search that returns the first equipment of the local station with number n, or null.
const exproc::CEquip* CRealTimeMng::GetEquip(unsigned n) const
{
    const unsigned sta = LocalStation();
    for (const auto& e : m_equips)
        if (e->sta == sta && e->no == n)
            return e.get();
    return nullptr;
}

const exproc::CYCRcord* CRealTimeMng::GetYC(const exproc::CEquip* e, unsigned n) const
{
    return e != nullptr ? e->GetYC(n) : nullptr;
}

const exproc::CYXRcord* CRealTimeMng::GetYX(const exproc::CEquip* e, unsigned n) const
{
    return e != nullptr ? e->GetYX(n) : nullptr;
}

bool CRealTimeMng::StringfyYCValue(unsigned e, unsigned n, float value, std::string& text) const
{
    // Returns false and leaves text untouched when the equipment or the YC is unknown; GetYC
    // passes a null equipment through as null.
    const exproc::CYCRcord* yc = GetYC(GetEquip(e), n);
    if (yc == nullptr)
        return false;
    text = YCValueText(value, yc->Prec());
    return true;
}

bool CRealTimeMng::GetYXStateExpr(unsigned e, unsigned n, int state, std::string& text) const
{
    const exproc::CEquip* equip = GetEquip(e);
    const exproc::CYXRcord* yx = GetYX(equip, n);
    if (yx == nullptr)
        return false;
    // yx is non-null only when equip is non-null, so equip can be dereferenced here.
    text = equip->Text(yx->GetStateExpr(state));
    return true;
}

}  // namespace reportvault
