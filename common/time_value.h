// CTime (a point in time, nanoseconds since the epoch, local calendar fields cached on first
// use) and CTimeSpan (a signed span of whole seconds). CTime crosses module boundaries by
// pointer, so its layout (vptr, 64-bit point, cache pointer) is fixed and checked below.
// Time texts (parsing and printing) are in time_text.h.
// A CTime has no lock: its cache is filled by the first reader, so one object must not be read
// for the first time by two threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

class CTimeSpan {
public:
    CTimeSpan() = default;
    CTimeSpan(int64_t seconds) : m_seconds(seconds) {}
    explicit CTimeSpan(std::chrono::seconds span) : m_seconds(span.count()) {}
    CTimeSpan(long days, int hours, int minutes, int seconds)
        : m_seconds(86400LL * days + 3600LL * hours + 60LL * minutes + seconds)
    {
    }

    std::chrono::seconds GetTimeSpan() const { return std::chrono::seconds(m_seconds); }
    int64_t GetTotalSeconds() const { return m_seconds; }
    int64_t GetTotalMinutes() const { return m_seconds / 60; }
    int64_t GetDays() const { return m_seconds / 86400; }
    int64_t GetSeconds() const { return m_seconds - 60 * (m_seconds / 60); }

private:
    int64_t m_seconds = 0;
};

class CTime {
public:
    using time_point = std::chrono::system_clock::time_point;

    CTime();                                   // now
    CTime(time_point point);                   // NOLINT: a time point is a time
    explicit CTime(unsigned int seconds);      // seconds since the epoch, through local time
    // Local time from fields; any field out of range (year < 1900, month 1-12, day 1-31,
    // hour 0-23, minute and second 0-59) gives now. dst -1 lets the C library decide.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    CTime(const CTime& other);
    virtual ~CTime();

    CTime& operator=(const CTime& other);
    CTime& operator=(time_point point);

    static CTime GetCurrentTime();

    time_point GetTimePoint() const { return m_point; }
    // Seconds since the epoch, truncated toward zero.
    int64_t GetTime() const;

    CTime operator+(CTimeSpan span) const;
    CTime operator-(CTimeSpan span) const;
    CTime& operator-=(CTimeSpan span);
    CTime& operator+=(CTimeSpan span);
    CTimeSpan operator-(const CTime& other) const;

    bool operator<(const CTime& o) const { return m_point < o.m_point; }
    bool operator<=(const CTime& o) const { return m_point <= o.m_point; }
    bool operator>(const CTime& o) const { return m_point > o.m_point; }
    bool operator>=(const CTime& o) const { return m_point >= o.m_point; }
    bool operator==(const CTime& o) const { return m_point == o.m_point; }
    bool operator!=(const CTime& o) const { return m_point != o.m_point; }

    // The broken-down local time, computed on the first call and cached.
    const struct tm* LocalTm() const;
    // strftime of the local time into 128 bytes ("" when the text would not fit).
    std::string Format(const char* fmt) const;
    std::string Format(const std::string& fmt) const { return Format(fmt.c_str()); }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 Sunday .. 7 Saturday

    // Frees the cache; every in-place change calls it first.
    void release() const;

private:
    time_point m_point;
    mutable struct tm* m_tm = nullptr;
};

// Every module compiles this class and hands it to others by pointer.
static_assert(sizeof(CTime) == 24, "CTime layout is shared by every module");
static_assert(sizeof(CTimeSpan) == 8, "CTimeSpan layout is shared by every module");
static_assert(sizeof(std::chrono::system_clock::rep) == 8 &&
                  std::chrono::system_clock::period::den == 1000000000,
              "CTime keeps nanoseconds in a signed 64-bit count");
