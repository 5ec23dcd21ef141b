// The system's date-time texts: parsing ("2024/5/6 7:8:9", "2024-05-06 07:08:09", date only),
// printing "%Y-%m-%d %H:%M:%S", reading "HH:MM", and the time-stamped console line.
// All of them work in local time and are reentrant.
#pragma once

#include <string>

#include "common/time_value.h"

// Tries "%d/%d/%d %d:%d:%d", "%d/%d/%d", "%d-%d-%d %d:%d:%d", "%d-%d-%d" in that order; a form
// counts when all its numbers are read and in range (year 1970-2100, month 1-12, day 1-31,
// hour 0-23, minute and second 0-59). No form: 2000-01-01 00:00:00. Trailing text is ignored.
CTime CTimeFromStr(const std::string& text);

// "%Y-%m-%d %H:%M:%S" of the local time.
std::string TimeToStr(const CTime& t);

// Only "%d-%d-%d %d:%d:%d" with the ranges above; out is untouched on failure.
bool strToTime(const std::string& text, CTime& out);

// "%d:%d" with hour 0-23 and minute 0-59; outputs untouched on failure.
bool strToHHMM(const std::string& text, unsigned char& hour, unsigned char& minute);

// Writes "[%H:%M:%S] " of t (now when null), the text and a newline to standard output in
// one write, bypassing stdio buffers.
void outMsg(const std::string& text, const CTime* t = nullptr);
