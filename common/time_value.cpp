// CTime and its local-time cache. The cache is dropped by every in-place change and never
// copied, so a copy never shares (or double-frees) another object's cache.
#include "common/time_value.h"

using std::chrono::system_clock;

namespace {

bool FieldsInRange(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

CTime::CTime() : m_point(system_clock::now()) {}

CTime::CTime(time_point point) : m_point(point) {}

CTime::CTime(unsigned int seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    m_point = system_clock::from_time_t(mktime(&local));
}

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst)
{
    if (!FieldsInRange(year, month, day, hour, minute, second)) {
        m_point = system_clock::now();
        return;
    }
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = dst;
    // mktime normalises a day beyond the month's end into the next month; a time it cannot
    // represent comes back as -1, one second before the epoch.
    m_point = system_clock::from_time_t(mktime(&fields));
}

CTime::CTime(const CTime& other) : m_point(other.m_point) {}

CTime::~CTime()
{
    release();
}

CTime& CTime::operator=(const CTime& other)
{
    if (this != &other) {
        release();
        m_point = other.m_point;
    }
    return *this;
}

CTime& CTime::operator=(time_point point)
{
    release();
    m_point = point;
    return *this;
}

CTime CTime::GetCurrentTime()
{
    return CTime(system_clock::now());
}

int64_t CTime::GetTime() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(m_point.time_since_epoch()).count();
}

CTime CTime::operator+(CTimeSpan span) const
{
    return CTime(m_point + span.GetTimeSpan());
}

CTime CTime::operator-(CTimeSpan span) const
{
    return CTime(m_point - span.GetTimeSpan());
}

CTime& CTime::operator-=(CTimeSpan span)
{
    release();
    m_point -= span.GetTimeSpan();
    return *this;
}

CTime& CTime::operator+=(CTimeSpan span)
{
    release();
    m_point += span.GetTimeSpan();
    return *this;
}

CTimeSpan CTime::operator-(const CTime& other) const
{
    // duration_cast truncates toward zero.
    return CTimeSpan(std::chrono::duration_cast<std::chrono::seconds>(m_point - other.m_point));
}

const struct tm* CTime::LocalTm() const
{
    if (m_tm == nullptr) {
        // system_clock::to_time_t truncates toward zero; a point before the epoch with a
        // fraction must round down to stay in its own second.
        auto secs = std::chrono::floor<std::chrono::seconds>(m_point.time_since_epoch());
        time_t t = static_cast<time_t>(secs.count());
        auto* fields = new tm();
        localtime_r(&t, fields);
        m_tm = fields;
    }
    return m_tm;
}

std::string CTime::Format(const char* fmt) const
{
    if (fmt == nullptr)
        return std::string();
    char buf[128];
    size_t n = strftime(buf, sizeof buf, fmt, LocalTm());
    return std::string(buf, n);
}

int CTime::GetYear() const { return LocalTm()->tm_year + 1900; }
int CTime::GetMonth() const { return LocalTm()->tm_mon + 1; }
int CTime::GetDay() const { return LocalTm()->tm_mday; }
int CTime::GetHour() const { return LocalTm()->tm_hour; }
int CTime::GetMinute() const { return LocalTm()->tm_min; }
int CTime::GetSecond() const { return LocalTm()->tm_sec; }
int CTime::GetDayOfWeek() const { return LocalTm()->tm_wday + 1; }

void CTime::release() const
{
    delete m_tm;
    m_tm = nullptr;
}
