// Reading JSON text (see json_text.h).
#include "common/json_text.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

bool ParseJsonText(std::string_view text, Json::Value& out)
{
    if (text.empty())
        return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // The catch keeps the never-throws promise: any std::exception the reader raises becomes
        // false, like a parse failure.
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

std::string JsonTextMember(const Json::Value& obj, const char* key)
{
    // The const operator[] only looks the key up, so a missing key yields a null value, and that
    // gives "".
    const Json::Value& v = obj[key];
    return v.isString() ? v.asString() : std::string();
}

uint32_t JsonUIntMember(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    // Values such as -1 or 5000000000 fail isUInt and give 0, the same as a missing member.
    return v.isUInt() ? v.asUInt() : 0;
}
