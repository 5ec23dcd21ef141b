// The configuration package a station posts in answer to an upload request: its recognition
// ("AllEquipCfgPack" / "EquipCfgPack"), the local numbers a partial package replaces, and each
// equipment object turned into the column values of its equip, ycp, yxp and setparm rows
// under the local numbering. No database here: the writing of these rows and the statements
// that do it belong to the upload.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "station_settings.h"

namespace farstation {

// One bound value, of the setter kind the column takes.
using CfgParam = std::variant<uint32_t, int32_t, double, std::string>;
using CfgRow = std::vector<CfgParam>;

// The column lists, key columns first, in the order of the values in a CfgRow. "option" and
// "precision" are bare here; statement texts escape them.
extern const std::vector<std::string> kEquipCfgColumns;    // 25, key sta_n, equip_no
extern const std::vector<std::string> kYcCfgColumns;       // 36, key + yc_no
extern const std::vector<std::string> kYxCfgColumns;       // 28, key + yx_no
extern const std::vector<std::string> kSetparmCfgColumns;  // 11, key + set_no

struct CfgPackage {
    bool full = false;     // "AllEquipCfgPack": the station's whole configuration
    Json::Value items;     // the equipment array
};

// False for an empty text, invalid JSON, no object, or neither member an array; with both
// arrays the full one counts.
bool ParseCfgPackage(const std::string& text, CfgPackage& out);

// The local numbers whose old rows a partial package replaces, in array order: only items
// with an unsigned "equip_no" (the others are never written, so they remove nothing).
std::vector<uint32_t> PartialPackageNumbers(const CfgPackage& package, int32_t equipNoOffset);

// The floor name of (building, floor) from the floor table; none when it has no such floor.
using FloorNameLookup = std::function<std::optional<std::string>(uint32_t building, uint32_t floor)>;

// The bound area of an equipment or point: the floor's name followed by area, cut to 30 bytes
// at the end of a character, when the floor table has (building, floor); else area unchanged.
std::string GetBindedArea(const FloorNameLookup& floors, uint32_t building, uint32_t floor,
                          const std::string& area);

struct CfgRowContext {
    uint32_t localStaNo = 0;      // sta_n of the written rows
    uint32_t stationNo = 0;       // the remote station's number
    uint32_t localPort = 0;       // the UDP port its datagrams arrive on
    std::string moduleName;       // communication_drv
    StationSettings settings;     // varprefix, eqpnoinc, crossregion
    FloorNameLookup floorName;    // used with crossregion only; may be empty
};

struct CfgEquipRows {
    uint32_t localNo = 0;
    CfgRow equip;
    std::vector<CfgRow> ycs, yxs, setps;
    std::vector<std::string> warnings;  // pictures refused, for the log
};

// The rows of one equipment object; false (nothing filled) when it is not an object or has no
// unsigned "equip_no". Point items without their unsigned number are skipped.
bool BuildEquipCfgRows(const Json::Value& item, const CfgRowContext& context, CfgEquipRows& out);

// A picture path that stays under the pictures' root: both "/" and "\" count as separators,
// and a leading separator, a drive ("x:") or a ".." part refuses it. Refused gives false.
bool RelatedPicStaysUnderRoot(const std::string& path);

// The longest prefix of at most maxBytes bytes that ends at the end of a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

}  // namespace farstation
