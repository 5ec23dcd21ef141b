// Change lists of "UPDATE_EQUIP": the new equipment number, whether the change touches what a
// simulated equipment is built from (CEquipBase::configRelated), and whether it moves the
// equipment to another link. The commands that act on the answers are in driver_entry.cpp
// and communication.cpp.
#include "equip_conf.h"

#include <json/json.h>

#include <initializer_list>
#include <memory>

#include "common/string_util.h"
#include "equip_base.h"

namespace {

bool NamesAny(const Json::Value& update, std::initializer_list<const char*> columns)
{
    for (const char* column : columns) {
        if (!update[column].isNull())
            return true;
    }
    return false;
}

// A changed address value differs from the current one; a value that has no text form
// (an object or an array) counts as a change.
bool AddressDiffers(const Json::Value& value, const std::string& current)
{
    if (value.isNull())
        return false;
    if (value.isObject() || value.isArray())
        return true;
    return !iequals(value.asString(), current);
}

}  // namespace

bool ChangeListMovesLink(const Json::Value& list, const std::string& localAddr,
                         const std::string& remoteAddr)
{
    if (!list.isArray())
        return false;
    for (const Json::Value& item : list) {
        if (!IsEquipUpdateItem(item))
            continue;
        const Json::Value& update = item["update"];
        if (update["local_addr"].isNull() && update["remote_addr"].isNull())
            continue;
        return AddressDiffers(update["local_addr"], localAddr) ||
               AddressDiffers(update["remote_addr"], remoteAddr);
    }
    return false;
}

bool CEquipBase::configRelated(const std::string& value)
{
    Json::Value list;
    if (!ParseEquipConfItems(value, list))
        return false;
    for (const Json::Value& item : list) {
        if (!item.isObject() || !item["update"].isObject())
            return true;
        const Json::Value& update = item["update"];
        bool related;
        if (item["yc_no"].isUInt()) {
            related = NamesAny(update, {"yc_no", "mapping", "yc_min", "yc_max", "physic_min",
                                        "physic_max", "val_max", "val_min", "val_trait",
                                        "lvl_level", "main_instruction", "minor_instruction"});
        } else if (item["yx_no"].isUInt()) {
            related = NamesAny(update, {"yx_no", "inversion", "level_r", "level_d",
                                        "main_instruction", "minor_instruction"});
        } else {
            related = NamesAny(update, {"equip_no", "equip_nm", "equip_addr", "acc_cyc",
                                        "communication_time_param", "option"});
        }
        if (related)
            return true;
    }
    return false;
}
