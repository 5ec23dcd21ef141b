// The event JSON, both ways. The reader refuses anything but an object with the required
// members of the right types, and never throws: events arrive from every plug-in.
#include <json/writer.h>

#include <memory>

#include "common/event_item.h"
#include "common/time_text.h"

namespace {

const char* const kTimeFormat = "%Y/%m/%d %H:%M:%S";

bool IsUInt32(const Json::Value& v)
{
    // isUInt() also admits a double with an integral value in range; that is a number the
    // sender meant as a whole one. Negative and fractional numbers fail it.
    return v.isUInt();
}

}  // namespace

Json::Value CEventItem::toJson() const
{
    Json::Value v(Json::objectValue);
    v["identify"] = identify;
    // level and confirm are written as signed numbers, flag and alarmscheme as unsigned ones. Both
    // times use the same format.
    v["level"] = static_cast<Json::Int>(level);
    v["event"] = event;
    v["time"] = time.Format(kTimeFormat);
    v["flag"] = static_cast<Json::UInt>(flag);
    v["proc"] = proc;
    v["scene"] = scene;
    v["alarmscheme"] = static_cast<Json::UInt>(alarmscheme);
    v["confirm"] = static_cast<Json::Int>(confirm);
    v["confirmtime"] = confirmtime.Format(kTimeFormat);
    v["handling"] = handling;
    v["handlingdesc"] = handlingdesc;
    return v;
}

std::string WriteCompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the whole value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string CEventItem::toJsonText() const
{
    return WriteCompactJson(toJson());
}

CEventItem* CEventItem::fromJson(const Json::Value& v)
{
    try {
        // The five required members are checked before anything is allocated. Any one that is
        // missing or of the wrong type gives null.
        if (!v.isObject())
            return nullptr;
        const Json::Value& id = v["identify"];
        const Json::Value& text = v["event"];
        const Json::Value& when = v["time"];
        const Json::Value& lv = v["level"];
        const Json::Value& fl = v["flag"];
        if (!id.isString() || !text.isString() || !when.isString() || !IsUInt32(lv) || !IsUInt32(fl))
            return nullptr;

        // Held in a unique_ptr, so an exception from a later step frees the partial event before
        // the catch returns null.
        auto item = std::make_unique<CEventItem>();
        item->identify = id.asString();
        // Only the low 8 bits fit the level, so 300 becomes 44.
        item->level = static_cast<uint8_t>(lv.asUInt() & 0xFFu);
        item->event = text.asString();
        item->time = CTimeFromStr(when.asString());
        item->flag = fl.asUInt();

        // Optional members of the wrong type are skipped and keep the constructor's values:
        // alarmscheme 1, confirm 0, and confirmtime as set at construction rather than the parsed
        // time.
        if (const Json::Value& x = v["proc"]; x.isString())
            item->proc = x.asString();
        if (const Json::Value& x = v["scene"]; x.isString())
            item->scene = x.asString();
        if (const Json::Value& x = v["alarmscheme"]; IsUInt32(x))
            item->alarmscheme = x.asUInt();
        // confirm takes true or false as 1 or 0, or an unsigned number. Anything else leaves it at
        // 0.
        if (const Json::Value& x = v["confirm"]; x.isBool())
            item->confirm = x.asBool() ? 1 : 0;
        else if (IsUInt32(x))
            item->confirm = static_cast<int32_t>(x.asUInt());
        if (const Json::Value& x = v["confirmtime"]; x.isString())
            item->confirmtime = CTimeFromStr(x.asString());
        if (const Json::Value& x = v["handling"]; x.isString())
            item->handling = x.asString();
        if (const Json::Value& x = v["handlingdesc"]; x.isString())
            item->handlingdesc = x.asString();
        return item.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

CEventItem* CEventItem::fromJson(const std::string& text)
{
    Json::Value value;
    // Text that does not parse, or that parses to a non-object, gives null before the value form
    // is called.
    if (!ParseJsonText(text, value) || !value.isObject())
        return nullptr;
    return fromJson(value);
}

CEventItem* CEventItem::fromJson(const char* text)
{
    // A null or empty text gives null without any parsing.
    if (text == nullptr || *text == '\0')
        return nullptr;
    return fromJson(std::string(text));
}
