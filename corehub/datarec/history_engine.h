// The history engine: the two writer interfaces through which the core records and reads YC
// history (samples and day curves, daily statistics) without knowing the store, the engine
// interface behind them, and the manager that picks the store from [PARAMETER] DATABASE.
// The SQL store is datarec_mysql.h, the TDengine store tdeng_engine.h and tdeng_writer.h.
// A manager and the writers it hands out belong to one thread at a time (the recording
// thread); each writer lives for one piece of work and flushes in its destructor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corehub/datarec/day_curve.h"

class CTime;

// ---- writer interfaces ----------------------------------------------------------------

// Recorder of YC samples and whole day curves.
class CCurRecordIntoDB {
public:
    // Flushes what is pending and gives back every connection the recorder holds.
    virtual ~CCurRecordIntoDB() = default;
    // One sample taken at time. Implementations may batch it; true when it was accepted.
    virtual bool CurRecordIntoDB(CTime* time, unsigned sta, unsigned equip, unsigned yc,
                                 float value) = 0;
    // Deletes history older than before.
    virtual bool clearPrevData(CTime& before) = 0;
    // Reads the day curve of the day containing day into buf (at most size bytes); len is set
    // to the bytes stored.
    virtual bool retrieve(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                          unsigned char* buf, unsigned long size, unsigned& len) = 0;
    // The same read, telling a curve that is not stored (Absent) from a read the store failed
    // (Failed): a curve that could not be read must not be written over as if it were empty.
    // retrieve is true exactly when this gives Read.
    virtual DayCurveRead retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                     unsigned char* buf, unsigned long size, unsigned& len) = 0;
    // Stores a whole day curve of len bytes for the day containing day.
    virtual bool CurRecordIntoDB(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                 const unsigned char* record, unsigned len) = 0;
    // Whether the recorder has a usable connection.
    virtual bool test() = 0;
};

// Recorder of daily minimum, maximum and mean.
class CCurMinMaxIntoDB {
public:
    // Flushes what is pending and gives the connection back.
    virtual ~CCurMinMaxIntoDB() = default;
    virtual bool CurMinMaxDelete(CTime* day, unsigned sta, unsigned equip) = 0;
    virtual bool CurMinMaxInsert(CTime* day, unsigned sta, unsigned equip, unsigned yc,
                                 float min, float max, float average) = 0;
    virtual bool clearPrevData(CTime& before) = 0;
    // Replaces the row of one YC and day at once, outside any batch.
    virtual bool update(CTime* day, unsigned sta, unsigned equip, unsigned yc, float min,
                        float max, float average) = 0;
};

// (equipment number, YC number) of every curve-recorded YC, the pairs of one equipment
// together.
using EquipYcList = std::vector<std::pair<unsigned, unsigned>>;

// One history store.
class CDBEngine {
public:
    virtual ~CDBEngine() = default;
    virtual bool initialize() = 0;
    virtual void cleanup() = 0;
    // New writers owned by the caller, or null.
    virtual CCurRecordIntoDB* createCurRecordIntoDB() = 0;
    virtual CCurMinMaxIntoDB* createCurMinMaxIntoDB() = 0;
    virtual bool needSchema() = 0;
    virtual bool prepareSchema(const EquipYcList& list) = 0;
    virtual bool isDayMinMaxRec() = 0;
};

// [PARAMETER] DATABASE, read on the first call and kept for the life of the process.
const std::string& DBToken();
// A new, not yet initialised engine for a DATABASE text: TDengine for exactly "TDENGINE",
// the SQL store for anything else.
CDBEngine* CreateDBEngine(const std::string& token);

class CCurRecordIntoDBManager {
public:
    // The engine of DBToken(), initialised; dropped when its initialisation fails.
    CCurRecordIntoDBManager();
    // Takes engine (may be null) and initialises it in the same way; for tests and tools.
    explicit CCurRecordIntoDBManager(CDBEngine* engine);
    // Deletes the engine without its cleanup.
    virtual ~CCurRecordIntoDBManager();
    CCurRecordIntoDBManager(const CCurRecordIntoDBManager&) = delete;
    CCurRecordIntoDBManager& operator=(const CCurRecordIntoDBManager&) = delete;

    // Without an engine these give null or false.
    CCurRecordIntoDB* createCurRecordIntoDB();
    CCurMinMaxIntoDB* createCurMinMaxIntoDB();
    bool needSchema();
    bool prepareSchema(const EquipYcList& list);
    bool isDayMinMaxRec();
    // The engine's cleanup, then the engine is deleted; the core's release calls it once.
    void cleanupDBEngine();

    bool hasEngine() const { return m_engine != nullptr; }

private:
    void adopt(CDBEngine* engine);

    CDBEngine* m_engine = nullptr;
};
