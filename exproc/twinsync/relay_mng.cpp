// The command relay: the core's entry (DownPassSetParm, with the cutting of a long
// "EQUIPCONF-PAIR" list), the sending of the queue as set-parameter lists with the report of
// each command that expired unacknowledged, the reading and running of a received list with
// its acknowledgement, and the handling of an acknowledgement.
// The queue itself is relay_queue.cpp; the frame's checks before a payload gets here are
// CRealTimeMng::ReadPacket and ProcRcvPack.
#include "relay_mng.h"

#include <json/json.h>

#include <algorithm>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "pair_messages.h"
#include "rt_bytes.h"

namespace twinsync {

namespace {

// The two datagram types the relay seals: a command list and its acknowledgement, the same numbers
// as kRtCommands and kRtAck.
constexpr uint32_t kTypeCommands = 4;
constexpr uint32_t kTypeAck = 5;
// Level 6, alarm scheme 3 (shown and stored): the flags of the core's event for a command not
// carried out.
constexpr unsigned kStationEventFlags = 6 | (3 << 3);

// A null text from the core becomes an empty string, so every queued command holds four strings.
std::string Text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

// One text of a received command: its length word and bytes, both inside the payload.
bool ReadText(const uint8_t* payload, uint32_t plen, uint32_t& at, std::string& text, uint32_t& len)
{
    // The length is checked by subtraction from what is left rather than by adding to at, so a
    // huge length word cannot wrap the sum. This relies on at never passing plen, which each step
    // here keeps. Example: plen 20, at 12 leaves 8 bytes; a length word of 5 moves at to 16, and 5
    // > 4 then fails.
    if (plen - at < 4)
        return false;
    len = U32(payload + at);
    at += 4;
    if (len > plen - at)
        return false;
    text.assign(reinterpret_cast<const char*>(payload + at), len);
    at += len;
    return true;
}

}  // namespace

// The queue is constructed from the current time of the supplied clock; every later time the relay
// uses also comes from m_now.
CCommandRelay::CCommandRelay(uint32_t station, Line warn, Now now)
    : m_station(station), m_warn(std::move(warn)), m_now(std::move(now)), m_queue(m_now())
{
}

// Debug writes only when both functions are set. RaiseNotRun uses m_text alone for its event text
// and falls back to English without it.
void CCommandRelay::SetDebug(TextOf text, Line debug)
{
    m_text = std::move(text);
    m_debug = std::move(debug);
}

// The kMsgCmdRepeated format takes the serial before the equipment number. Every other id takes
// equipment, command, minor command and value, in that order.
void CCommandRelay::Debug(int id, uint32_t serial, uint32_t equip, const std::string& main, const std::string& minor,
                          const std::string& value) const
{
    if (!m_text || !m_debug)
        return;
    const std::string format = m_text(id);
    const unsigned long no = equip;
    if (id == kMsgCmdRepeated)
        m_debug(string_format(format.c_str(), static_cast<int>(serial), no, main.c_str(), minor.c_str(), value.c_str()));
    else
        m_debug(string_format(format.c_str(), no, main.c_str(), minor.c_str(), value.c_str()));
}

void CCommandRelay::Debug(int id, const CSetParm& c) const
{
    Debug(id, c.serial, c.equip, c.main, c.minor, c.value);
}

// Each of the four fields must be within kRelayFieldLimit, and the whole record with
// kRelayCommandOverhead must be strictly under kRelayRoom. The warning names the first field that
// is too long and shows at most 64 characters of the command.
bool CCommandRelay::Fits(uint32_t equip, const std::string& user, const std::string& main, const std::string& minor,
                         const std::string& value) const
{
    const std::pair<const char*, size_t> fields[] = {
        {"operator", user.size()}, {"command", main.size()}, {"minor command", minor.size()}, {"value", value.size()}};
    for (const auto& f : fields) {
        if (f.second > kRelayFieldLimit) {
            m_warn(string_format("SetParm not passed to the twin: EquipNo=%lu, %s, the %s length=%d is larger than "
                                 "the limitation=%d",
                                 static_cast<unsigned long>(equip), main.substr(0, 64).c_str(), f.first,
                                 static_cast<int>(f.second), static_cast<int>(kRelayFieldLimit)));
            return false;
        }
    }
    const size_t size = kRelayCommandOverhead + user.size() + main.size() + minor.size() + value.size();
    if (size >= kRelayRoom) {
        m_warn(string_format("SetParm not passed to the twin: EquipNo=%lu, %s, the length=%d does not fit in a "
                             "package (%d)",
                             static_cast<unsigned long>(equip), main.substr(0, 64).c_str(), static_cast<int>(size),
                             static_cast<int>(kRelayRoom)));
        return false;
    }
    return true;
}

// Returns 1 when the command was queued, 0 when Fits refused it; a refusal has already been warned
// about.
uint32_t CCommandRelay::QueueChecked(uint32_t equip, const std::string& user, const std::string& main,
                                     const std::string& minor, const std::string& value)
{
    if (!Fits(equip, user, main, minor, value))
        return 0;
    m_queue.Add(equip, user, main, minor, value, m_now());
    return 1;
}

// Unlike QueueChecked, this skips the size checks and returns what the queue's Add returns.
uint32_t CCommandRelay::AddSetParm(uint32_t equip, const char* user, const char* main, const char* minor,
                                   const char* value)
{
    return m_queue.Add(equip, Text(user), Text(main), Text(minor), Text(value), m_now());
}

// Returns 1 only for an ordinary command that was queued. An "EQUIPCONF-PAIR" command, compared
// case-insensitively, always returns 0, whether or not any piece was queued.
int CCommandRelay::DownPassSetParm(uint32_t equip, const char* user, const char* main, const char* minor,
                                   const char* value)
{
    const std::string u = Text(user), m = Text(main), n = Text(minor), v = Text(value);
    if (!iequals(m, kEquipConfPair))
        return QueueChecked(equip, u, m, n, v) != 0 ? 1 : 0;
    // A short list is queued whole; Fits may still refuse it for another field.
    if (v.size() <= kRelayFieldLimit) {
        QueueChecked(equip, u, m, n, v);
        return 0;
    }
    // A longer list goes in pieces, each a JSON array of whole elements in their order.
    Json::Value list;
    // A value that is not a non-empty JSON array is dropped without a warning.
    if (!ParseJsonText(v, list) || !list.isArray() || list.empty())
        return 0;
    Json::Value chunk(Json::arrayValue);
    for (const Json::Value& element : list) {
        // The chunk is flushed before an element whose compact text would bring the total to the
        // limit or past it. With a limit of 1000, a chunk of 900 and an element of 200 give 1100,
        // so the 900 goes out first. An element longer than the limit still lands alone in a
        // chunk, which Fits then refuses.
        if (!chunk.empty() && WriteCompactJson(chunk).size() + WriteCompactJson(element).size() >= kRelayFieldLimit) {
            QueueChecked(equip, u, m, n, WriteCompactJson(chunk));
            chunk = Json::Value(Json::arrayValue);
        }
        chunk.append(element);
    }
    if (!chunk.empty())
        QueueChecked(equip, u, m, n, WriteCompactJson(chunk));
    return 0;
}

// One command that outlived kRelayExpiry without an acknowledgement: a debug line, a warning and
// the core's station event.
void CCommandRelay::ReportExpired(const CSetParm& c) const
{
    Debug(kMsgCmdDropped, c);
    const unsigned long equip = c.equip;
    m_warn(string_format("SetParm dropped, the twin did not acknowledge it within %d ms: EquipNo=%lu, %s, %s, %s, "
                         "operator=%s",
                         static_cast<int>(kRelayExpiry.count()), equip, c.main.c_str(), c.minor.c_str(),
                         c.value.c_str(), c.user.c_str()));
    RaiseNotRun(c);
}

// Empties the whole queue, sent or not, and reports each command as not carried out; returns how
// many there were.
uint32_t CCommandRelay::DropUnacknowledged()
{
    const std::vector<CSetParm> dropped = m_queue.TakeAll();
    for (const CSetParm& c : dropped) {
        Debug(kMsgCmdDropped, c);
        const unsigned long equip = c.equip;
        m_warn(string_format("SetParm dropped, the pair plug-in was released before the twin acknowledged it: "
                             "EquipNo=%lu, %s, %s, %s, operator=%s",
                             equip, c.main.c_str(), c.minor.c_str(), c.value.c_str(), c.user.c_str()));
        RaiseNotRun(c);
    }
    return static_cast<uint32_t>(dropped.size());
}

void CCommandRelay::RaiseNotRun(const CSetParm& c) const
{
    const unsigned long equip = c.equip;
    // What the core raises for a command its driver explained as not carried out: an event of
    // the station at level 6, alarm scheme 3 (flags 30), stored with the station's system events
    // (sysevt, this gateway's station), through the core's entry for a station's event
    // (equipment 0). The operators see it as they see a refused command.
    if (exproc::fpUpdateEquipEvent == nullptr)
        return;
    // The event text comes from the message table's kMsgCmdDropped format when one is set, with
    // the same four values as the fallback.
    const std::string text = m_text ? string_format(m_text(kMsgCmdDropped).c_str(), equip, c.main.c_str(),
                                                    c.minor.c_str(), c.value.c_str())
                                     : string_format("set command timed out and dropped, EquipNo=%lu, %s, %s, %s",
                                                     equip, c.main.c_str(), c.minor.c_str(), c.value.c_str());
    CTime now = CTime::GetCurrentTime();
    exproc::fpUpdateEquipEvent(m_station, 0, kStationEventFlags, &now, text.c_str(), "");
}

// Nothing is composed until the queue says a send is due. Commands that expired are collected
// through the callback while composing, then reported.
uint32_t CCommandRelay::SendSetParm(const SendFn& send)
{
    const Clock::time_point now = m_now();
    if (!m_queue.Due(now))
        return 0;
    std::vector<uint8_t> commands;
    std::vector<CSetParm> expired;
    const uint32_t n = m_queue.ComposeSendBuf(
        commands, kRelayRoom, now, [&expired](const CSetParm& c) { expired.push_back(c); },
        [this](const CSetParm& c) { Debug(kMsgCmdSending, c); });
    // Reported once the queue's lock is released: the report calls into the core.
    for (const CSetParm& c : expired)
        ReportExpired(c);
    // The queue is marked as sent only when the list holds at least one command.
    if (n == 0)
        return 0;
    m_queue.MarkSent(now);
    // The buffer leaves 12 bytes ahead of the list for what SealCounted writes and 2 bytes after
    // it. SealCounted returns the datagram's full size.
    std::vector<uint8_t> d(12 + commands.size() + 2);
    std::copy(commands.begin(), commands.end(), d.begin() + 12);
    send(d.data(), SealCounted(d.data(), m_station, kTypeCommands, n, static_cast<uint32_t>(commands.size())));
    return n;
}

// A repeat has the same serial, equipment and all four texts as a command run less than
// kRelayExpiry ago.
bool CCommandRelay::Repeats(const Ran& c, Clock::time_point now) const
{
    return std::any_of(m_ran.begin(), m_ran.end(), [&](const Ran& r) {
        return r.serial == c.serial && r.equip == c.equip && now - r.at < kRelayExpiry && r.user == c.user &&
               r.main == c.main && r.minor == c.minor && r.value == c.value;
    });
}

// The payload starts with the count word. A count of 0 or over kRelayPerDatagram runs nothing and
// sends no acknowledgement.
uint32_t CCommandRelay::ProcRcvedSetParmPack(const uint8_t* payload, uint32_t plen, const SendFn& send)
{
    if (payload == nullptr || plen < 4)
        return 0;
    const uint32_t count = U32(payload);
    if (count == 0)
        return 0;
    if (count > kRelayPerDatagram) {
        m_warn(string_format("SetParm package contain %d items, which is larger than the maximum(%d)",
                             static_cast<int>(count), static_cast<int>(kRelayPerDatagram)));
        return 0;
    }
    // Sized for the largest count allowed, so every item's serial fits.
    std::vector<uint8_t> ack(12 + 4 * kRelayPerDatagram + 2);
    uint8_t* p = ack.data() + 12;
    uint32_t acked = 0;
    uint32_t at = 4;
    const Clock::time_point now = m_now();
    for (uint32_t i = 0; i < count; ++i) {
        Ran c{};
        uint32_t lens[4] = {};
        // Each item needs 8 bytes for serial and equipment before its four texts; any shortfall
        // ends the loop at that item.
        bool whole = plen - at >= 8;
        if (whole) {
            c.serial = U32(payload + at);
            c.equip = U32(payload + at + 4);
            at += 8;
            whole = ReadText(payload, plen, at, c.user, lens[0]) && ReadText(payload, plen, at, c.main, lens[1]) &&
                    ReadText(payload, plen, at, c.minor, lens[2]) && ReadText(payload, plen, at, c.value, lens[3]);
        }
        if (!whole) {
            // What was read whole is still acknowledged.
            m_warn(string_format("SetParm package cut: item %d of %d runs past the end of the package",
                                 static_cast<int>(i + 1), static_cast<int>(count)));
            break;
        }
        const int serial = static_cast<int>(c.serial);
        const unsigned long equip = c.equip;
        const int limit = static_cast<int>(kRelayFieldLimit);
        // Only the first field over the limit is warned about. Such a command is not run, yet it
        // is still acknowledged below.
        if (lens[0] > kRelayFieldLimit) {
            m_warn(string_format("SetParm package %d error: EquipNo=%lu, the operator length=%d larger than the "
                                 "limitation=%d",
                                 serial, equip, static_cast<int>(lens[0]), limit));
        } else if (lens[1] > kRelayFieldLimit) {
            m_warn(string_format("SetParm package %d error: EquipNo=%lu, the command length=%d is larger than the "
                                 "limitation=%d",
                                 serial, equip, static_cast<int>(lens[1]), limit));
        } else if (lens[2] > kRelayFieldLimit) {
            m_warn(string_format("SetParm package %d error: EquipNo=%lu, the command length=%lu is larger than the "
                                 "limitation=%d",
                                 serial, equip, static_cast<unsigned long>(lens[2]), limit));
        } else if (lens[3] > kRelayFieldLimit) {
            m_warn(string_format("SetParm package %d error: EquipNo=%lu, the value length=%d is larger than the "
                                 "limitation=%d",
                                 serial, equip, static_cast<int>(lens[3]), limit));
        } else if (Repeats(c, now)) {
            Debug(kMsgCmdRepeated, c.serial, c.equip, c.main, c.minor, c.value);
        } else {
            c.at = now;
            // At most kMemory runs are remembered, the oldest dropped first. A repeat arriving
            // after that many newer runs is no longer recognised and runs again.
            if (m_ran.size() >= kMemory)
                m_ran.pop_front();
            m_ran.push_back(c);
            // The command runs in the core under this gateway's station with the operator from the
            // twin.
            if (exproc::fpUpSetParam != nullptr)
                exproc::fpUpSetParam(0, c.user.c_str(), m_station, c.equip, c.main.c_str(), c.minor.c_str(),
                                     c.value.c_str());
            Debug(kMsgCmdExecuting, c.serial, c.equip, c.main, c.minor, c.value);
        }
        // Skipped, repeated or run: the twin stops sending it.
        Put32(p, c.serial);
        ++acked;
    }
    // When the first item was cut, nothing was read whole and no acknowledgement goes out.
    if (acked == 0)
        return 0;
    // The acknowledgement's payload is the serials alone, 4 bytes each; SealCounted adds the
    // count.
    send(ack.data(), SealCounted(ack.data(), m_station, kTypeAck, acked, 4 * acked));
    return acked;
}

uint32_t CCommandRelay::ProcAckPack(const uint8_t* payload, uint32_t plen)
{
    if (payload == nullptr || plen < 4)
        return 0;
    // The count is clamped to the serials the payload really holds. Example: plen 14 with a count
    // of 5 reads (14 − 4) / 4 = 2 serials.
    const uint32_t n = std::min(U32(payload), (plen - 4) / 4);
    std::vector<uint32_t> serials(n);
    for (uint32_t i = 0; i < n; ++i)
        serials[i] = U32(payload + 4 + 4 * i);
    // Each queued command matching a serial is removed with a delivered debug line; the result is
    // what the queue cleared.
    return m_queue.ClrSetParmItems(serials.data(), n, [this](const CSetParm& c) { Debug(kMsgCmdDelivered, c); });
}

}  // namespace twinsync
