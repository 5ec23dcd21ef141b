// The synchronisation queue of history curves (syn_cur_rec.h): the sorted list of missing
// day curves, the requests sent for them and the replies waiting to be merged.
// A reply comes from a remote station, so it is checked before anything of it is kept: only
// the curves its request asked for, seconds of the day in range, at most one point a second.
#include "corehub/syn_cur_rec.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "corehub/core_app.h"
#include "corehub/equip.h"
#include "corehub/equip_history.h"
#include "corehub/equip_registry.h"

namespace {

// The reason of an equipment whose curves answered could not all be stored.
const char* const kUnstoredReason = "its curves could not be stored";

int64_t DayKey(const CTime& day)
{
    return DayStart(day).GetTime();
}

template <class T>
int CompareNumber(T searched, T entry)
{
    return searched == entry ? 0 : (searched < entry ? 1 : -1);
}

// The curves of one reply element, or nothing when the element is malformed: an object with
// "yc_no", "date", and "time" and "value" arrays of one non-zero length of at most a day's
// points; seconds within the day, each at most once; numbers for values.
std::optional<CSynCurRec::ReceivedCurve> ReadElement(const Json::Value& item)
{
    if (!item.isObject() || !item["yc_no"].isUInt() || !item["date"].isString())
        return std::nullopt;
    const Json::Value& times = item["time"];
    const Json::Value& values = item["value"];
    if (!times.isArray() || !values.isArray() || times.size() != values.size() || times.empty() ||
        times.size() > kDayCurveMaxPoints)
        return std::nullopt;
    CSynCurRec::ReceivedCurve curve;
    curve.yc = item["yc_no"].asUInt();
    curve.day = DayStart(CTimeFromStr(item["date"].asString()));
    curve.points.reserve(times.size());
    for (Json::ArrayIndex i = 0; i < times.size(); ++i) {
        if (!times[i].isInt() || !values[i].isNumeric())
            return std::nullopt;
        const int second = times[i].asInt();
        const double value = values[i].asDouble();
        if (second < 0 || second > 86399 || !std::isfinite(value))
            return std::nullopt;
        curve.points.push_back({second, static_cast<float>(value)});
    }
    std::stable_sort(curve.points.begin(), curve.points.end(),
                     [](const DayCurvePoint& a, const DayCurvePoint& b) { return a.second < b.second; });
    for (size_t i = 1; i < curve.points.size(); ++i) {
        if (curve.points[i].second == curve.points[i - 1].second)
            return std::nullopt;
    }
    return curve;
}

}  // namespace

// ---- CCurRec ------------------------------------------------------------------------------

CSynCurRec::CCurRec::CCurRec(unsigned sta, unsigned equip, unsigned yc, const CTime& day)
    : m_sta(sta), m_equip(equip), m_yc(yc), m_day(DayStart(day)), m_dayKey(m_day.GetTime())
{
}

int CSynCurRec::CCurRec::Compare(unsigned sta, unsigned equip) const
{
    if (int c = CompareNumber(sta, m_sta))
        return c;
    return CompareNumber(equip, m_equip);
}

int CSynCurRec::CCurRec::Compare(unsigned sta, unsigned equip, unsigned yc, const CTime& day) const
{
    if (int c = Compare(sta, equip))
        return c;
    if (int c = CompareNumber(yc, m_yc))
        return c;
    return CompareNumber(DayKey(day), m_dayKey);
}

// ---- the list -----------------------------------------------------------------------------

std::shared_ptr<CSynCurRec> CSynCurRec::Create()
{
    return std::shared_ptr<CSynCurRec>(new CSynCurRec());
}

void CSynCurRec::addCur(unsigned sta, unsigned equip, unsigned yc, const CTime& day, uint32_t losses)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sealed)
        return;
    // Equal to or smaller than the last entry: already listed, or out of order.
    if (!m_list.empty() && m_list.back().Compare(sta, equip, yc, day) >= 0)
        return;
    m_list.emplace_back(sta, equip, yc, day);
    // A later sweep of the same round may list more of the equipment, with a later count:
    // the first count stays, so that a loss since the first listing keeps the mark off.
    auto [at, first] = m_parts.try_emplace({sta, equip});
    if (first)
        at->second.losses = losses;
    ++at->second.open;
}

std::optional<CSynCurRec::CCurRec> CSynCurRec::GetCurRec(unsigned sta, unsigned equip, unsigned yc,
                                                         const CTime& day)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto at = std::lower_bound(m_list.begin(), m_list.end(), 0, [&](const CCurRec& entry, int) {
        return entry.Compare(sta, equip, yc, day) < 0;  // the entry is smaller than the key
    });
    if (at != m_list.end() && at->Compare(sta, equip, yc, day) == 0)
        return *at;
    return std::nullopt;
}

bool CSynCurRec::exist(unsigned sta, unsigned equip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_list.begin(), m_list.end(),
                       [&](const CCurRec& entry) { return entry.Compare(sta, equip) == 0; });
}

void CSynCurRec::seal()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sealed)
        return;
    m_sealed = true;
    m_failed = false;
    m_unstored = false;
    m_answered = 0;
    if (!m_list.empty()) {
        const std::string text = getCoreHubApp()->Format(179, static_cast<int>(m_list.size()));
        trace("%s", text.c_str());
        log_info("%s", text.c_str());
    }
}

bool CSynCurRec::sealed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sealed;
}

bool CSynCurRec::emptyLocked() const
{
    return m_pending == 0 && m_list.empty() && m_received.empty() && m_merging == 0 && m_toMark.empty();
}

bool CSynCurRec::empty()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return emptyLocked();
}

bool CSynCurRec::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (emptyLocked()) {
        m_sealed = false;
        m_parts.clear();  // every part ended with the round; the next round starts afresh
    }
    return m_sealed;
}

unsigned CSynCurRec::pending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

bool CSynCurRec::unstored()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unstored;
}

// ---- requests -----------------------------------------------------------------------------

std::optional<CSynCurRec::Request> CSynCurRec::takeLocked(uint64_t id)
{
    auto at = m_requests.find(id);
    if (at == m_requests.end())
        return std::nullopt;
    Request request = std::move(at->second);
    m_requests.erase(at);
    m_pending -= std::min(m_pending, request.curves);
    return request;
}

void CSynCurRec::answeredLocked(const Request& request)
{
    ++m_answered;
    closeLocked({request.sta, request.equip}, request.curves);
    doneLocked();
}

void CSynCurRec::notFetchedLocked(const Request& request, const std::string& why)
{
    m_failed = true;
    auto at = m_parts.find({request.sta, request.equip});
    if (at != m_parts.end()) {
        std::vector<std::string>& reasons = at->second.reasons;
        if (std::find(reasons.begin(), reasons.end(), why) == reasons.end())
            reasons.push_back(why);
    }
    closeLocked({request.sta, request.equip}, request.curves);
    doneLocked();
}

void CSynCurRec::goneLocked(const Request& request)
{
    auto at = m_parts.find({request.sta, request.equip});
    if (at != m_parts.end())
        at->second.gone = true;
    closeLocked({request.sta, request.equip}, request.curves);
    doneLocked();
}

void CSynCurRec::closeLocked(const EquipKey& key, unsigned curves)
{
    auto at = m_parts.find(key);
    if (at == m_parts.end())
        return;
    Part& part = at->second;
    part.open -= std::min(part.open, curves);
    if (part.open != 0)
        return;
    // Every request of the equipment ended and every curve answered was merged. Whatever its
    // requests' ends, answered or not, the equipment is marked synchronised: its curves are
    // asked for again once its communication was lost and came back. Asking again at once
    // would only bring the same answer, or fail again. A loss since the first listing, or a
    // curve that could not be stored, keeps the mark off (markEnded): the curves are still to
    // be fetched. An equipment gone when its requests were to go out has nothing to mark.
    std::string why;
    for (const std::string& reason : part.reasons)
        why += (why.empty() ? "" : " and ") + reason;
    if (part.unstored)
        why += std::string(why.empty() ? "" : " and ") + kUnstoredReason;
    if (!part.gone || !why.empty())
        m_toMark.push_back({key.first, key.second, part.losses, part.unstored, why});
    m_parts.erase(at);
}

void CSynCurRec::doneLocked()
{
    // "Done" only for a round whose every request was answered and every curve stored.
    if (m_pending == 0 && m_list.empty() && m_received.empty() && m_merging == 0 && !m_failed &&
        m_answered != 0) {
        const std::string text = getCoreHubApp()->LoadString(180);
        trace("%s", text.c_str());
        log_info("%s", text.c_str());
    }
}

void CSynCurRec::expireLocked(SteadyTime steady)
{
    std::vector<uint64_t> expired;
    for (const auto& [id, request] : m_requests) {
        if (steady - request.sent >= kRequestExpiry)
            expired.push_back(id);
    }
    const std::string why = string_format("no answer within %lld s", static_cast<long long>(kRequestExpiry.count()));
    for (uint64_t id : expired) {
        if (std::optional<Request> request = takeLocked(id))
            notFetchedLocked(*request, why);
    }
}

void CSynCurRec::buildRequestsLocked(std::vector<Outgoing>& out, SteadyTime steady)
{
    size_t taken = 0;
    while (taken < m_list.size() && out.size() < kRequestsPerStep) {
        const CCurRec& head = m_list[taken];
        Request request;
        request.sta = head.StaNo();
        request.equip = head.EquipNo();
        request.sent = steady;
        Json::Value root;
        Json::Value& body = root["CmdBody"];
        body["Command"] = "GetCurRec";
        Json::Value& curves = body["Curves"];
        curves = Json::Value(Json::arrayValue);
        while (taken < m_list.size() && request.curves < kCurvesPerRequest &&
               m_list[taken].Compare(request.sta, request.equip) == 0) {
            const CCurRec& entry = m_list[taken++];
            Json::Value curve;
            curve["DATE"] = entry.GetDate().Format("%Y/%m/%d");
            curve["YCNo"] = entry.GetYCNo();
            curves.append(curve);
            request.asked.insert({entry.GetYCNo(), entry.GetDate().GetTime()});
            ++request.curves;
        }
        const uint64_t id = m_nextId++;
        out.push_back({id, request.sta, request.equip, WriteCompactJson(root)});
        m_pending += request.curves;
        m_requests.emplace(id, std::move(request));
    }
    m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(taken));
}

void CSynCurRec::send(const Outgoing& request)
{
    std::weak_ptr<CSynCurRec> self = weak_from_this();
    const uint64_t id = request.id;
    bool gone = false, sent = false;
    // The equipment may be gone since its curves were listed: its request is not sent and
    // not counted. A driver's Talk does not wait, so the shared lock is held only briefly.
    forEquip(request.sta, request.equip, [&](CEquip* e) {
        if (e == nullptr) {
            gone = true;
            return;
        }
        sent = e->DownGetCurRec(
            request.text,
            [self, id](const std::string& reply) {
                if (auto queue = self.lock())
                    queue->retrieved(id, reply);
            },
            [self, id](int code) {
                if (auto queue = self.lock())
                    queue->getFailed(id, code);
            });
    });
    if (!sent) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::optional<Request> taken = takeLocked(id)) {
            if (gone)
                goneLocked(*taken);
            else
                notFetchedLocked(*taken, "the driver refused the request");
        }
    }
}

void CSynCurRec::markEnded()
{
    std::vector<ToMark> marks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        marks.swap(m_toMark);
    }
    // Without the mutex: the registry's shared lock is taken here, and a driver may call back
    // into this queue while a request is sent under it.
    for (const ToMark& mark : marks) {
        enum { Gone, Marked, Kept, Lost } outcome = Gone;
        forEquip(mark.sta, mark.equip, [&](CEquip* e) {
            if (e == nullptr)
                outcome = Gone;
            else if (mark.unstored)
                outcome = e->CurRecLosses() == mark.losses ? Kept : Lost;
            else
                outcome = e->CurRecSynchred(mark.losses) ? Marked : Lost;
        });
        const EquipKey key{mark.sta, mark.equip};
        // While the store keeps refusing an equipment's curves, and nothing else goes wrong,
        // every period's round would say the same: it is said once, until the curves are
        // stored, the equipment is marked, or something else is to be said.
        const bool stillRefused = outcome == Kept && mark.why == kUnstoredReason;
        if (!stillRefused)
            m_refusedWarned.erase(key);
        if (mark.why.empty() || (stillRefused && !m_refusedWarned.insert(key).second))
            continue;
        // What follows: after a curve that could not be stored the recorder looks again only in
        // a later recording period (CCurRecordRun::SyncStep).
        std::string next;
        if (outcome == Marked) {
            next = "; its curves are not asked for again until its communication is lost and comes back";
        } else if (outcome == Lost) {
            next = "; its communication was lost since its curves were listed, so those still missing are asked "
                   "for again after this round, once it is back";
            if (mark.unstored)
                next += ", and not before the next recording period";
        } else if (outcome == Kept) {
            next = "; those still missing are asked for again after this round, not before the next recording period";
        }
        log_warn("Failed in curve synchronization for equip_no=%u: %s%s", mark.equip, mark.why.c_str(), next.c_str());
    }
}

void CSynCurRec::proc(int period, bool dayMinMax, CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows,
                      const CTime& now, SteadyTime steady)
{
    std::vector<Outgoing> out;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        expireLocked(steady);
        if (m_pending == 0 && !m_list.empty())
            buildRequestsLocked(out, steady);
    }
    // Sent without the mutex: a driver may answer at once, on this thread.
    for (const Outgoing& request : out)
        send(request);

    std::vector<Reply> replies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_received.empty() && replies.size() < kRepliesPerStep) {
            replies.push_back(std::move(m_received.front()));
            m_received.pop_front();
        }
        m_merging += static_cast<unsigned>(replies.size());
    }
    // A curve counts as fetched only once stored: its request's part ends after the merge.
    for (const Reply& reply : replies) {
        const bool stored = CurRecord(reply.taken, period, dayMinMax, curves, rows, now);
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_merging;
        if (stored) {
            ++m_answered;
        } else {
            m_failed = m_unstored = true;
            auto at = m_parts.find({reply.sta, reply.equip});
            if (at != m_parts.end())
                at->second.unstored = true;
        }
        closeLocked({reply.sta, reply.equip}, reply.curves);
        doneLocked();
    }
    markEnded();
}

// ---- driver callbacks ---------------------------------------------------------------------

void CSynCurRec::retrieved(uint64_t id, const std::string& reply)
{
    Json::Value root;
    bool parsed = false;
    if (!reply.empty()) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        parsed = reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<Request> taken = takeLocked(id);
    if (!taken)
        return;  // expired, or never sent
    Request& request = *taken;
    // An answer that cannot be read fetched nothing, and is not "done".
    if (!reply.empty() && (!parsed || !root.isArray())) {
        log_warn("Received CurRec package with error format");
        notFetchedLocked(request, "the station's answer could not be read");
        return;
    }
    std::vector<ReceivedCurve> accepted;
    unsigned refused = 0;
    for (const Json::Value& item : root) {
        std::optional<ReceivedCurve> curve = ReadElement(item);
        // Only a curve the request asked for, and only once.
        if (!curve || request.asked.erase({curve->yc, curve->day.GetTime()}) == 0) {
            ++refused;
            continue;
        }
        curve->sta = request.sta;
        curve->equip = request.equip;
        accepted.push_back(std::move(*curve));
    }
    if (refused != 0)
        log_warn("Discarded %u curves of a synchronization reply for equip_no=%u", refused, request.equip);
    // Curves came and none could be taken: nothing was fetched, which is no "done". An empty
    // reply or [] says the station has nothing to give, and is an answer.
    if (accepted.empty() && refused != 0) {
        notFetchedLocked(request, "the station's answer held none of the curves asked for");
        return;
    }
    if (accepted.empty()) {
        answeredLocked(request);
        return;
    }
    // Taken off the requests and queued in one hold of the mutex, so the queue never looks
    // empty between; the request counts as answered once its curves are stored.
    m_received.push_back({request.sta, request.equip, request.curves, std::move(accepted)});
}

void CSynCurRec::getFailed(uint64_t id, int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::optional<Request> request = takeLocked(id))
        notFetchedLocked(*request, string_format("the driver answered with a failure (code %d)", code));
}

// ---- merging ------------------------------------------------------------------------------

bool CSynCurRec::CurRecord(const std::vector<ReceivedCurve>& reply, int period, bool dayMinMax,
                           CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows, const CTime& now)
{
    if (reply.empty())
        return true;
    const unsigned sta = reply.front().sta, equip = reply.front().equip;
    bool allStored = true;
    std::vector<unsigned char> bytes;
    for (const ReceivedCurve& curve : reply) {
        bytes.resize(curve.points.size() * kDayCurvePointBytes);
        for (size_t i = 0; i < curve.points.size(); ++i)
            PutDayCurvePoint(bytes.data() + i * kDayCurvePointBytes, curve.points[i]);
        int first = -1, next = -1;
        // The merge needs only the numbers; the equipment is looked up for what follows it.
        if (CurRecordIntegrity(curve.day, sta, equip, curve.yc, period, static_cast<unsigned>(bytes.size()),
                               bytes.data(), curves, first, next, now) != 1) {
            // Nothing of it is stored: no statistics to recompute, no repaired window.
            allStored = false;
            continue;
        }
        forEquip(sta, equip, [&](CEquip* e) {
            if (e == nullptr)
                return;
            if (dayMinMax) {
                if (curve.day.GetDay() == now.GetDay())
                    e->CurMinMaxCalculate(curve.day, curve.yc, curves);  // today: the running values
                else
                    e->DumpCurMinMaxIntoDB(curve.day, curve.yc, curves, rows);  // a past day's row
            }
            if (first >= 0 && first < next)
                e->SynchredEvent(curve.day + CTimeSpan(first), curve.day + CTimeSpan(next));
        });
    }
    return allStored;
}
