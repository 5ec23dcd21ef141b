// The equipment requests of a session (see equip_requests.h).
#include <json/value.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "common/crc16.h"
#include "common/event_item.h"
#include "common/json_text.h"
#include "real_time_mng.h"
#include "equip_requests.h"
#include "equip_value_query.h"
#include "json_real.h"
#include "usr_context.h"

namespace webface {

namespace {

// Trait bits reported to the client, ORed together per equipment or point.
constexpr unsigned kTraitWritable = 16;
constexpr unsigned kTraitConfigurable = 8;
constexpr unsigned kTraitSetOff = 32;  // a YX command for state 0
// Status bits, any one of which lets equipment through the abnormal filter when filt is non-zero.
constexpr uint32_t kEquipAbnormal = 0x08 | 0x20 | 0x40;
// The status bit a point needs to pass the filter of an equipment body.
constexpr uint32_t kPointAlarm = 0x400;

bool ParseObject(const std::string& text, Json::Value& out)
{
    // Valid JSON that is not an object, such as an array, counts as a failure.
    return ParseJsonText(text, out) && out.isObject();
}

// A point or channel number: unsigned, or (where texts count) the leading decimal digits of a
// text.
bool PointNumber(const Json::Value& v, bool textCounts, unsigned& no)
{
    // A JSON number is taken when it fits an unsigned; negatives are rejected.
    if (v.isUInt()) {
        no = v.asUInt();
        return true;
    }
    if (!textCounts || !v.isString())
        return false;
    // Digits are read up to the first non-digit: "12ab" gives 12, and a text without leading
    // digits gives 0 yet still succeeds.
    no = 0;
    for (char c : v.asString()) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        no = no * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// An enumeration text that parses as a JSON object, into out.
bool EnumObject(const std::string& text, Json::Value& out)
{
    return ParseObject(text, out);
}

// A number as the JSON writer writes it.
void AppendNumber(std::string& out, unsigned v)
{
    char buf[16];
    // Sixteen characters hold the ten digits that a 32-bit unsigned can need.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// A CRC over the raw bytes of numbers and reals as they lie in memory, and over text bytes, in
// call order; equal inputs in equal order give the equal hex that is compared with the ident the
// client sends.
class Fingerprint {
public:
    void number(uint32_t v) { m_crc.update(&v, sizeof v); }
    void real(float v) { m_crc.update(&v, sizeof v); }
    void text(const std::string& t) { m_crc.update(t.data(), t.size()); }
    std::string hex() const
    {
        char buf[8];
        // Four upper-case hex digits with leading zeros, e.g. 0x0A3F gives "0A3F".
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(m_crc.getCRC()));
        return buf;
    }

private:
    CRC m_crc;
};

// The user's rights, not the equipment record, decide both bits.
unsigned EquipTrait(const CUsrRights& rights, unsigned no)
{
    return (rights.EquipWritable(no) ? kTraitWritable : 0) | (rights.EquipConfigurable(no) ? kTraitConfigurable : 0);
}

unsigned YxTrait(const CYXRcord& yx)
{
    // Writable when Set_no_r is set, and the state-0 bit when Set_no_d is set; both can be on.
    return (yx.Set_no_r() != 0 ? kTraitWritable : 0) | (yx.Set_no_d() != 0 ? kTraitSetOff : 0);
}

// The point's name without the equipment's name in front, when it begins with it and is longer.
std::string DisplayedName(const std::string& point, const std::string& equip)
{
    // With equipment "Pump" and point "Pump Flow" the name becomes " Flow"; a point named just
    // "Pump" stays whole.
    if (point.size() > equip.size() && point.compare(0, equip.size(), equip) == 0)
        return point.substr(equip.size());
    return point;
}

// The readable equipment of a request's "equips" elements, each with its element: fn(equip,
// element) under the shared lock. Nothing unless "equips" is a non-empty array.
template <class Fn>
bool ForRequestedEquip(const CRealTimeMng& mng, const CUsrRights& rights, const Json::Value& root, Fn fn)
{
    // Equipment the user cannot read, or that forEquip does not find, is skipped silently; the
    // result is ForEquipElements' own.
    return ForEquipElements(root, [&](unsigned no, const Json::Value& e) {
        if (!rights.EquipReadable(no))
            return;
        mng.forEquip(no, [&](const CEquip* equip) {
            if (equip != nullptr)
                fn(*equip, e);
            return true;
        });
    });
}

// Each point number of list (an array) that names an existing point: fn(point).
template <class Get, class Fn>
void ForListed(const Json::Value& list, bool textCounts, Get get, Fn fn)
{
    // Anything but an array is ignored, as are elements that are not point numbers and numbers
    // that get does not find.
    if (!list.isArray())
        return;
    for (const Json::Value& v : list) {
        unsigned no = 0;
        if (!PointNumber(v, textCounts, no))
            continue;
        if (const auto* point = get(no))
            fn(*point);
    }
}

Json::Value Wrapped(const char* name, Json::Value value)
{
    // Gives the {name: value} wrapper that each list element is sent in.
    Json::Value item(Json::objectValue);
    item[name] = std::move(value);
    return item;
}

void AppendIfAny(Json::Value& obj, const char* name, Json::Value array)
{
    // An empty array leaves the member out altogether.
    if (!array.empty())
        obj[name] = std::move(array);
}

std::string GetEquipList(const CRealTimeMng& mng, const CUsrRights& rights, unsigned filt, const std::string& ident)
{
    Fingerprint fp;
    Json::Value equips(Json::arrayValue);
    // Runs over all equipment in forEach order; with filt non-zero, only equipment with an
    // abnormal status bit is listed.
    mng.forEach([&](const CEquip& e) {
        if (!rights.EquipReadable(e.EquipNo()))
            return;
        if (filt != 0 && (e.GetStat() & kEquipAbnormal) == 0)
            return;
        const unsigned trait = EquipTrait(rights, e.EquipNo());
        Json::Value obj(Json::objectValue);
        obj["no"] = e.EquipNo();
        obj["nm"] = e.EquipNm();
        obj["trait"] = trait;
        obj["val"] = e.GetStat();
        obj["ycs"] = static_cast<Json::UInt>(e.GetYCCount());
        obj["yxs"] = static_cast<Json::UInt>(e.GetYXCount());
        equips.append(Wrapped("equip", std::move(obj)));
        // The fingerprint covers number, name, trait and point counts but not the status sent as
        // val, so a status change alone keeps the ident the same.
        fp.number(e.EquipNo());
        fp.text(e.EquipNm());
        fp.number(trait);
        fp.number(static_cast<uint32_t>(e.GetYCCount()));
        fp.number(static_cast<uint32_t>(e.GetYXCount()));
    });
    const std::string hex = fp.hex();
    // An empty ident always gets the full list.
    if (!ident.empty() && ident == hex)
        return "";  // the client's list is current
    Json::Value root(Json::objectValue);
    root["colequip"]["ident"] = hex;
    root["colequip"]["equips"] = std::move(equips);
    return WriteCompactJson(root);
}

std::string GetEquipBody(const CRealTimeMng& mng, const CUsrRights& rights, unsigned filt, const std::string& ident,
                         unsigned no)
{
    Fingerprint fp;
    Json::Value ycs(Json::arrayValue);
    Json::Value yxs(Json::arrayValue);
    // Unreadable or missing equipment gives a body with only ident and no, the ident then being
    // the CRC of no data.
    if (rights.EquipReadable(no)) {
        mng.forEquip(no, [&](const CEquip* e) {
            if (e == nullptr)
                return false;
            for (size_t i = 0; i < e->GetYCCount(); ++i) {
                const CYCRcord& yc = *e->GetYCRecordByIndex(i);
                // With filt non-zero, only points carrying the alarm bit are sent, and only they
                // enter the fingerprint.
                if (filt != 0 && (yc.GetStat() & kPointAlarm) == 0)
                    continue;
                const std::string name = DisplayedName(yc.YCNm(), e->EquipNm());
                // Here the trait comes from the point's Set_no alone, without the user's write
                // right, unlike in AnswerEquipInfo.
                const unsigned trait = yc.Set_no() != 0 ? kTraitWritable : 0;
                Json::Value obj(Json::objectValue);
                obj["no"] = yc.YCNo();
                obj["nm"] = name;
                obj["unit"] = yc.Unit();
                obj["stat"] = yc.GetStat();
                obj["val"] = yc.GetVal();
                obj["level"] = yc.AlarmLevel();
                obj["min"] = yc.Min();
                obj["max"] = yc.Max();
                obj["prec"] = yc.Prec();
                obj["trait"] = trait;
                Json::Value en;
                // The enumeration is sent only when it parses as a JSON object, but its text
                // enters the fingerprint whenever it is non-empty.
                if (!yc.Enum().empty() && EnumObject(yc.Enum(), en))
                    obj["enum"] = std::move(en);
                ycs.append(Wrapped("yc", std::move(obj)));
                // Status, value, level and unit stay out of the fingerprint, so live changes do
                // not alter the ident.
                fp.number(yc.YCNo());
                fp.text(name);
                fp.real(yc.Min());
                fp.real(yc.Max());
                fp.real(yc.Prec());
                fp.number(trait);
                if (!yc.Enum().empty())
                    fp.text(yc.Enum());
            }
            for (size_t i = 0; i < e->GetYXCount(); ++i) {
                const CYXRcord& yx = *e->GetYXRecordByIndex(i);
                if (filt != 0 && (yx.GetStat() & kPointAlarm) == 0)
                    continue;
                const std::string name = DisplayedName(yx.YXNm(), e->EquipNm());
                const unsigned trait = YxTrait(yx);
                Json::Value obj(Json::objectValue);
                obj["no"] = yx.YXNo();
                obj["nm"] = name;
                obj["stat"] = yx.GetStat();
                obj["val"] = yx.GetVal();
                obj["level"] = yx.AlarmLevel();
                obj["on"] = yx.Evt_01();
                obj["off"] = yx.Evt_10();
                obj["trait"] = trait;
                yxs.append(Wrapped("yx", std::move(obj)));
                fp.number(yx.YXNo());
                fp.text(name);
                fp.text(yx.Evt_01());
                fp.text(yx.Evt_10());
                fp.number(trait);
            }
            return true;
        });
    }
    const std::string hex = fp.hex();
    const bool nothing = ycs.empty() && yxs.empty();
    // An empty ident, a matching ident, or a body with no points always gets the answer; only a
    // mismatch with points present gives an empty string.
    if (!ident.empty() && ident != hex && !nothing)
        return "";  // the client's copy is stale: it asks for the list again
    Json::Value body(Json::objectValue);
    body["ident"] = hex;
    body["no"] = no;
    AppendIfAny(body, "ycs", std::move(ycs));
    AppendIfAny(body, "yxs", std::move(yxs));
    Json::Value root(Json::objectValue);
    root["equip"] = std::move(body);
    return WriteCompactJson(root);
}

// The points of numbers[begin, end) that find gives, as "first"/"next" text, the point's
// members by write, and "}}" each; "]" after the last. Nothing when none is found.
template <class Find, class Write>
void WritePoints(std::string& out, const char* first, const char* next, const std::vector<unsigned>& numbers,
                 size_t begin, size_t end, Find find, Write write)
{
    // first opens the array with the first found point, and next puts a comma before later ones;
    // with none found, neither the member nor its "]" is written.
    bool any = false;
    for (size_t i = begin; i < end; ++i) {
        const auto* point = find(numbers[i]);
        if (point == nullptr)
            continue;
        out += any ? next : first;
        any = true;
        write(*point);
        // Closes the point object and its wrapper.
        out += "}}";
    }
    if (any)
        out += ']';
}

}  // namespace

void AnswerEquipValue(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                      std::string& answer)
{
    EquipValueQuery query;
    // The text scanner is tried first; only when it fails is the request parsed as JSON, and when
    // both fail the answer is left as it was.
    if (!ScanEquipValueQuery(request, query)) {
        Json::Value root;
        if (!ParseObject(request, root) || !EquipValueQueryFromJson(root, query))
            return;
    }
    // The most frequent request: its answer is written straight into text, in the form the
    // JSON writer gives (members in name order, reals as JsonReal), without a value tree, and
    // into the caller's string (the route hands over a buffer its connection keeps).
    std::string& out = answer;
    // Replaces whatever the caller's string held.
    out.assign("{\"equips\":[");
    bool firstEquip = true;
    // Each asked equipment holds index ranges into query.points, ycBegin-ycEnd and yxBegin-yxEnd,
    // naming the points to send.
    for (const EquipValueQuery::Equip& asked : query.equips) {
        if (!rights.EquipReadable(asked.no))
            continue;
        mng.forEquip(asked.no, [&](const CEquip* found) {
            if (found == nullptr)
                return true;
            const CEquip& e = *found;
            // firstEquip puts a comma before every equipment but the first one written, so skipped
            // equipment leaves no stray comma.
            out += firstEquip ? "{\"equip\":{\"no\":" : ",{\"equip\":{\"no\":";
            firstEquip = false;
            AppendNumber(out, e.EquipNo());
            out += ",\"stat\":";
            AppendNumber(out, e.GetStat());
            WritePoints(out, ",\"ycs\":[{\"yc\":{\"no\":", ",{\"yc\":{\"no\":", query.points, asked.ycBegin,
                        asked.ycEnd, [&](unsigned no) { return e.GetYCRecord(no); }, [&](const CYCRcord& yc) {
                            AppendNumber(out, yc.YCNo());
                            out += ",\"stat\":";
                            AppendNumber(out, yc.GetStat());
                            out += ",\"val\":";
                            AppendJsonReal(out, yc.GetVal());
                        });
            WritePoints(out, ",\"yxs\":[{\"yx\":{\"no\":", ",{\"yx\":{\"no\":", query.points, asked.yxBegin,
                        asked.yxEnd, [&](unsigned no) { return e.GetYXRecord(no); }, [&](const CYXRcord& yx) {
                            AppendNumber(out, yx.YXNo());
                            out += ",\"stat\":";
                            AppendNumber(out, yx.GetStat());
                            out += ",\"val\":";
                            // The YX value is sent as an unsigned integer.
                            AppendNumber(out, static_cast<unsigned>(yx.GetVal()));
                        });
            // Closes the equipment object and its wrapper.
            out += "}}";
            return true;
        });
    }
    out += "]}";
}

void AnswerEquipInfo(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                     std::string& answer)
{
    Json::Value root;
    // A request that is not a JSON object, or for which ForRequestedEquip returns false, leaves
    // the answer unchanged.
    if (!ParseObject(request, root))
        return;
    Json::Value out(Json::arrayValue);
    const bool any = ForRequestedEquip(mng, rights, root, [&](const CEquip& e, const Json::Value& asked) {
        // The user's write right on the equipment gates both point traits here.
        const bool writable = rights.EquipWritable(e.EquipNo());
        Json::Value obj(Json::objectValue);
        obj["no"] = e.EquipNo();
        obj["nm"] = e.EquipNm();
        obj["trait"] = EquipTrait(rights, e.EquipNo());
        Json::Value ycs(Json::arrayValue);
        // Point numbers may come as unsigned numbers or as texts with leading digits.
        ForListed(asked["yc"], true, [&](unsigned no) { return e.GetYCRecord(no); }, [&](const CYCRcord& yc) {
            Json::Value p(Json::objectValue);
            p["no"] = yc.YCNo();
            p["nm"] = yc.YCNm();
            p["unit"] = yc.Unit();
            p["min"] = yc.Min();
            p["max"] = yc.Max();
            p["prec"] = yc.Prec();
            p["trait"] = yc.Set_no() != 0 && writable ? kTraitWritable : 0;
            Json::Value en;
            if (!yc.Enum().empty() && EnumObject(yc.Enum(), en))
                p["enum"] = std::move(en);
            ycs.append(Wrapped("yc", std::move(p)));
        });
        Json::Value yxs(Json::arrayValue);
        ForListed(asked["yx"], true, [&](unsigned no) { return e.GetYXRecord(no); }, [&](const CYXRcord& yx) {
            Json::Value p(Json::objectValue);
            p["no"] = yx.YXNo();
            p["nm"] = yx.YXNm();
            p["on"] = yx.Evt_01();
            p["off"] = yx.Evt_10();
            p["trait"] = writable ? YxTrait(yx) : 0;
            yxs.append(Wrapped("yx", std::move(p)));
        });
        Json::Value chans(Json::arrayValue);
        ForListed(asked["chan"], true, [&](unsigned no) { return e.GetChanRecord(no); }, [&](const CChanRcord& ch) {
            Json::Value p(Json::objectValue);
            p["no"] = ch.ChanNo();
            p["nm"] = ch.ChanNm();
            p["width"] = ch.width();
            p["height"] = ch.height();
            p["ptz"] = ch.ptz();
            chans.append(Wrapped("chan", std::move(p)));
        });
        AppendIfAny(obj, "ycs", std::move(ycs));
        AppendIfAny(obj, "yxs", std::move(yxs));
        AppendIfAny(obj, "chans", std::move(chans));
        out.append(Wrapped("equip", std::move(obj)));
    });
    if (!any)
        return;
    Json::Value answerRoot(Json::objectValue);
    answerRoot["equips"] = std::move(out);
    answer = WriteCompactJson(answerRoot);
}

void AnswerEquipReq(const CRealTimeMng& mng, const CUsrRights& rights, const std::string& request,
                    std::string& answer)
{
    Json::Value root;
    // Needs an equipident object whose type is "equip" and whose filt is an unsigned number;
    // otherwise the answer is left untouched.
    if (!ParseObject(request, root) || !root["equipident"].isObject())
        return;
    const Json::Value& q = root["equipident"];
    if (!q["type"].isString() || q["type"].asString() != "equip" || !q["filt"].isUInt())
        return;
    const unsigned filt = q["filt"].asUInt();
    // A missing ident acts as empty, which always gets a full answer.
    const std::string ident = q["ident"].isString() ? q["ident"].asString() : std::string();
    // Only a text parent selects one equipment's body; a numeric parent is ignored and the list is
    // sent. A text without leading digits asks for equipment 0.
    if (q["parent"].isString()) {
        unsigned parent = 0;
        PointNumber(q["parent"], true, parent);
        answer = GetEquipBody(mng, rights, filt, ident, parent);
    } else {
        answer = GetEquipList(mng, rights, filt, ident);
    }
}

}  // namespace webface
