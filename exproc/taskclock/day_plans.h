// Which time tables a day uses: the week plan (CWeekPlan, table ids per weekday from the rows
// of procweektable) and the special-date plan (CSpecDatePlan, one table id per calendar date
// from procspectable). The scheduler that asks them is in time_table_mng.h.
// Threads: loaded before the timer starts; read on the timer thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/time_value.h"

namespace sql {
class Connection;
}

namespace taskclock {

class CWeekPlan {
public:
    static constexpr int kDays = 8;  // index 1 Sunday .. 7 Saturday; 0 is never filled

    // Every row of procweektable (ordered by id) adds its column of each weekday to that day's
    // list, whatever the value (a NULL cell reads 0).
    void InitDayTable(sql::Connection* conn);
    // Adds one row's ids in the column order mon, tues, wed, thurs, fri, sat, sun.
    void AddRow(const uint32_t (&monToSun)[7]);

    // The number of ids of now's weekday.
    int GetTimeTableCount(const CTime& now) const;
    // The id at position column of now's weekday; -1 outside 0 .. count - 1.
    int64_t TimeTableId(const CTime& now, int column) const;

private:
    std::vector<int64_t> m_ids[kDays];
};

class CSpecDatePlan {
public:
    // Rows of procspectable ordered by date: a "date" of exactly two "-"-separated parts
    // (month, day) gives an entry; other rows are skipped.
    void InitDateTable(sql::Connection* conn);
    // Adds the entry of one row; false when the date does not have two parts.
    bool AddRow(const std::string& date, uint32_t tableid);

    // The table id of the first entry with now's month and day; -1 when none.
    int64_t TimeTableId(const CTime& now) const;
    int Count() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        int month;
        int day;
        int64_t tableId;
    };
    std::vector<Entry> m_entries;
};

}  // namespace taskclock
