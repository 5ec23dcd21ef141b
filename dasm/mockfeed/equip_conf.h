// Reading the change list of an "EQUIPCONF" "UPDATE_EQUIP" command: a JSON array of items,
// each with "equip_no" (the current number), for a point item also "yc_no" or "yx_no", and an
// "update" object of column names and new values. Pure functions of the text; any thread.
#pragma once

#include <string>

namespace Json {
class Value;
}

// The new equipment number: the unsigned "equip_no" inside the "update" object of the first
// equipment item that carries one; 0 when there is none or the text does not parse.
unsigned getEquipConfUpdateEquipNo(const Json::Value& list);
unsigned getEquipConfUpdateEquipNo(const std::string& text);

// Parses text as a change list; false when it is not a JSON array.
bool ParseChangeList(const std::string& text, Json::Value& list);

// Whether the change list moves the equipment off the link (localAddr, remoteAddr): its first
// equipment item whose "update" names "local_addr" or "remote_addr" gives an address that
// differs from the link's, compared without regard to case as links are matched. A list that
// repeats the current address (or changes only its letter case) moves nothing.
bool ChangeListMovesLink(const Json::Value& list, const std::string& localAddr,
                         const std::string& remoteAddr);
