// CRealTimeMng's lifecycle. The server thread's body is in service_thread.cpp.
#include "real_time_mng.h"

#include "service_thread.h"
#include "webface_app.h"

namespace webface {

CRealTimeMng::CRealTimeMng(const CWebFaceApp& app)
    : m_cycMs(app.GetCycMs()), m_maintSynCycSec(app.GetMaintSynCycSec())
{
}

CRealTimeMng::~CRealTimeMng()
{
    ReleaseAll();
}

int CRealTimeMng::Initialize(unsigned, CMsgRtn*)
{
    ReleaseAll();
    return 0;
}

void CRealTimeMng::Start(CMsgRtn*)
{
    Stop();
    StartWorkerThread(m_serverThread, m_serverSync, &ServiceThreadProc);
}

void CRealTimeMng::Stop()
{
    StopWorkerThread(m_serverThread, m_serverSync);
}

bool CRealTimeMng::Started() const
{
    return m_serverThread != nullptr;
}

void CRealTimeMng::ReleaseAll()
{
    Stop();
}

}  // namespace webface
