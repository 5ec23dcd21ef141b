// Parsing and printing of the system's date-time texts, and the console line writer.
#include "common/time_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool DateInRange(int year, int month, int day)
{
    return year >= 1970 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ClockInRange(int hour, int minute, int second)
{
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// One of the four forms; withClock false reads the date only (midnight).
bool ReadForm(const std::string& text, bool slash, bool withClock, int f[6])
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const char* p = text.c_str();
    if (withClock) {
        int n = slash ? std::sscanf(p, "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s)
                      : std::sscanf(p, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        if (n != 6 || !ClockInRange(h, mi, s))
            return false;
    } else {
        int n = slash ? std::sscanf(p, "%d/%d/%d", &y, &mo, &d) : std::sscanf(p, "%d-%d-%d", &y, &mo, &d);
        if (n != 3)
            return false;
    }
    if (!DateInRange(y, mo, d))
        return false;
    f[0] = y; f[1] = mo; f[2] = d; f[3] = h; f[4] = mi; f[5] = s;
    return true;
}

}  // namespace

CTime CTimeFromStr(const std::string& text)
{
    int f[6];
    if (ReadForm(text, true, true, f) || ReadForm(text, true, false, f) ||
        ReadForm(text, false, true, f) || ReadForm(text, false, false, f))
        return CTime(f[0], f[1], f[2], f[3], f[4], f[5], -1);
    return CTime(2000, 1, 1, 0, 0, 0, -1);
}

std::string TimeToStr(const CTime& t)
{
    return t.Format("%Y-%m-%d %H:%M:%S");
}

bool strToTime(const std::string& text, CTime& out)
{
    int f[6];
    if (!ReadForm(text, false, true, f))
        return false;
    out = CTime(f[0], f[1], f[2], f[3], f[4], f[5], -1);
    return true;
}

bool strToHHMM(const std::string& text, unsigned char& hour, unsigned char& minute)
{
    int h = 0, m = 0;
    if (std::sscanf(text.c_str(), "%d:%d", &h, &m) != 2)
        return false;
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return false;
    hour = static_cast<unsigned char>(h);
    minute = static_cast<unsigned char>(m);
    return true;
}

void outMsg(const std::string& text, const CTime* t)
{
    CTime now;
    const CTime& when = t != nullptr ? *t : now;
    std::string line = when.Format("[%H:%M:%S] ");
    line += text;
    line += '\n';
    // One write in the normal case, so lines from several threads do not interleave; the loop
    // only finishes a write that a signal or a full pipe cut short.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}
