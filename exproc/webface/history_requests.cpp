// "/dataread" and "/dataupdate" (history_requests.h): the request elements, the rights checks,
// the analog curves through the curve engine (curve_engine.h) and the digital series from
// yx_rec with their sampling.
#include "history_requests.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/value.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/module_frame.h"
#include "common/time_text.h"
#include "corehub/datarec/day_curve.h"
#include "curfetch/cur_fetch.h"
#include "curve_engine.h"
#include "real_time_mng.h"
#include "usr_context.h"
#include "web_clock.h"

namespace webface {

namespace {

// Bits of the status word that fpUpGetYXStatus returns; if any of them is set, AddDigital drops a
// YX that has no recorded change in its window.
constexpr uint32_t kStatusInvalid = 0x300;

// Writes out only when the member is a JSON whole number that fits unsigned. A negative,
// fractional, text or absent member returns false and leaves out as it was.
bool UnsignedMember(const Json::Value& e, const char* name, unsigned& out)
{
    const Json::Value& v = e[name];
    if (!v.isUInt())
        return false;
    out = v.asUInt();
    return true;
}

// One element of "/dataread" as read from the request.
struct ReadElement {
    unsigned sta = 0;
    unsigned equip = 0;
    unsigned point = 0;
    // True when the element names yc_no, false when it names yx_no.
    bool analog = true;
    CTime from;
    CTime to;
    unsigned type = 0;
    // Set by an "interval" of the text "month". AddAnalog and AddDigital test it before the times
    // list, so it wins over that list.
    bool month = false;
    // The "interval" minutes times 60. 0 leaves the step to the curve engine (analog) or to
    // RecordingPeriod (digital).
    int64_t intervalSeconds = 0;
    bool timesGiven = false;  // an array of more than one element, or of one non-empty text
    // Seconds of day in ascending order, from ParseTimesOfDay. This can be empty even when
    // timesGiven is true, for example when no entry is valid "hh:mm".
    std::vector<int> times;
};

// False for an element that adds nothing whatever the history holds.
bool ReadElementOf(const Json::Value& e, ReadElement& out)
{
    // sta_n and equip_no are both required. When yc_no and yx_no are both present, yc_no is tested
    // first and the element is read as analog.
    if (!e.isObject() || !UnsignedMember(e, "sta_n", out.sta) || !UnsignedMember(e, "equip_no", out.equip))
        return false;
    if (UnsignedMember(e, "yc_no", out.point))
        out.analog = true;
    else if (UnsignedMember(e, "yx_no", out.point))
        out.analog = false;
    else
        return false;
    // The default window is the whole current day of the wall clock, from its midnight to the next
    // one.
    const CTime today = DayStart(CWebClock::Get().WallNow());
    out.from = e["from"].isString() ? CTimeFromStr(e["from"].asString()) : today;
    out.to = e["to"].isString() ? CTimeFromStr(e["to"].asString()) : DayStartAfter(today, 1);
    if (!(out.from < out.to))
        return false;  // an inverted or empty window
    // AddAnalog narrows the span to int32_t, so any window longer than INT32_MAX seconds (about 68
    // years) is refused here.
    if ((out.to - out.from).GetTotalSeconds() > INT32_MAX)
        return false;
    if (e["type"].isUInt())
        out.type = e["type"].asUInt();
    const Json::Value& interval = e["interval"];
    // Any other text leaves intervalSeconds at 0.
    if (interval.isString() && interval.asString() == "month") {
        out.month = true;
    } else if (interval.isIntegral()) {
        // Minutes whose seconds are a positive 32-bit number, or 0 (automatic).
        if (!interval.isUInt64() || interval.asUInt64() > static_cast<uint64_t>(INT32_MAX / 60))
            return false;
        out.intervalSeconds = static_cast<int64_t>(interval.asUInt64()) * 60;
    }
    const Json::Value& times = e["times"];
    if (times.isArray()) {
        // [] and [""] do not count as given. ["08:00"] counts, and so does ["x","y"], even though
        // neither entry parses.
        out.timesGiven = times.size() > 1 || (times.size() == 1 && times[0].isString() && !times[0].asString().empty());
        std::vector<std::string> texts;
        for (const Json::Value& t : times)
            if (t.isString())
                texts.push_back(t.asString());
        // Entries that are not strings are dropped before parsing.
        out.times = ParseTimesOfDay(texts);
    }
    return true;
}

bool TimesUsable(const ReadElement& e)
{
    // Times apply only with an interval of 0 or whole days; 1440 minutes gives 86400 % 86400 == 0.
    // An analog element also needs type 0. For example, a 60-minute interval gives 3600 % 86400 !=
    // 0, so the times are ignored.
    return e.timesGiven && e.intervalSeconds % 86400 == 0 && (!e.analog || e.type == 0);
}

void AddAnalog(const ReadElement& e, Json::Value& answer)
{
    HistoryCurSeri rec;
    rec.sta_n = e.sta;
    rec.equip_no = e.equip;
    rec.yc_no = e.point;
    rec.begin = e.from;
    rec.span = static_cast<int32_t>((e.to - e.from).GetTotalSeconds());
    rec.interval = static_cast<int32_t>(e.intervalSeconds);
    // Types 0 to 5 are passed on. Any larger type becomes -1 and the element adds nothing.
    rec.type = e.type > 5 ? -1 : static_cast<int32_t>(e.type);
    if (rec.type < 0)
        return;
    // The curve engine fills count and the samples in rec. A month interval comes first, then
    // usable times, then the plain curve.
    if (e.month)
        PromptCurveMonthInterval(&rec);
    else if (TimesUsable(e))
        GetDataAtTimes(&rec, e.times);
    else
        PromptCurve(&rec);
    // An element whose curve has no samples is left out of the answer.
    if (rec.count == 0)
        return;
    Json::Value obj(Json::objectValue);
    obj["sta_n"] = e.sta;
    obj["equip_no"] = e.equip;
    obj["yc_no"] = e.point;
    Json::Value& times = obj["time"] = Json::Value(Json::arrayValue);
    const char* names[] = {"value", "avg", "max", "min"};
    // Type 5 gives three columns, named avg, max and min (names[c + 1]). Every other type gives
    // one "value" column, which is column 0 of the engine.
    const unsigned columns = rec.type == 5 ? 3 : 1;
    for (unsigned c = 0; c < columns; ++c)
        obj[names[rec.type == 5 ? c + 1 : 0]] = Json::Value(Json::arrayValue);
    for (unsigned i = 0; i < rec.count; ++i) {
        times.append(CurvePointTime(rec, i));
        for (unsigned c = 0; c < columns; ++c)
            obj[names[rec.type == 5 ? c + 1 : 0]].append(static_cast<double>(CurvePointValue(rec, i, c)));
    }
    answer.append(obj);
}

void AddDigital(const ReadElement& e, Json::Value& answer)
{
    // Without a real-time manager, no digital element can answer.
    CRealTimeMng* mng = realTimeMng();
    if (mng == nullptr)
        return;
    YxChanges changes;
    // The YX must exist and raise alarms of level 2 or more; the equipment table stays shared
    // while its history is read.
    const bool found = mng->forEquip(e.equip, [&](const CEquip* equip) {
        const CYXRcord* yx = equip != nullptr ? equip->GetYXRecord(e.point) : nullptr;
        if (yx == nullptr || yx->MaxAlarmLevel() < 2)
            return false;
        return PromptYXAround(e.equip, e.point, e.from, e.to, changes);
    });
    // Only a true result from forEquip goes on to sampling.
    if (!found)
        return;
    // With no recorded change, the live status stands for the whole window. The element is dropped
    // when that status cannot be read or carries a bit of kStatusInvalid.
    if (changes.empty()) {
        int state = 0;
        if (exproc::fpUpGetYXStatus == nullptr ||
            (exproc::fpUpGetYXStatus(e.sta, e.equip, e.point, state) & kStatusInvalid) != 0)
            return;
        changes.emplace_back(e.from, state != 0 ? 1 : 0);
    } else if (changes.front().first > e.from) {
        changes.insert(changes.begin(), {e.from, changes.front().second != 0 ? 0 : 1});
    }
    YxSampling how;
    if (e.month) {
        how.mode = YxSampling::Mode::Month;
    } else if (TimesUsable(e)) {
        how.mode = YxSampling::Mode::Times;
        how.times = e.times;
    } else {
        // Mode stays Step here. An interval of 0 falls back to RecordingPeriod().
        how.step = e.intervalSeconds != 0 ? e.intervalSeconds : RecordingPeriod();
    }
    const auto samples = SampleYx(changes, e.from, e.to, how);
    Json::Value obj(Json::objectValue);
    obj["sta_n"] = e.sta;
    obj["equip_no"] = e.equip;
    obj["yx_no"] = e.point;
    Json::Value& times = obj["time"] = Json::Value(Json::arrayValue);
    Json::Value& values = obj["value"] = Json::Value(Json::arrayValue);
    // The offsets are seconds counted by SampleYx, and the states are 0 or 1.
    for (const auto& [offset, state] : samples) {
        times.append(static_cast<Json::Int64>(offset));
        values.append(state);
    }
    answer.append(obj);
}

}  // namespace

std::vector<int> ParseTimesOfDay(const std::vector<std::string>& texts)
{
    std::vector<int> out;
    for (const std::string& t : texts) {
        int hour = -1;
        int minute = -1;
        // sscanf accepts "8:5" (29100 seconds) and ignores text after the minute, so "08:30x"
        // passes. Empty or unparsable entries are skipped.
        if (t.empty() || std::sscanf(t.c_str(), "%d:%d", &hour, &minute) != 2)
            continue;
        // "24:00" and "12:60" are dropped. Duplicates are kept.
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
            continue;
        out.push_back(hour * 3600 + minute * 60);
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::string YxBeforeSql(const std::string& t, const std::string& v)
{
    // The latest record at or before the first ? time, so the state in force at from.
    return "SELECT " + t + ", " + v + " FROM yx_rec WHERE equip_no=? AND yx_no=? AND " + t + "<=? ORDER BY " + t +
           " DESC LIMIT 1";
}

std::string YxWithinSql(const std::string& t, const std::string& v)
{
    // Records strictly after from and up to and including to, oldest first.
    return "SELECT " + t + ", " + v + " FROM yx_rec WHERE equip_no=? AND yx_no=? AND " + t + ">? AND " + t +
           "<=? ORDER BY " + t;
}

bool PromptYXAround(unsigned equip, unsigned yx, const CTime& from, const CTime& to, YxChanges& list)
{
    // The list is cleared first, so every false return leaves it empty.
    list.clear();
    CBorrowedConnection conn(getDbHold(), 8000);
    // No connection borrowed from the shared hold means no history.
    if (conn.get() == nullptr)
        return false;
    try {
        const std::string t = conn.hold()->escapeId("time");
        const std::string v = conn.hold()->escapeId("value");
        // The state at from, then every change of the window in time order.
        std::unique_ptr<sql::PreparedStatement> before(conn.get()->prepareStatement(YxBeforeSql(t, v)));
        std::unique_ptr<sql::PreparedStatement> within(conn.get()->prepareStatement(YxWithinSql(t, v)));
        // Parameters 1 to 3 are the same for both statements; only the window query has a fourth.
        for (sql::PreparedStatement* st : {before.get(), within.get()}) {
            st->setUInt(1, equip);
            st->setUInt(2, yx);
            st->setString(3, TimeToStr(from));
        }
        within->setString(4, TimeToStr(to));
        // The before query runs first, so its row, if any, leads the list ahead of the ascending
        // window rows. SampleYx relies on this order.
        for (sql::PreparedStatement* st : {before.get(), within.get()}) {
            std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
            while (rs->next())
                list.emplace_back(CTimeFromStr(rs->getString(1)), static_cast<uint8_t>(rs->getUInt(2)));
        }
        return true;
    } catch (const sql::SQLException& e) {
        printSqlError("exproc", "PromptYXAround", __LINE__, e, SqlCodeLabel::Database);
        // Rows read before the error are discarded.
        list.clear();
        return false;
    }
}

std::vector<std::pair<int64_t, int>> SampleYx(const YxChanges& changes, const CTime& from, const CTime& to,
                                              const YxSampling& how)
{
    std::vector<std::pair<int64_t, int>> out;
    // Empty changes or an empty or inverted window give no samples.
    if (changes.empty() || !(from < to))
        return out;
    const int64_t length = (to - from).GetTotalSeconds();
    // changes[0] is the state at from, so the cursor starts at the second entry.
    size_t next = 1;
    int state = changes.front().second != 0 ? 1 : 0;
    // Samples come in increasing time: every change up to the sample counts.
    auto stateAt = [&](const CTime& at) {
        while (next < changes.size() && changes[next].first <= at)
            state = changes[next++].second != 0 ? 1 : 0;
        return state;
    };
    auto emit = [&](int64_t offset, const CTime& at) {
        out.emplace_back(offset, stateAt(at));
        // Returns false once kMaxYxSamples (0x8000) samples are stored, which ends the loop that
        // called it.
        return out.size() < kMaxYxSamples;
    };
    switch (how.mode) {
    case YxSampling::Mode::Month: {
        const CTime midnight = DayStart(from);
        // Here the offsets count from midnight of from's day, not from from. With from at 06:00,
        // the first offset is 21600.
        const int64_t first = (from - midnight).GetTotalSeconds();
        int lastMonth = -1;
        for (int64_t offset = first; offset <= first + length; offset += 86400) {
            const CTime at = midnight + CTimeSpan(offset);
            // year * 12 + month is unique for each calendar month. One sample is kept per month,
            // on the first day walked in it, at from's time of day.
            const int month = at.GetYear() * 12 + at.GetMonth();
            if (month == lastMonth) {
                // Skipped days still move the state cursor forward.
                stateAt(at);
                continue;
            }
            lastMonth = month;
            if (!emit(offset, at))
                break;
        }
        break;
    }
    case YxSampling::Mode::Times:
        // Only whole days of the window are sampled. A 36-hour window gives length / 86400 = 1, so
        // only day 0. An empty times list gives no samples.
        for (int64_t n = 0; n < length / 86400 && out.size() < kMaxYxSamples; ++n)
            for (int s : how.times) {
                const int64_t offset = n * 86400 + s;
                const CTime at = from + CTimeSpan(offset);
                // This break leaves only the inner loop. The outer condition stops the walk once
                // the cap is reached.
                if (at > to || !emit(offset, at))
                    break;
            }
        break;
    case YxSampling::Mode::Step:
        // A non-positive step would never advance, so it yields nothing.
        if (how.step <= 0)
            break;
        // Both ends are included. A one-hour window with step 600 gives 7 samples, at offsets 0 to
        // 3600.
        for (int64_t offset = 0; offset <= length; offset += how.step)
            if (!emit(offset, from + CTimeSpan(offset)))
                break;
        break;
    }
    return out;
}

void AckDataRead(CUsrContext& session, const std::string& request, std::string& answer)
{
    Json::Value list;
    // A request that is not a non-empty JSON array leaves answer unchanged.
    if (!ParseJsonText(request, list) || !list.isArray() || list.empty())
        return;
    // One snapshot of the rights serves every element.
    const std::shared_ptr<const CUsrRights> rights = session.Rights();
    Json::Value out(Json::arrayValue);
    for (const Json::Value& element : list) {
        ReadElement e;
        // Invalid or unreadable elements are skipped without a trace, so the answer may be "[]".
        if (!ReadElementOf(element, e) || !rights->EquipReadable(e.equip))
            continue;
        if (e.analog)
            AddAnalog(e, out);
        else
            AddDigital(e, out);
    }
    answer = WriteCompactJson(out);
}

void AckDataUpdate(CUsrContext& session, const std::string& request, std::string& answer)
{
    Json::Value r;
    unsigned sta = 0, equip = 0, yc = 0;
    // Any missing or mistyped member leaves answer unchanged.
    if (!ParseJsonText(request, r) || !r.isObject() || !UnsignedMember(r, "sta_n", sta) ||
        !UnsignedMember(r, "equip_no", equip) || !UnsignedMember(r, "yc_no", yc) || !r["time"].isString() ||
        !r["value"].isNumeric())
        return;
    bool done = false;
    // Without the configure right, the answer is {"success":false}, not nothing. The value is
    // narrowed to float.
    if (session.Rights()->EquipConfigurable(equip))
        done = UpdateCurve(sta, equip, yc, CTimeFromStr(r["time"].asString()), r["value"].asFloat());
    Json::Value out(Json::objectValue);
    out["success"] = done;
    answer = WriteCompactJson(out);
}

}  // namespace webface
