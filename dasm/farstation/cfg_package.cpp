// The configuration package's reading and its equipment objects turned into row values
// (cfg_package.h). Values are read loosely, as the stations send them: an absent member is the
// empty text or 0, numbers wanted as text become their decimal text, and any other kind that
// cannot be converted reads as the empty text or 0.
#include "cfg_package.h"

#include <cstdlib>
#include <map>

#include "common/event_item.h"
#include "common/json_text.h"
#include "common/string_util.h"

namespace farstation {

// Reads a station's configuration package and turns each equipment object into bound row values
// for the equip, ycp, yxp and setparm tables. ParseCfgPackage picks the full or the partial array,
// and PartialPackageNumbers gives the local numbers a partial package replaces. BuildEquipCfgRows
// then maps one item under a CfgRowContext. It shifts numbers by the offset and prefixes names,
// takes the location from LocationOf, and vets and prefixes pictures through RelatedPic. It also
// rewrites "C" set-points that a YC names. The column lists fix the order in which each row's
// values must be pushed.
const std::vector<std::string> kEquipCfgColumns = {
    "sta_n", "equip_no", "equip_nm", "acc_cyc", "related_pic", "proc_advice", "out_of_contact",
    "contacted", "event_wav", "communication_drv", "local_addr", "remote_addr", "equip_addr",
    "communication_param", "communication_time_param", "raw_equip_no", "option", "attrib",
    "alarm_scheme", "val_trait", "building_id", "floor_id", "bms_area", "equiptype_id",
    "equipsubtype_id"};

const std::vector<std::string> kYcCfgColumns = {
    "sta_n", "equip_no", "yc_no", "yc_nm", "unit", "mapping", "yc_min", "yc_max", "physic_min",
    "physic_max", "val_min", "val_max", "restore_min", "restore_max", "precision", "safe_bgn",
    "safe_end", "alarm_acceptable_time", "restore_acceptable_time", "alarm_repeat_time",
    "val_trait", "enumerate", "main_instruction", "minor_instruction", "lvl_level",
    "alarm_scheme", "outmin_evt", "outmax_evt", "related_pic", "proc_advice", "wave_file",
    "curve_rcd", "set_no", "building_id", "floor_id", "bms_area"};

const std::vector<std::string> kYxCfgColumns = {
    "sta_n", "equip_no", "yx_no", "yx_nm", "inversion", "alarm_scheme", "level_d", "level_r",
    "safe_bgn", "safe_end", "alarm_acceptable_time", "restore_acceptable_time",
    "alarm_repeat_time", "related_pic", "evt_01", "evt_10", "main_instruction",
    "minor_instruction", "proc_advice_r", "proc_advice_d", "wave_file", "initval", "val_trait",
    "set_no_r", "set_no_d", "building_id", "floor_id", "bms_area"};

const std::vector<std::string> kSetparmCfgColumns = {
    "sta_n", "equip_no", "set_no", "set_nm", "set_type", "main_instruction",
    "minor_instruction", "record", "action", "value", "reactive_time"};

namespace {

constexpr size_t kAreaMaxBytes = 30;

// Unlike TextOnly, numbers and booleans are accepted and written as text. For example, 12 becomes
// "12" and true becomes "true".
std::string Text(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return v.asBool() ? "true" : "false";
    if (v.isUInt64())
        return std::to_string(v.asUInt64());
    if (v.isInt64())
        return std::to_string(v.asInt64());
    if (v.isDouble())
        return v.asString();
    return std::string();
}

std::string TextOnly(const Json::Value& obj, const char* key)
{
    return JsonTextMember(obj, key);
}

uint32_t Unsigned(const Json::Value& obj, const char* key)
{
    return JsonUIntMember(obj, key);
}

int32_t Int(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    // Only a value that fits an int counts; larger numbers or numeric text read as 0.
    return v.isInt() ? v.asInt() : 0;
}

double Float32(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    // Passed through float, so values keep single precision even though a double is returned.
    return v.isNumeric() ? static_cast<double>(v.asFloat()) : 0.0;
}

uint32_t UnsignedText(const std::string& text)
{
    // An absent or empty text means 1 (building or floor one). Otherwise it is read as decimal, so
    // "3" gives 3 and text with no leading digits gives 0.
    return text.empty() ? 1 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

struct Location {
    uint32_t building = 1;
    uint32_t floor = 1;
    std::string area;
};

Location LocationOf(const Json::Value& item, const CfgRowContext& context)
{
    Location loc;
    const std::string building = Text(item, "building_id");
    const std::string area = Text(item, "bms_area");
    // Without cross-region, building, floor and area are taken as sent.
    if (context.settings.crossRegion == 0) {
        loc.building = UnsignedText(building);
        loc.floor = UnsignedText(Text(item, "floor_id"));
        loc.area = area;
        return loc;
    }
    // With cross-region, the station itself stands for the building and the sent building_id
    // becomes the floor. For example, station 7 with building_id "2" gives building 7, floor 2.
    // The area is then bound to that floor's name.
    loc.building = context.stationNo;
    loc.floor = UnsignedText(building);
    loc.area = GetBindedArea(context.floorName, loc.building, loc.floor, area);
    return loc;
}

std::string RelatedPic(const Json::Value& obj, const CfgRowContext& context,
                       std::vector<std::string>& warnings)
{
    const std::string pic = Text(obj, "related_pic");
    if (pic.empty())
        return pic;
    // A refused path is stored empty and reported in warnings rather than failing the item.
    if (!RelatedPicStaysUnderRoot(pic)) {
        warnings.push_back("related_pic \"" + pic + "\" leaves the pictures' folder; stored empty");
        return std::string();
    }
    if (context.settings.crossRegion != 0)
        return std::to_string(context.stationNo) + "\\" + pic;
    return pic;
}

// A text "option" that is a JSON object with a text "table" loses that member.
std::string OptionText(const Json::Value& item)
{
    const Json::Value& v = item["option"];
    // A non-text option, for example an object, is stored as the empty text.
    if (!v.isString())
        return std::string();
    const std::string text = v.asString();
    if (text.empty())
        return text;
    Json::Value parsed;
    // Text that is not JSON, not an object, or has no text "table" is kept exactly as sent.
    if (!ParseJsonText(text, parsed) || !parsed.isObject() || !parsed["table"].isString())
        return text;
    parsed.removeMember("table");
    return WriteCompactJson(parsed);
}

}  // namespace

bool ParseCfgPackage(const std::string& text, CfgPackage& out)
{
    Json::Value root;
    if (!ParseJsonText(text, root) || !root.isObject())
        return false;
    // Checked first, so a package carrying both arrays counts as full.
    if (root["AllEquipCfgPack"].isArray()) {
        out.full = true;
        out.items = root["AllEquipCfgPack"];
        return true;
    }
    if (root["EquipCfgPack"].isArray()) {
        out.full = false;
        out.items = root["EquipCfgPack"];
        return true;
    }
    return false;
}

std::vector<uint32_t> PartialPackageNumbers(const CfgPackage& package, int32_t equipNoOffset)
{
    std::vector<uint32_t> numbers;
    for (const Json::Value& item : package.items) {
        // Items without an unsigned equip_no are skipped, matching BuildEquipCfgRows, which writes
        // nothing for them.
        if (item.isObject() && item["equip_no"].isUInt())
            numbers.push_back(item["equip_no"].asUInt() + static_cast<uint32_t>(equipNoOffset));
    }
    return numbers;
}

bool BuildEquipCfgRows(const Json::Value& item, const CfgRowContext& context, CfgEquipRows& out)
{
    // Checked before out is reset, so a refused item leaves out untouched.
    if (!item.isObject() || !item["equip_no"].isUInt())
        return false;
    const StationSettings& s = context.settings;
    const uint32_t sta = context.localStaNo;
    // The offset is added modulo 2^32. For example, equip_no 5 with offset 100 gives 105, and with
    // offset -1 gives 4.
    const uint32_t e = item["equip_no"].asUInt() + static_cast<uint32_t>(s.equipNoOffset);
    const std::string stationText = std::to_string(context.stationNo);
    const Location loc = LocationOf(item, context);
    // Clears rows and warnings from an earlier item when out is reused.
    out = CfgEquipRows();
    out.localNo = e;

    const std::string advice = Text(item, "proc_advice");
    // Values follow kEquipCfgColumns one for one (25 values). proc_advice gets a fixed prefix, and
    // the address columns are this driver's port and the station number. A non-empty event_wav
    // becomes "EQ<number>.wav", for example "EQ105.wav".
    out.equip = {sta, e, s.varPrefix + Text(item, "equip_nm"), Int(item, "acc_cyc"),
                 RelatedPic(item, context, out.warnings), "检查网络连接或" + advice,
                 Text(item, "out_of_contact"), Text(item, "contacted"),
                 Text(item, "event_wav").empty() ? std::string() : string_format("EQ%u.wav", e),
                 context.moduleName, std::to_string(context.localPort), stationText,
                 std::string("0"), std::string(), std::string("1000/4"),
                 Unsigned(item, "raw_equip_no"), OptionText(item), Unsigned(item, "attrib"),
                 Unsigned(item, "alarm_scheme"), Unsigned(item, "val_trait"), loc.building,
                 loc.floor, loc.area, Unsigned(item, "equiptype_id"),
                 Unsigned(item, "equipsubtype_id")};

    // The first YC naming a command number gives a "C" command on it its set-point form.
    std::map<uint32_t, uint32_t> ycOfSetNo;
    for (const Json::Value& yc : item["ycs"]) {
        if (!yc.isObject() || !yc["yc_no"].isUInt())
            continue;
        const uint32_t no = yc["yc_no"].asUInt();
        // Without a numeric precision the YC gets 0.1.
        const double precision =
            yc["precision"].isNumeric() ? static_cast<double>(yc["precision"].asFloat()) : 0.1;
        out.ycs.push_back(
            {sta, e, no, s.varPrefix + Text(yc, "yc_nm"), TextOnly(yc, "unit"), 0u,
             Float32(yc, "yc_min"), Float32(yc, "yc_max"), Float32(yc, "physic_min"),
             Float32(yc, "physic_max"), Float32(yc, "val_min"), Float32(yc, "val_max"),
             Float32(yc, "restore_min"), Float32(yc, "restore_max"), precision,
             Text(yc, "safe_bgn"), Text(yc, "safe_end"), Int(yc, "alarm_acceptable_time"),
             Int(yc, "restore_acceptable_time"), Int(yc, "alarm_repeat_time"),
             Unsigned(yc, "val_trait"), TextOnly(yc, "enumerate"), stationText, std::string("0"),
             Unsigned(yc, "lvl_level"), Unsigned(yc, "alarm_scheme"), Text(yc, "outmin_evt"),
             Text(yc, "outmax_evt"), RelatedPic(yc, context, out.warnings),
             Text(yc, "proc_advice"),
             Text(yc, "wave_file").empty() ? std::string() : string_format("YC%u_%u.wav", e, no),
             Unsigned(yc, "curve_rcd"), Unsigned(yc, "set_no"), loc.building, loc.floor,
             loc.area});
        // emplace keeps the first YC per set_no; a later YC naming the same number does not
        // replace it.
        ycOfSetNo.emplace(Unsigned(yc, "set_no"), no);
    }
    for (const Json::Value& yx : item["yxs"]) {
        if (!yx.isObject() || !yx["yx_no"].isUInt())
            continue;
        const uint32_t no = yx["yx_no"].asUInt();
        out.yxs.push_back(
            {sta, e, no, s.varPrefix + Text(yx, "yx_nm"), 0u, Unsigned(yx, "alarm_scheme"),
             Unsigned(yx, "level_d"), Unsigned(yx, "level_r"), Text(yx, "safe_bgn"),
             Text(yx, "safe_end"), Int(yx, "alarm_acceptable_time"),
             Int(yx, "restore_acceptable_time"), Int(yx, "alarm_repeat_time"),
             RelatedPic(yx, context, out.warnings), Text(yx, "evt_01"), Text(yx, "evt_10"),
             stationText, std::string("0"), Text(yx, "proc_advice_r"), Text(yx, "proc_advice_d"),
             Text(yx, "wave_file").empty() ? std::string() : string_format("YX%u_%u.wav", e, no),
             Unsigned(yx, "initval"), Unsigned(yx, "val_trait"), Unsigned(yx, "set_no_r"),
             Unsigned(yx, "set_no_d"), loc.building, loc.floor, loc.area});
    }
    for (const Json::Value& sp : item["setps"]) {
        if (!sp.isObject() || !sp["set_no"].isUInt())
            continue;
        const uint32_t no = sp["set_no"].asUInt();
        const std::string type = Text(sp, "set_type");
        std::string main = Text(sp, "main_instruction");
        std::string minor = Text(sp, "minor_instruction");
        std::string value = Text(sp, "value");
        const auto yc = ycOfSetNo.find(no);
        // A "C" command becomes a set-point on its YC only when the value is empty or contains
        // "[V]". For example, set_no 3 with value "[V]", named by YC 12, becomes main "SETC",
        // minor "12", value "". A fixed value leaves the command as sent.
        if (type == "C" && yc != ycOfSetNo.end() &&
            (value.empty() || value.find("[V]") != std::string::npos)) {
            main = "SETC";
            minor = std::to_string(yc->second);
            value.clear();
        }
        out.setps.push_back({sta, e, no, s.varPrefix + Text(sp, "set_nm"), type, main, minor,
                             Unsigned(sp, "record"), Text(sp, "action"), value,
                             Int(sp, "reactive_time")});
    }
    return true;
}

bool RelatedPicStaysUnderRoot(const std::string& path)
{
    if (path.empty())
        return true;
    // A leading separator or a drive letter at index 1 ("c:x") is refused before the parts are
    // examined.
    if (path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':'))
        return false;
    size_t start = 0;
    // The "<=" lets a trailing separator yield one final empty part. For example, "a/b/" checks
    // "a", "b", then "" before end is npos.
    while (start <= path.size()) {
        const size_t end = path.find_first_of("/\\", start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a part exactly "..": "a/../b" is refused, but "..x" is an ordinary name.
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string GetBindedArea(const FloorNameLookup& floors, uint32_t building, uint32_t floor,
                          const std::string& area)
{
    // An empty lookup, or one that finds no such floor, leaves the area unchanged.
    const std::optional<std::string> name = floors ? floors(building, floor) : std::nullopt;
    return name ? CutUtf8(*name + area, kAreaMaxBytes) : area;
}

std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // If text[maxBytes] starts a character, the cut falls between characters and stays at
    // maxBytes. For example, 29 ASCII bytes followed by a 3-byte character make 32 bytes, and
    // text[30] is a continuation byte. The cut steps back to 29, keeping the ASCII bytes only.
    size_t cut = maxBytes;
    // Step back over continuation bytes to the start of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

}  // namespace farstation
