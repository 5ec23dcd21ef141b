// Reading the alarm plug-in's proc_parm JSON into its settings (alarm_settings.h).
#include <json/json.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>

#include "alarm_settings.h"
#include "common/string_util.h"

namespace alertdial {

namespace {

bool ParseObject(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // A text that parses to something other than an object, an array say, fails too.
    return Json::parseFromStream(builder, in, &out, &errors) && out.isObject();
}

void TrimmedString(const Json::Value& obj, const char* key, std::string& out)
{
    const Json::Value& v = obj[key];
    // A missing key or a value of another type leaves out as it was.
    if (v.isString())
        out = trim(v.asString());
}

void Bool(const Json::Value& obj, const char* key, bool& out)
{
    const Json::Value& v = obj[key];
    if (v.isBool())
        out = v.asBool();
}

std::string CountryCode(const Json::Value& country)
{
    const Json::Value& code = country["code"];
    std::string text = code.isString() ? trim(code.asString()) : std::string();
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    // "+852" gives "852"; a missing, non-text or empty code gives "86".
    return text.empty() ? std::string("86") : text;
}

std::unique_ptr<CRechargeCfg> Recharge(const Json::Value& obj)
{
    auto cfg = std::make_unique<CRechargeCfg>();
    TrimmedString(obj, "servicenumber", cfg->servicenumber);
    TrimmedString(obj, "query", cfg->query);
    TrimmedString(obj, "filter", cfg->filter);
    const Json::Value& minimum = obj["minimum"];
    // A non-integer minimum leaves the value the new configuration started with.
    if (minimum.isInt())
        cfg->minimum = minimum.asInt();
    // Unless all three texts are given, no balance watch is configured.
    if (cfg->servicenumber.empty() || cfg->query.empty() || cfg->filter.empty())
        return nullptr;
    return cfg;
}

}  // namespace

bool ApplyProcParm(const std::string& text, AlarmSettings& settings)
{
    Json::Value parm;
    // On failure the settings are left untouched.
    if (text.empty() || !ParseObject(text, parm))
        return false;
    TrimmedString(parm, "comport", settings.comport);
    TrimmedString(parm, "comparm", settings.comparm);
    if (parm["intermission"].isUInt())
        settings.intermission = std::max(1000u, parm["intermission"].asUInt());
    if (parm["repeats"].isUInt())
        settings.repeats = static_cast<int>(std::clamp(parm["repeats"].asUInt(), 2u, static_cast<unsigned>(INT_MAX)));

    const Json::Value& country = parm["country"];
    // No country object gives an empty code, whereas an object without a code gives "86".
    settings.countryCode = country.isObject() ? CountryCode(country) : std::string();

    const Json::Value& sys = parm["systransmit"];
    if (sys.isObject()) {
        const Json::Value& numbers = sys["servicenumber"];
        if (numbers.isArray()) {
            // A present array replaces the list whole, an empty one clearing it; non-text entries
            // are skipped.
            settings.serviceNumbers.clear();
            for (const Json::Value& n : numbers)
                if (n.isString())
                    settings.serviceNumbers.push_back(trim(n.asString()));
        }
        TrimmedString(sys, "filter", settings.filter);
    }

    const Json::Value& recharge = parm["recharge"];
    // Replaced on each call: a proc_parm without recharge drops an earlier configuration.
    settings.recharge = recharge.isObject() ? Recharge(recharge) : nullptr;

    Bool(parm, "showsuccevt", settings.showsuccevt);
    Bool(parm, "showfailevt", settings.showfailevt);
    bool debug = settings.debug;
    // A missing or non-bool debug writes the previous value back.
    Bool(parm, "debug", debug);
    settings.debug = debug;
    return true;
}

}  // namespace alertdial
