// The item lists of the equipment configuration commands ("EQUIPCONF" with "UPDATE_EQUIP",
// "ADD_EQUIP" or "RMV_EQUIP"): a JSON array of items, each with "sta_n" and "equip_no",
// for a point item also "yc_no" or "yx_no", and for a change an "update" object of the
// changed columns. The core applies the lists; drivers read them and write them. Pure
// functions of their arguments; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

// A compact JSON array of {"equip_no": e, "sta_n": s}, one per pair (station, equipment).
std::string makeEquipConfItems(const std::vector<std::pair<unsigned, unsigned>>& equipment);
// The new number of the first item that renumbers an equipment (an equipment item, that is
// one with an unsigned "equip_no" and no unsigned "yc_no" or "yx_no", whose "update" object
// carries an unsigned "equip_no"), or 0. The text form gives 0 for a text that does not parse.
unsigned getEquipConfUpdateEquipNo(const Json::Value& items);
unsigned getEquipConfUpdateEquipNo(const std::string& json);
// Whether item is an equipment item with an "update" object.
bool IsEquipUpdateItem(const Json::Value& item);
// Parses text as an item list; false when it does not parse or is not a JSON array.
bool ParseEquipConfItems(const std::string& text, Json::Value& items);
