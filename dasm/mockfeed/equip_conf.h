// Reading the change list of an "EQUIPCONF" "UPDATE_EQUIP" command (common/equip_conf_items.h
// holds the list's shared helpers): whether it moves the equipment to another link. Pure
// functions of the text; any thread.
#pragma once

#include <string>

#include "common/equip_conf_items.h"  // getEquipConfUpdateEquipNo, ParseEquipConfItems

namespace Json {
class Value;
}

// Whether the change list moves the equipment off the link (localAddr, remoteAddr): its first
// equipment item whose "update" names "local_addr" or "remote_addr" gives an address that
// differs from the link's, compared without regard to case as links are matched. A list that
// repeats the current address (or changes only its letter case) moves nothing.
bool ChangeListMovesLink(const Json::Value& list, const std::string& localAddr,
                         const std::string& remoteAddr);
