// The command route's preparation, rights and answer (see set_parm_route.h).
#include "set_parm_route.h"

#include <json/value.h>

#include <cstdlib>
#include <vector>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "usr_context.h"
#include "web_clock.h"

namespace webface {

namespace {

// Commands whose station 0 means the local station.
const char* const kLocalStationCommands[] = {"SETC",     "SETX",      "DEBUGON", "DEBUGOFF",   "GUARDON",
                                             "GUARDOFF", "MANUALRST", "AWAKEN",  "RELOADCONF", "EQUIPCONF"};

std::string Text(const Json::Value& obj, const char* key)
{
    const Json::Value& v = obj[key];
    return v.isString() ? v.asString() : std::string();
}

unsigned Number(const std::string& text)
{
    return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// The event-processing record of an "EVTPROCDESCR" value, as compact JSON ("null" when the
// value is neither a JSON object nor 8 or 9 pieces separated by "//").
std::string ProcessingRecord(const std::string& value)
{
    const std::string now = TimeToStr(CWebClock::Get().WallNow());
    Json::Value record;
    Json::Value parsed;
    if (ParseJsonText(value, parsed) && parsed.isObject()) {
        record = parsed;
        const Json::Value& t = record["procTime"];
        if (!t.isString() || t.asString().empty())
            record["procTime"] = now;
    } else {
        std::vector<std::string> p;
        const int n = SplitString(value, "//", p);
        if (n == 8 || n == 9) {
            record["identify"] = p[0];
            record["time"] = p[1];
            record["level"] = Number(p[2]);
            record["event"] = p[3];
            record["alarmscheme"] = Number(p[4]);
            record["duty"] = p[5];
            record["proc"] = p[6];
            record["procTime"] = n == 8 ? now : p[7];
            record["flag"] = Number(n == 8 ? p[7] : p[8]);
        }
    }
    return WriteCompactJson(record);
}

// Whether the session may see the event a processing record names: its kind is read from the
// identify alone (as for a processing message), not from a flag word the client chose.
bool MayHandle(const CUsrRights& rights, const std::string& record)
{
    Json::Value parsed;
    if (!ParseJsonText(record, parsed) || !parsed.isObject() || !parsed["identify"].isString())
        return false;
    CEventItem named;
    named.identify = parsed["identify"].asString();
    named.flag = 1;
    return rights.Related(named);
}

// A system command (equipment 0) or an operator message needs an administrator, except the
// handling of an event the session may see. Equipment commands are checked by the core.
bool Permitted(const CUsrRights& rights, unsigned equip, const std::string& main, const std::string& value)
{
    if (equip != 0 && !iequals(main, "OUTPUT_MESSAGE"))
        return true;
    if (rights.IsAdmin())
        return true;
    return iequals(main, "EVTPROCDESCR") && MayHandle(rights, value);
}

}  // namespace

std::string AckSetParm(const std::string& body, const std::string& user, const CUsrRights& rights, unsigned localSta)
{
    Json::Value root;
    if (!ParseJsonText(body, root) || !root.isObject() || !root["setparms"].isArray() || root["setparms"].empty())
        return "";
    Json::Value answers(Json::arrayValue);
    for (const Json::Value& element : root["setparms"]) {
        if (!element.isObject())
            continue;
        const Json::Value& sp = element["setparm"];
        if (!sp.isObject() || !sp["stano"].isUInt() || !sp["equipno"].isUInt())
            continue;
        unsigned sta = sp["stano"].asUInt();
        const unsigned equip = sp["equipno"].asUInt();
        const std::string main = Text(sp, "cmd");
        const std::string minor = Text(sp, "cmdparm");
        std::string value = Text(sp, "value");

        bool local = sta == 0 && equip != 0;
        for (const char* c : kLocalStationCommands)
            local = local || iequals(main, c);
        if (local) {
            if (sta == 0)
                sta = localSta;
        } else if (iequals(main, "EVTPROCDESCR")) {
            value = ProcessingRecord(value);
        }

        const bool accepted = Permitted(rights, equip, main, value) && exproc::fpUpSetParam != nullptr &&
                              exproc::fpUpSetParam(0, user.c_str(), sta, equip, main.c_str(), minor.c_str(),
                                                   value.c_str()) != 0;
        Json::Value result(Json::objectValue);
        if (accepted && iequals(main, "RELOADCONF")) {
            result["cmd"] = main;
            if (!minor.empty())
                result["cmdparm"] = minor;
            if (!value.empty())
                result["value"] = value;
        }
        result["ACK"] = accepted ? 1 : 0;
        Json::Value item(Json::objectValue);
        item["setparm"] = std::move(result);
        answers.append(std::move(item));
    }
    if (answers.empty())
        return "";
    Json::Value out(Json::objectValue);
    out["setparms"] = std::move(answers);
    return WriteCompactJson(out);
}

}  // namespace webface
