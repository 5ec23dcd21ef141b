// The host-service routes (see host_routes.h). "/timedatectl" needs a session and, to change
// anything, an administrator; every client text is checked before a command runs, so a refused
// field answers {"success":false} and changes nothing. The picture routes resolve the name
// under the scene folder (no "..", absolute path or symbolic link leaves it); POST needs a
// session, GET none, as a browser's picture request carries no session headers.
#include "host_routes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <thread>

#include <json/value.h>

#include "auth_mng.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/time_text.h"
#include "host_info.h"
#include "host_watch.h"
#include "host_time.h"
#include "real_time_mng.h"
#include "route_checks.h"
#include "scene_root.h"
#include "web_sys_evt.h"
#include "webface_app.h"

namespace webface {

namespace {

using httpkit::Request;
using httpkit::Response;

constexpr unsigned kServiceStateBuffer = 4096;

// Token, and the session must be the "usr" user's; returns the session number.
unsigned RequireSession(const Request& req)
{
    const unsigned number = RequireToken(req);
    if (!RequireManager().GetAuthMng()->isUser(req.header("usr"), number))
        throw Unauthorized();
    return number;
}

Json::Value ParseBody(const Request& req, const httpkit::HttpError& refusal)
{
    Json::Value body;
    if (!ParseJsonText(req.body(), body) || !body.isObject())
        throw refusal;
    return body;
}

std::string Text(const Json::Value& body, const char* key)
{
    return body[key].isString() ? body[key].asString() : std::string();
}

// The clock state's five members; false when it cannot be read.
bool AddState(const CHostClock& clock, Json::Value& out)
{
    TimeSyncStat stat;
    if (!clock.getTimeSync(stat))
        return false;
    out["synchronized"] = stat.synchronized;
    out["synchronize"] = stat.enabled;
    out["server"] = stat.server;
    out["datetime"] = stat.localTime;
    out["timezone"] = stat.timeZone;
    return true;
}

// A change: every field is checked first; then network time on with its server, or off and the
// date set; the zone last.
bool ChangeClock(const CHostClock& clock, const Json::Value& body)
{
    const bool on = body["synchronize"].asBool();
    const char* needed = on ? "server" : "datetime";
    if (!body[needed].isString())
        return false;
    const std::string server = on ? body["server"].asString() : std::string();
    std::string when;
    if (on ? !(server.empty() || IsServerList(server)) : !NormaliseDateTime(body["datetime"].asString(), when))
        return false;
    const std::string zone = Text(body, "timezone");
    if (!zone.empty()) {
        std::vector<std::string> zones;
        if (!clock.listTimeZones(zones) || std::find(zones.begin(), zones.end(), zone) == zones.end())
            return false;
    }
    bool ok;
    if (on) {
        ok = clock.setTimeSync(true, server);
    } else {
        clock.setTimeSync(false, std::string());  // its result is not what the client asked about
        ok = clock.setDateTime(when);
    }
    return ok && (zone.empty() || clock.setTimeZone(zone));
}

void TimeDateCtl(Request& req, Response& res)
{
    const unsigned number = RequireSession(req);
    const Json::Value body = ParseBody(req, InternalError());
    const CHostClock& clock = CHostClock::Get();
    Json::Value out(Json::objectValue);
    if (body["synchronize"].isBool()) {
        if (!RequireManager().isAdmin(req.header("usr"), number))
            throw Unauthorized();
        const bool ok = ChangeClock(clock, body);
        out["success"] = ok;
        if (ok)
            AddState(clock, out);
    } else if (body["list-timezones"].isBool() && body["list-timezones"].asBool()) {
        std::vector<std::string> zones;
        const bool ok = clock.listTimeZones(zones);
        out["success"] = ok;
        if (ok && !zones.empty()) {
            Json::Value& list = out["timezones"] = Json::Value(Json::arrayValue);
            for (const std::string& z : zones)
                list.append(z);
        }
    } else {
        out["success"] = AddState(clock, out);
    }
    WriteJson(res, WriteCompactJson(out));
}

void Service(Request& req, Response& res)
{
    RequireAdmin(req);
    WriteJson(res, getServiceState());
}

void SysInfo(Request&, Response& res)
{
    CRealTimeMng* mng = realTimeMng();
    const double load = mng != nullptr ? mng->HostWatch().getProcessCPULoad() : 0;
    const unsigned mode = exproc::fpGateWorkMode != nullptr ? exproc::fpGateWorkMode() : 0;
    const std::string text = getSysInfo(getVersion(), load, mode);
    if (text.empty())
        throw NotFound();
    WriteJson(res, text);
}

// "reboot" or "shutdown" by an administrator of a gateway running as root: the event row, the
// exit command the frame runs when the plug-in is released, and SIGTERM to this process 200 ms
// later, from a thread of its own so that the answer leaves first.
void Power(Request& req, Response& res)
{
    if (geteuid() != 0)
        throw Unauthorized();
    RequireAdmin(req);
    const Json::Value body = ParseBody(req, InternalError());
    const std::string cmd = Text(body, "cmd");
    const bool accepted = cmd == "reboot" || cmd == "shutdown";
    Json::Value out(Json::objectValue);
    out["success"] = accepted;
    CWebFaceApp* app = webApp();
    if (accepted && app != nullptr) {
        const std::string user = req.header("usr");
        DumpSysEvt(app->LocalStaNo(), app->Format(cmd == "shutdown" ? kMsgPowerOff : kMsgReboot, user.c_str()), nullptr, 1);
        app->appendExitCmd(cmd);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGTERM);
        }).detach();
    }
    WriteJson(res, WriteCompactJson(out));
}

// The probe library's answer as JSON; its failure text as a 500.
void HwQuery(Request& req, Response& res)
{
    RequireSession(req);
    std::string answer;
    if (!RequireManager().HostWatch().probe(req.body(), answer))
        throw httpkit::HttpError::internal_server_error(answer);
    WriteJson(res, answer);
}

void Version(Request&, Response& res)
{
    const std::string text = getCompileTimeVersionInfo(getVersion());
    if (text.empty())
        throw NotFound();
    WriteJson(res, text);
}

bool IsPictureName(const std::string& name)
{
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = last.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".svg";
}

void ImageGet(Request& req, Response& res)
{
    const std::string name = req.param("name");
    if (name.empty() || !IsPictureName(name))
        throw NotFound();
    res.writeFileUnder(GetXMLRoot(), name);
}

// A session; then the client's copy is current when its length is the file's and its date is not before the
// file's last change; then the answer is an empty 200, else the file.
void ImagePost(Request& req, Response& res)
{
    RequireSession(req);
    const Json::Value body = ParseBody(req, NotFound());
    std::string file;
    if (!body["path"].isString() || !httpkit::resolveUnder(GetXMLRoot(), body["path"].asString(), file))
        throw NotFound();
    if (!body["date"].isString() || !body["len"].isIntegral())
        throw NotFound();
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        std::cerr << std::strerror(errno) << "\n";
        throw NotFound();
    }
    const std::string date = body["date"].asString();
    std::string form;
    const bool dated = date.find(':') != std::string::npos && NormaliseDateTime(date, form);
    if (dated && body["len"].asLargestInt() == static_cast<long long>(st.st_size) &&
        CTimeFromStr(form).GetTime() >= static_cast<int64_t>(st.st_mtime))
        return;
    res.writeFile(file);
}

}  // namespace

std::string getVersion()
{
    return "2.3.2";
}

std::string getServiceState()
{
    CWebFaceApp* app = webApp();
    if (exproc::fpUpGetServiceState == nullptr) {
        if (app != nullptr)
            LogWebWarning(app->Format(kMsgNoServiceState));
        return {};
    }
    std::string buf(kServiceStateBuffer, '\0');
    const unsigned length = exproc::fpUpGetServiceState(buf.data(), kServiceStateBuffer);
    if (length >= kServiceStateBuffer) {
        if (app != nullptr)
            LogWebWarning(app->Format(kMsgServiceStateTooLong, static_cast<int>(length), static_cast<int>(kServiceStateBuffer)));
        return {};
    }
    buf.resize(length);
    return buf;
}

void AddHostRoutes(WebExtensions& ext)
{
    ext.timedatectl = &TimeDateCtl;
    ext.service = &Service;
    ext.version = &Version;
    ext.sysinfo = &SysInfo;
    ext.hwquery = &HwQuery;
    ext.power = &Power;
    ext.imageGet = &ImageGet;
    ext.imagePost = &ImagePost;
}

}  // namespace webface
