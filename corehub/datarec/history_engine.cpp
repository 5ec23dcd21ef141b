// The history-engine manager and the process-wide choice of store. The stores themselves are
// datarec_mysql.cpp and tdeng_engine.cpp; the day-curve helpers are day_curve.cpp.
// DBToken() is read once under the language's static initialisation guard; everything else
// belongs to the thread that owns the manager.
#include "corehub/datarec/history_engine.h"

#include "common/module_frame.h"
#include "corehub/datarec/datarec_mysql.h"
#include "corehub/datarec/tdeng_engine.h"

const std::string& DBToken()
{
    // A changed setting takes effect only with the next process.
    static const std::string szDBToken = getCfgString("PARAMETER", "DATABASE");
    return szDBToken;
}

CDBEngine* CreateDBEngine(const std::string& token)
{
    // Exactly this text: "tdengine" or " TDENGINE" keep the SQL store.
    if (token == "TDENGINE")
        return new CDBEngine_TDENG();
    return new CDBEngine_MYSQL();
}

CCurRecordIntoDBManager::CCurRecordIntoDBManager()
{
    adopt(CreateDBEngine(DBToken()));
}

CCurRecordIntoDBManager::CCurRecordIntoDBManager(CDBEngine* engine)
{
    adopt(engine);
}

CCurRecordIntoDBManager::~CCurRecordIntoDBManager()
{
    delete m_engine;
}

void CCurRecordIntoDBManager::adopt(CDBEngine* engine)
{
    // An engine that cannot start (TDengine without its client library) leaves the manager
    // without one: no writer is handed out and the SQL store does not stand in for it.
    if (engine != nullptr && !engine->initialize()) {
        delete engine;
        engine = nullptr;
    }
    m_engine = engine;
}

CCurRecordIntoDB* CCurRecordIntoDBManager::createCurRecordIntoDB()
{
    return m_engine != nullptr ? m_engine->createCurRecordIntoDB() : nullptr;
}

CCurMinMaxIntoDB* CCurRecordIntoDBManager::createCurMinMaxIntoDB()
{
    return m_engine != nullptr ? m_engine->createCurMinMaxIntoDB() : nullptr;
}

bool CCurRecordIntoDBManager::needSchema()
{
    return m_engine != nullptr && m_engine->needSchema();
}

bool CCurRecordIntoDBManager::prepareSchema(const EquipYcList& list)
{
    return m_engine != nullptr && m_engine->prepareSchema(list);
}

bool CCurRecordIntoDBManager::isDayMinMaxRec()
{
    return m_engine != nullptr && m_engine->isDayMinMaxRec();
}

void CCurRecordIntoDBManager::cleanupDBEngine()
{
    if (m_engine == nullptr)
        return;
    m_engine->cleanup();
    delete m_engine;
    m_engine = nullptr;
}
