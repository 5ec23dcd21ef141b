// The history curve fetchers of the web plug-in: what the curve engine (curve_engine.h) reads
// the recorded day curves and daily statistics through, whichever store holds them. A
// CCurFetchManager picks the store from [PARAMETER] DATABASE and hands out one CCurFetch; its
// result sets yield one day at a time. The SQL store is curfetch_mysql.h, the TDengine store
// curfetch_tdeng.h. A manager, its fetcher and its result sets belong to one request thread;
// result sets are deleted before their fetcher.
#pragma once

#include <memory>

class CTime;
class CEquipClusterMng;

namespace webface {

// The day curves of a query, one day per next().
class CDateCurResultSet {
public:
    virtual ~CDateCurResultSet() = default;
    // The next day: its date into day, its curve into buf (at most size bytes, len the bytes
    // stored). False when no day is left.
    virtual bool next(CTime* day, unsigned char* buf, unsigned long size, unsigned& len) = 0;
    // Nothing more to read.
    virtual bool isLast() = 0;
};

// The daily statistics of a query, one day per next().
class CDateMinMaxAverageResultSet {
public:
    virtual ~CDateMinMaxAverageResultSet() = default;
    virtual bool next(CTime* day, float& average, float& min, float& max) = 0;
    virtual bool isLast() = 0;
};

// One store's reads and the write-back of a day curve. Every result is new and owned by the
// caller; null or false when the store cannot answer.
class CCurFetch {
public:
    virtual ~CCurFetch() = default;
    // The day curve of the local day of day.
    virtual CDateCurResultSet* retrieveCur(CTime* day, unsigned sta, unsigned equip, unsigned yc) = 0;
    // The day curves of days days from the local day of start, ascending.
    virtual CDateCurResultSet* retrieveCur(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                           unsigned yc) = 0;
    // Stores a whole day curve for the local day of day.
    virtual bool updateCur(CTime* day, unsigned sta, unsigned equip, unsigned yc, const unsigned char* record,
                           unsigned len) = 0;
    virtual CDateMinMaxAverageResultSet* retrieveMMA(CTime* day, unsigned sta, unsigned equip, unsigned yc) = 0;
    virtual CDateMinMaxAverageResultSet* retrieveMMA(CTime* start, unsigned days, unsigned sta, unsigned equip,
                                                     unsigned yc) = 0;
    // Whether the store names its tables after the equipment clusters (then hand it the list).
    virtual bool needEquipClusterMng() = 0;
    virtual void setEquipClusterMng(std::shared_ptr<CEquipClusterMng> clusters) = 0;
};

// One history store as the web plug-in sees it (not the core's engine of that name).
class CDBEngine {
public:
    virtual ~CDBEngine() = default;
    virtual bool initialize() = 0;
    // A new fetcher owned by the caller, or null.
    virtual CCurFetch* createFetch() = 0;
};

class CCurFetchManager {
public:
    // The store of [PARAMETER] DATABASE ("TDENGINE" exactly: TDengine; else SQL), read now;
    // without an engine when it cannot be initialised.
    CCurFetchManager();
    // Takes engine (may be null) and initialises it in the same way; for tests.
    explicit CCurFetchManager(CDBEngine* engine);
    virtual ~CCurFetchManager();
    CCurFetchManager(const CCurFetchManager&) = delete;
    CCurFetchManager& operator=(const CCurFetchManager&) = delete;

    // The engine's fetcher, or null without an engine.
    CCurFetch* createFetch();
    bool hasEngine() const { return m_engine != nullptr; }

private:
    CDBEngine* m_engine = nullptr;
};

// 00:00:00 of the local day `days` days after the local day that starts at dayStart.
CTime DayStartAfter(const CTime& dayStart, long days);

}  // namespace webface
