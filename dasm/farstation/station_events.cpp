// A station's event packs (station_events.h): reading the records, the JSON readers, plain
// events and confirmations with the search for the stored event they confirm.
#include "station_events.h"

#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>

#include <cstring>

#include "common/db_borrow.h"
#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "dasm/common/driver_callbacks.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "farstation_app.h"
#include "remote_station.h"
#include "station_datagram.h"

namespace farstation {
namespace {

// A count word above this makes ReadEventPack read no records.
constexpr uint32_t kMaxRecords = 15;
// Longest accepted event or handling time text; a longer length word stops reading.
constexpr uint32_t kMaxTimeText = 19;
// Event texts this long or longer are blanked, and Handle then skips that record.
constexpr uint32_t kMaxEventText = 480;
constexpr int kSearchConnTimeoutMs = 8000;
// Half-width in seconds of the window in which a confirmation looks for its stored event.
constexpr int kWindowSec = 3;

// A text of len bytes, up to its first NUL.
std::string TextUpToNul(const uint8_t* p, uint32_t len)
{
    // Bytes after the first NUL inside the declared length are dropped, so a zero-padded field
    // yields just its text.
    const void* nul = std::memchr(p, 0, len);
    return std::string(reinterpret_cast<const char*>(p),
                       nul != nullptr ? static_cast<const uint8_t*>(nul) - p : len);
}

bool ParseObject(const std::string& text, Json::Value& out)
{
    return ParseJsonText(text, out) && out.isObject();
}

// The object under name, when text is a JSON object holding one.
bool Member(const std::string& text, const char* name, Json::Value& out)
{
    Json::Value root;
    // On failure the caller's out is left untouched.
    if (!ParseObject(text, root) || !root[name].isObject())
        return false;
    out = root[name];
    return true;
}

bool AllUInt(const Json::Value& o, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (!o[n].isUInt())
            return false;
    }
    return true;
}

bool AllText(const Json::Value& o, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (!o[n].isString())
            return false;
    }
    return true;
}

std::string OptionalText(const Json::Value& o, const char* name)
{
    return o[name].isString() ? o[name].asString() : std::string();
}

// Reads a numbered confirmation: the numbers named, "handling" required.
bool ConfirmedNumbered(const std::string& text, const char* object, const char* pointName,
                       unsigned& sta, unsigned& equip, unsigned* point, std::string& event,
                       std::string& handling, std::string& desc)
{
    Json::Value o;
    if (!Member(text, object, o) || !AllUInt(o, {"StaNo", "EquipNo"}) || !AllText(o, {"handling"}))
        return false;
    // When pointName is given, that member must be an unsigned integer as well.
    if (pointName != nullptr && !o[pointName].isUInt())
        return false;
    sta = o["StaNo"].asUInt();
    equip = o["EquipNo"].asUInt();
    if (point != nullptr)
        *point = o[pointName].asUInt();
    handling = o["handling"].asString();
    event = OptionalText(o, "Event");
    desc = OptionalText(o, "handlingdesc");
    // The numbers and texts are already written to the caller when an empty "Event" makes this
    // return false.
    return !event.empty();
}

std::string Prefixed(const CRemoteStation& station, const std::string& text)
{
    const StationSettings& s = station.Settings();
    // A non-empty varPrefix is used in place of the station name.
    return (!s.varPrefix.empty() ? s.varPrefix : s.stationName) + text;
}

}  // namespace

uint32_t ReadEventPack(const uint8_t* payload, uint32_t n, std::vector<StationEventRecord>& out)
{
    if (payload == nullptr || n < 4)
        return 0;
    const uint32_t count = ReadU32(payload);
    // Out-of-range counts are still returned, so the caller can see what the station claimed even
    // though nothing was read.
    if (count < 1 || count > kMaxRecords)
        return count;
    // The offset is 64-bit so at + len cannot wrap for any 32-bit length word.
    uint64_t at = 4;
    auto word = [&](uint32_t& v) {
        if (at + 4 > n)
            return false;
        v = ReadU32(payload + at);
        at += 4;
        return true;
    };
    auto text = [&](uint32_t limit, std::string& v) {
        uint32_t len = 0;
        // A limit of 0 means no limit; a length over the limit or past the payload ends reading.
        if (!word(len) || (limit != 0 && len > limit) || at + len > n)
            return false;
        v = TextUpToNul(payload + at, len);
        at += len;
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        StationEventRecord r;
        // Each record is four words (level, scheme, flag, confirm) followed by three
        // length-prefixed texts; a failure part-way drops that record and the ones after it.
        if (!word(r.level) || !word(r.alarmScheme) || !word(r.flag) || !word(r.confirm) ||
            !text(kMaxTimeText, r.eventTime) || !text(kMaxTimeText, r.handlingTime) ||
            !text(0, r.text))
            break;
        if (r.text.size() >= kMaxEventText)
            r.text.clear();
        out.push_back(std::move(r));
    }
    return count;
}

// ---- readers ----

bool UnpackEquipEvent(const std::string& text, unsigned& sta, unsigned& equip, std::string& event)
{
    Json::Value o;
    if (!Member(text, "EquipEvt", o) || !AllUInt(o, {"StaNo", "EquipNo"}))
        return false;
    sta = o["StaNo"].asUInt();
    equip = o["EquipNo"].asUInt();
    event = OptionalText(o, "Event");
    return !event.empty();
}

bool UnpackEquipEvent(const std::string& text, unsigned& sta, unsigned& equip, std::string& name,
                      std::string& event)
{
    Json::Value o;
    if (!Member(text, "EquipEventPackage", o) || !AllUInt(o, {"StaNo", "EquipNo"}))
        return false;
    sta = o["StaNo"].asUInt();
    equip = o["EquipNo"].asUInt();
    name = OptionalText(o, "EquipNm");
    event = OptionalText(o, "Event");
    return !name.empty() && !event.empty();
}

bool UnpackConfirmedEquipEvent(const std::string& text, unsigned& sta, unsigned& equip,
                               std::string& event, std::string& handling, std::string& desc)
{
    return ConfirmedNumbered(text, "EquipEvt", nullptr, sta, equip, nullptr, event, handling, desc);
}

bool UnpackConfirmedYCEvent(const std::string& text, unsigned& sta, unsigned& equip,
                            unsigned& ycNo, std::string& event, std::string& handling,
                            std::string& desc)
{
    return ConfirmedNumbered(text, "YCEvt", "YCNo", sta, equip, &ycNo, event, handling, desc);
}

bool UnpackConfirmedYXEvent(const std::string& text, unsigned& sta, unsigned& equip,
                            unsigned& yxNo, std::string& event, std::string& handling,
                            std::string& desc)
{
    return ConfirmedNumbered(text, "YXEvt", "YXNo", sta, equip, &yxNo, event, handling, desc);
}

bool UnpackConfirmedTxtEvent(const std::string& text, std::string& identify, std::string& event,
                             std::string& handling, std::string& desc)
{
    Json::Value o;
    if (!Member(text, "TxtEvt", o) || !AllText(o, {"handling", "handlingdesc"}))
        return false;
    handling = o["handling"].asString();
    desc = o["handlingdesc"].asString();
    identify = OptionalText(o, "identify");
    event = OptionalText(o, "Event");
    return !event.empty();
}

// ---- handling ----

CStationEvents::CStationEvents(EquipLookup lookup, EventFinder finder)
    : m_lookup(std::move(lookup)), m_finder(std::move(finder))
{
    if (!m_lookup)
        m_lookup = [](unsigned no, const std::function<void(CEquipBase&)>& fn) {
            // The default lookup forwards to the driver's some, passing each equipment on as a
            // reference.
            return some(no, [&](CEquipBase* e) { fn(*e); });
        };
    if (!m_finder)
        m_finder = &CStationEvents::FindStoredEvent;
}

void CStationEvents::Handle(CRemoteStation& station, const std::vector<StationEventRecord>& records)
{
    // Without the core's event callback, the whole pack is dropped, confirmations included.
    if (fpUpdateEquipEvent == nullptr)
        return;
    for (const StationEventRecord& r : records) {
        if (r.text.empty())
            continue;
        if (r.confirm == 0)
            Plain(station, r);
        else
            Confirmation(station, r);
    }
}

unsigned CStationEvents::LocalEquip(CRemoteStation& station, unsigned remoteNo,
                                    const std::function<void(CEquipBase&)>& fn)
{
    if (remoteNo == 0)
        return 0;
    // Worked case: remote number 3 with equipNoOffset 200 looks up local equipment 203.
    const unsigned local = remoteNo + static_cast<unsigned>(station.Settings().equipNoOffset);
    bool fed = false;
    m_lookup(local, [&](CEquipBase& e) {
        // Equipment of that number fed by another station is passed over, so a station reaches
        // only its own equipment.
        if (e.RemoteStaNo() != station.StaNo())
            return;
        fed = true;
        if (fn)
            fn(e);
    });
    return fed ? local : 0;
}

void CStationEvents::Plain(CRemoteStation& station, const StationEventRecord& r)
{
    // Only flags whose bits 9–11 read 0x400 pass, so 0x4xx and 0x5xx are raised while 0x600 (0x600
    // & 0xE00 = 0x600) is not.
    if ((r.flag & 0xE00) != 0x400)
        return;  // equipment, YC and YX events the core raises itself from the values
    std::string text = r.text;
    unsigned sta = 0, remoteNo = 0;
    std::string event;
    // An "EquipEvt" with both numbers but no text still names the equipment (the reader
    // writes them); the whole text is then the event.
    if (UnpackEquipEvent(text, sta, remoteNo, event)) {
        // The inner event may itself be an "EquipEventPackage", whose "Event" then becomes the
        // raised text.
        text = event;
        std::string name, inner;
        unsigned s2 = 0, e2 = 0;
        if (UnpackEquipEvent(text, s2, e2, name, inner))
            text = inner;
    }
    // Unknown equipment, or remote number 0, gives 0, so the event is raised at station level.
    const unsigned equip = LocalEquip(station, remoteNo, [](CEquipBase& e) {
        if (e.IsDoorGuard())
            e.MarkDoorRecSyn();
    });
    CTime at = CTimeFromStr(r.eventTime);
    const std::string raised = Prefixed(station, text);
    // Worked case: scheme 2 and level 5 give (2 << 3) | 5 = 21; the scheme keeps its low 9 bits
    // and the level its low 3.
    const unsigned code = ((r.alarmScheme & 0x1FF) << 3) | (r.level & 7);
    if (fpUpdateEquipEvent != nullptr)
        fpUpdateEquipEvent(station.LocalStaNo(), equip, code, &at, raised.c_str());
}

void CStationEvents::Confirmation(CRemoteStation& station, const StationEventRecord& r)
{
    // Kinds 0x100 to 0x400 are handled; any other flag value ignores the record.
    const unsigned kind = r.flag & 0xF00;
    unsigned sta = 0, remoteNo = 0, point = 0;
    std::string event, handling, desc, identify, letter;
    bool numbered = true;
    bool read = false;
    switch (kind) {
    case 0x100:
        letter = "E";
        read = UnpackConfirmedEquipEvent(r.text, sta, remoteNo, event, handling, desc);
        if (read) {
            std::string name, inner;
            unsigned s2 = 0, e2 = 0;
            // For kind 0x100, the event comes from the whole record text read as an
            // "EquipEventPackage", or the whole text when that fails.
            event = UnpackEquipEvent(r.text, s2, e2, name, inner) ? inner : r.text;
        }
        break;
    case 0x200:
        letter = "C";
        read = UnpackConfirmedYCEvent(r.text, sta, remoteNo, point, event, handling, desc);
        break;
    case 0x300:
        letter = "X";
        read = UnpackConfirmedYXEvent(r.text, sta, remoteNo, point, event, handling, desc);
        break;
    case 0x400:
        letter = "E";
        read = UnpackConfirmedEquipEvent(r.text, sta, remoteNo, event, handling, desc);
        if (read) {
            std::string name, inner;
            unsigned s2 = 0, e2 = 0;
            if (UnpackEquipEvent(event, s2, e2, name, inner))
                event = inner;
        } else {
            // When the record is not a numbered equipment confirmation, it is read as a text
            // confirmation, which skips the stored-event search and is sent without a station
            // number.
            read = UnpackConfirmedTxtEvent(r.text, identify, event, handling, desc);
            numbered = false;
            remoteNo = 0;
        }
        break;
    default:
        return;
    }
    if (!read || handling.empty() || event.empty())
        return;

    CTime t1 = CTimeFromStr(r.eventTime);
    const CTime t2 = CTimeFromStr(r.handlingTime);
    // Stored events of a station's equipment live under the gateway's own station number.
    const unsigned localSta = station.LocalStaNo();
    unsigned equip = 0;
    if (numbered) {
        uint32_t toleranceSec = 0;
        bool debug = false;
        equip = LocalEquip(station, remoteNo, [&](CEquipBase& e) {
            if (kind == 0x100)
                toleranceSec = e.FailureWindowSec();
            debug = e.Debug();
        });
        if (equip == 0)
            return;  // no equipment of this driver fed by the station
        // Worked case: t1 10:00:00 with a 5 s tolerance gives a centre of 10:00:07 and a search
        // from 10:00:04 to 10:00:10.
        const CTime centre = t1 + CTimeSpan(static_cast<int64_t>(toleranceSec) + 2);
        const std::optional<CTime> found = m_finder(
            {localSta, equip, point, letter, r.level},
            centre - CTimeSpan(kWindowSec), centre + CTimeSpan(kWindowSec));
        const std::string name = station.Settings().stationName;
        std::string note;
        if (found) {
            note = FormatMsg(kMsgConfirmMatched, name.c_str(), event.c_str(), TimeToStr(t1).c_str(),
                             TimeToStr(*found).c_str());
            // A match moves the event time onto the stored event's time and builds its identify;
            // for example, letter C, station 1, equipment 203 and point 7 give "C1_203_7".
            t1 = *found;
            identify = letter == "E" ? string_format("E%u_%u", localSta, equip)
                                     : string_format("%s%u_%u_%u", letter.c_str(), localSta,
                                                     equip, point);
        } else {
            // With no match, identify stays empty and the record's own time is kept.
            note = FormatMsg(kMsgConfirmUnmatched, name.c_str(), event.c_str(), kWindowSec);
        }
        if (debug)
            log_debug("%s", note.c_str());
    }

    Json::Value v;
    v["identify"] = identify;
    v["level"] = r.level;
    v["event"] = Prefixed(station, event);
    v["time"] = TimeToStr(t1);
    v["flag"] = r.flag;
    v["alarmscheme"] = r.alarmScheme;
    v["proc"] = desc;
    v["procTime"] = TimeToStr(t2);
    v["duty"] = handling;
    if (fpUpSetParam != nullptr)
        fpUpSetParam(0, handling.c_str(), numbered ? localSta : 0, 0, "EVTPROCDESCR", "",
                     WriteCompactJson(v).c_str());
}

std::optional<CTime> CStationEvents::FindStoredEvent(const EventKey& key, const CTime& from,
                                                     const CTime& to)
{
    CDbhold* pool = getDbHold();
    if (pool == nullptr)
        return std::nullopt;
    // The pooled connection is borrowed with an 8-second timeout; no pool or no connection means
    // no match.
    CBorrowedConnection conn(pool, kSearchConnTimeoutMs);
    if (conn.get() == nullptr)
        return std::nullopt;
    try {
        // The column name is quoted through the pool because time is also an SQL keyword.
        const std::string time = conn.hold()->escapeId("time");
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(
            "SELECT " + time + " FROM ycyxevt WHERE sta_n=? AND equip_no=? AND ycyx_no=? AND "
            "ycyx_type=? AND lvl_level=? AND timeproc IS NULL AND " + time + ">=? AND " + time +
            "<=? ORDER BY " + time));
        st->setUInt(1, key.sta);
        st->setUInt(2, key.equip);
        st->setUInt(3, key.point);
        st->setString(4, key.letter);
        st->setUInt(5, key.level);
        st->setString(6, TimeToStr(from));
        st->setString(7, TimeToStr(to));
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        // Only the first row is read, which is the earliest unhandled event because of the ORDER
        // BY.
        if (rs->next())
            return CTimeFromStr(rs->getString(1));
    } catch (const sql::SQLException& e) {
        // A database error is logged and treated as no match.
        printSqlError("station_events", "AddEventPack", __LINE__, e);
    }
    return std::nullopt;
}

}  // namespace farstation
