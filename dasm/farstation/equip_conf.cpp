// Whether an "UPDATE_EQUIP" change list touches what a remote-station equipment is built from
// (CEquipBase::configRelated); the channel rebuilds the equipment only then
// (channel_equip.cpp). The item-list helpers are common/equip_conf_items.h.
#include <json/json.h>

#include <initializer_list>

#include "common/equip_conf_items.h"
#include "equip_base.h"

namespace farstation {
namespace {

// A column counts only when present with a non-null value: {"yc_nm": null} leaves the item
// unrelated.
bool NamesAny(const Json::Value& update, std::initializer_list<const char*> columns)
{
    for (const char* column : columns) {
        if (update.isMember(column) && !update[column].isNull())
            return true;
    }
    return false;
}

bool ItemRelated(const Json::Value& item)
{
    // Additions and removals (no "update") always count.
    if (!item.isObject() || !item["update"].isObject())
        return true;
    const Json::Value& update = item["update"];
    // An item with an unsigned yc_no is a YC point; its update counts when it names any column
    // that the YC query reads.
    if (item["yc_no"].isUInt())
        return NamesAny(update, {"yc_no", "yc_nm", "mapping", "yc_min", "yc_max", "physic_min",
                                 "physic_max", "restore_max", "restore_min", "val_min", "val_max",
                                 "val_trait", "lvl_level", "alarm_scheme", "alarm_acceptable_time",
                                 "restore_acceptable_time", "alarm_repeat_time", "outmax_evt",
                                 "outmin_evt", "curve_rcd", "proc_advice", "main_instruction",
                                 "minor_instruction", "safe_bgn", "safe_end", "set_no"});
    // An item with an unsigned yx_no is a YX point, checked against the columns of the YX query.
    if (item["yx_no"].isUInt())
        return NamesAny(update, {"yx_no", "yx_nm", "inversion", "level_r", "level_d",
                                 "alarm_scheme", "evt_01", "evt_10", "proc_advice_r",
                                 "proc_advice_d", "alarm_acceptable_time",
                                 "restore_acceptable_time", "alarm_repeat_time", "val_trait",
                                 "safe_bgn", "safe_end", "set_no_r", "set_no_d",
                                 "main_instruction", "minor_instruction"});
    // An item with neither number is the equipment row itself; these are the columns EquipRow is
    // built from.
    return NamesAny(update, {"equip_no", "equip_nm", "equip_addr", "acc_cyc", "remote_addr",
                             "communication_param", "communication_time_param", "option",
                             "proc_advice", "val_trait", "out_of_contact", "contacted", "attrib",
                             "alarm_scheme", "equiptype_id", "equipsubtype_id"});
}

}  // namespace

bool CEquipBase::configRelated(const std::string& change)
{
    Json::Value items;
    // An unparsable change list counts as unrelated, so the equipment is not rebuilt.
    if (!ParseEquipConfItems(change, items))
        return false;
    // The first related item decides; an empty list is unrelated.
    for (const Json::Value& item : items) {
        if (ItemRelated(item))
            return true;
    }
    return false;
}

}  // namespace farstation
