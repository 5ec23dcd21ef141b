// The history requests of a session: "/dataread" (analog curves through the curve engine,
// digital series from the recorded state changes in yx_rec) and "/dataupdate" (the correction
// of one recorded curve sample). An element needs the session's read right on its equipment;
// a correction its configure right. The route layer runs these under the session lock
// (auth_mng.h), which also keeps the engine's shared buffer to one request at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/time_value.h"

namespace webface {

class CUsrContext;

// The answer: a compact JSON array of the elements that gave data; nothing for a request
// that is not a non-empty array.
void AckDataRead(CUsrContext& session, const std::string& request, std::string& answer);
// {"success":bool}; nothing without all five members.
void AckDataUpdate(CUsrContext& session, const std::string& request, std::string& answer);

// The recorded changes of a YX that matter for (from, to]: the last at or before from, then
// every one after it up to to, in time order. False without a connection or on an SQL error.
using YxChanges = std::vector<std::pair<CTime, uint8_t>>;
bool PromptYXAround(unsigned equip, unsigned yx, const CTime& from, const CTime& to, YxChanges& list);
// Its two reads, with a ? for the equipment, the YX, from (and to); t and v: the quoted names
// of time and value.
std::string YxBeforeSql(const std::string& t, const std::string& v);
std::string YxWithinSql(const std::string& t, const std::string& v);

// How a digital series is sampled: every step seconds, at times of day, or once a month.
struct YxSampling {
    enum class Mode { Step, Times, Month } mode = Mode::Step;
    int64_t step = 600;
    std::vector<int> times;
};
constexpr size_t kMaxYxSamples = 0x8000;
// (offset, state) samples of the window; changes begin with the state at from. Each sample
// takes the last change at or before it; at most kMaxYxSamples.
std::vector<std::pair<int64_t, int>> SampleYx(const YxChanges& changes, const CTime& from, const CTime& to,
                                              const YxSampling& how);

// The seconds of day of the "hh:mm" texts of a times list, ascending; others are left out.
std::vector<int> ParseTimesOfDay(const std::vector<std::string>& texts);

}  // namespace webface
