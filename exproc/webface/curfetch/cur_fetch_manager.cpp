// CCurFetchManager and the SQL store's engine (cur_fetch.h); the TDengine engine is in
// curfetch_tdeng.cpp.
#include "curfetch/cur_fetch.h"

#include "common/module_frame.h"
#include "common/time_value.h"
#include "corehub/datarec/day_curve.h"
#include "curfetch/curfetch_mysql.h"
#include "curfetch/curfetch_tdeng.h"

namespace webface {

namespace {

class CDBEngine_MYSQL : public CDBEngine {
public:
    bool initialize() override { return true; }
    CCurFetch* createFetch() override { return new CCurFetch_MYSQL(); }
};

CDBEngine* EngineOfSettings()
{
    if (getCfgString("PARAMETER", "DATABASE") == "TDENGINE")
        return new CDBEngine_TDENG();
    return new CDBEngine_MYSQL();
}

}  // namespace

CTime DayStartAfter(const CTime& dayStart, long days)
{
    // Two hours past the whole days absorb the daylight-saving changes on the way.
    return DayStart(dayStart + CTimeSpan(static_cast<int64_t>(days) * 86400 + 7200));
}

CCurFetchManager::CCurFetchManager() : CCurFetchManager(EngineOfSettings()) {}

CCurFetchManager::CCurFetchManager(CDBEngine* engine) : m_engine(engine)
{
    if (m_engine != nullptr && !m_engine->initialize()) {
        delete m_engine;
        m_engine = nullptr;
    }
}

CCurFetchManager::~CCurFetchManager()
{
    // The client library's cleanup is never run here: the core's recording shares it.
    delete m_engine;
}

CCurFetch* CCurFetchManager::createFetch()
{
    return m_engine != nullptr ? m_engine->createFetch() : nullptr;
}

}  // namespace webface
