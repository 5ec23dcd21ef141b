// The web plug-in's route table (see web_routes.h), in the order of the API's table: the event
// routes, login, logout and the session list, the equipment, sheet, command, password and alarm
// group routes; the host-service and history routes come from web_extensions.h. The checks and
// answer helpers are in route_checks.cpp, the command route in set_parm_route.cpp.
#include "web_routes.h"

#include <json/value.h>

#include "auth_mng.h"
#include "common/json_text.h"
#include "common/string_util.h"
#include "real_time_mng.h"
#include "route_checks.h"
#include "set_parm_route.h"
#include "web_extensions.h"
#include "web_sys_evt.h"
#include "webface_app.h"

namespace webface {

namespace {

using httpkit::Request;
using httpkit::Response;

// A request of the session family of the manager: (user, number, body, answer) -> bool.
using FamilyFn = bool (CRealTimeMng::*)(const std::string&, unsigned, const std::string&, std::string&);

// Token, then the manager's function; false is 401. The answer is written as JSON, also when
// it is empty. The function writes into the response's own (empty) body buffer, which a
// kept-alive connection reuses, and the answer goes back without a copy.
httpkit::Handler Family(FamilyFn fn)
{
    return [fn](Request& req, Response& res) {
        const unsigned number = RequireToken(req);
        CRealTimeMng& mng = RequireManager();
        std::string answer;
        res.swapBody(answer);
        answer.clear();
        if (!(mng.*fn)(req.header("usr"), number, req.body(), answer))
            throw Unauthorized();
        res.setHeader("Content-Type", "application/json");
        res.swapBody(answer);
    };
}

// The same for a session operation another part of the plug-in provides.
httpkit::Handler FamilyOp(SessionOp op)
{
    return [op = std::move(op)](Request& req, Response& res) {
        const unsigned number = RequireToken(req);
        std::string answer;
        if (!RequireManager().GetAuthMng()->AckSession(req.header("usr"), number, op, req.body(), answer))
            throw Unauthorized();
        WriteJson(res, answer);
    };
}

// "/eventreq" and "/eventall": an empty token is 400; an empty answer is 200 without a body
// or a content type.
using EventFn = bool (CRealTimeMng::*)(const std::string&, unsigned, std::string&);
httpkit::Handler EventRoute(EventFn fn)
{
    return [fn](Request& req, Response& res) {
        const unsigned number = RequireToken(req, 400);
        std::string answer;
        if (!(RequireManager().*fn)(req.header("usr"), number, answer))
            throw Unauthorized();
        if (!answer.empty())
            WriteJson(res, answer);
    };
}

void StoreSysEvt(const std::string& text)
{
    CWebFaceApp* app = webApp();
    DumpSysEvt(app != nullptr ? app->LocalStaNo() : 0, text, nullptr, 1);
}

std::string Format(int id, const std::string& a, const std::string& b = {})
{
    CWebFaceApp* app = webApp();
    return app != nullptr ? app->Format(id, a.c_str(), b.c_str()) : std::string();
}

bool ParseObject(const std::string& text, Json::Value& out)
{
    return ParseJsonText(text, out) && out.isObject();
}

void Login(Request& req, Response& res)
{
    std::string user = req.header("usr");
    const std::string from = ClientAddress(req);
    std::string credential;
    std::string hashType;
    if (!req.header("password").empty()) {
        credential = req.header("password");
        hashType = "sm3";
    } else if (!req.header("passwd").empty()) {
        credential = req.header("passwd");
        hashType = "md5";
    } else {
        credential = req.header("pwd");
    }
    Json::Value body;
    if (req.method() == "POST" && ParseObject(req.body(), body) && body["usr"].isString()) {
        user = body["usr"].asString();
        if (body["pwd"].isString()) {
            credential = body["pwd"].asString();
            hashType.clear();
        }
        if (body["passwd"].isString()) {
            credential = body["passwd"].asString();
            hashType = "md5";
        }
        if (body["password"].isString()) {
            credential = body["password"].asString();
            hashType = "sm3";
        }
    }
    std::string answer;
    if (user.empty() || !RequireManager().GetAuthMng()->Login(user, credential, from, hashType, answer))
        throw Unauthorized();
    WriteJson(res, answer);
    StoreSysEvt(Format(kMsgLogin, user, from));
}

void Logout(Request& req, Response& res)
{
    const std::string token = req.header("token");
    if (token.empty())
        return;
    CAuthMng* auth = RequireManager().GetAuthMng();
    unsigned number = 0;
    const CAuthMng::TokenLookup found = auth->FindToken(token, number);
    if (found == CAuthMng::TokenLookup::Malformed)
        return;
    const std::string user = req.header("usr");
    std::string answer;
    if (found != CAuthMng::TokenLookup::Found || !auth->Logout(user, number, answer))
        throw Unauthorized();
    WriteJson(res, answer);
    StoreSysEvt(Format(kMsgLogout, user));
}

void Who(Request& req, Response& res)
{
    RequireAdmin(req);
    WriteJson(res, RequireManager().GetAuthMng()->getUserList());
}

// The content type of a sheet by its path.
std::string SheetType(const std::string& path)
{
    if (path.size() > 4 && iequals(path.substr(path.size() - 4), ".xml"))
        return "application/xml";
    if (path.size() >= 4 && iequals(path.substr(path.size() - 3), ".js"))
        return "application/javascript";
    return "application/json";
}

void Scene(Request& req, Response& res)
{
    const unsigned number = RequireToken(req);
    std::string answer;
    if (!RequireManager().AckSheetReq(req.header("usr"), number, req.body(), answer))
        throw NotFound();
    Json::Value body;
    if (!ParseObject(req.body(), body) || !body["path"].isString())
        return;
    res.setHeader("Content-Type", SheetType(body["path"].asString()));
    res.write(answer);
}

void SetParm(Request& req, Response& res)
{
    const unsigned number = RequireToken(req);
    const std::string user = req.header("usr");
    std::shared_ptr<const CUsrRights> rights;
    if (!RequireManager().GetAuthMng()->SessionRights(user, number, rights))
        throw Unauthorized();
    CWebFaceApp* app = webApp();
    WriteJson(res, AckSetParm(req.body(), user, *rights, app != nullptr ? app->LocalStaNo() : 0));
}

void AlarmEquipGroup(Request& req, Response& res)
{
    const unsigned number = RequireToken(req);
    std::string answer;
    if (!RequireManager().AckAlarmEquipGroup(req.header("usr"), number, req.body(), answer))
        throw Unauthorized();
    WriteJson(res, answer);
}

void AddIf(httpkit::Routes& routes, const std::string& method, const std::string& path, const httpkit::Handler& h)
{
    if (h)
        routes.add(method, path, h);
}

}  // namespace

void handle_get(httpkit::Routes& routes)
{
    const WebExtensions ext = GetWebExtensions();
    routes.get("/eventreq", EventRoute(&CRealTimeMng::AckEventReq));
    routes.get("/eventall", EventRoute(&CRealTimeMng::AckEventAll));
    AddIf(routes, "GET", "/sysinfo", ext.sysinfo);
    AddIf(routes, "GET", "/version", ext.version);
    AddIf(routes, "GET", "/image/{{name...}}", ext.imageGet);
}

void handle_post(httpkit::Routes& routes)
{
    const WebExtensions ext = GetWebExtensions();
    routes.any("/login", &Login);
    routes.any("/logout", &Logout);
    routes.any("/who", &Who);
    AddIf(routes, "", "/service", ext.service);
    routes.post("/equipvalue", Family(&CRealTimeMng::AckEquipValue));
    routes.post("/equipinfo", Family(&CRealTimeMng::AckEquipInfo));
    routes.post("/equipreq", Family(&CRealTimeMng::AckEquipReq));
    routes.post("/scene", &Scene);
    routes.post("/setparm", &SetParm);
    routes.post("/modipwd", Family(&CRealTimeMng::AckModiPwd));
    if (ext.dataRead)
        routes.post("/dataread", FamilyOp(ext.dataRead));
    if (ext.dataUpdate)
        routes.post("/dataupdate", FamilyOp(ext.dataUpdate));
    AddIf(routes, "POST", "/timedatectl", ext.timedatectl);
    AddIf(routes, "POST", "/power", ext.power);
    routes.post("/alarmequipgroup", &AlarmEquipGroup);
    AddIf(routes, "POST", "/hwquery", ext.hwquery);
    AddIf(routes, "POST", "/image", ext.imagePost);
}

}  // namespace webface
