// Item lists of the equipment configuration commands (equip_conf_items.h).
#include "common/equip_conf_items.h"

#include <json/json.h>

#include <memory>

#include "common/event_item.h"

bool IsEquipUpdateItem(const Json::Value& item)
{
    // Non-objects fail at once, so the member lookups only run on objects. Only an unsigned yc_no
    // or yx_no makes an item a point item, so {"equip_no":4,"yc_no":"7","update":{}} still counts
    // as an equipment item.
    return item.isObject() && item["update"].isObject() && item["equip_no"].isUInt() &&
           !item["yc_no"].isUInt() && !item["yx_no"].isUInt();
}

bool ParseEquipConfItems(const std::string& text, Json::Value& items)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // items keeps whatever was parsed even when the result is false because it is not an array, so
    // callers use it only after a true return.
    return reader->parse(text.data(), text.data() + text.size(), &items, &errors) &&
           items.isArray();
}

std::string makeEquipConfItems(const std::vector<std::pair<unsigned, unsigned>>& equipment)
{
    Json::Value items(Json::arrayValue);
    for (const auto& [sta, equip] : equipment) {
        Json::Value item(Json::objectValue);
        item["sta_n"] = sta;
        item["equip_no"] = equip;
        items.append(item);
    }
    return WriteCompactJson(items);
}

unsigned getEquipConfUpdateEquipNo(const Json::Value& items)
{
    if (!items.isArray())
        return 0;
    // The first qualifying item wins: if two items renumber to 9 and then 12, the answer is 9.
    for (const Json::Value& item : items) {
        if (IsEquipUpdateItem(item) && item["update"]["equip_no"].isUInt())
            return item["update"]["equip_no"].asUInt();
    }
    return 0;
}

unsigned getEquipConfUpdateEquipNo(const std::string& json)
{
    Json::Value items;
    return ParseEquipConfItems(json, items) ? getEquipConfUpdateEquipNo(items) : 0;
}
