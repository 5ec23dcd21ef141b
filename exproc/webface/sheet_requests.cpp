// The sheet and password requests of a session: "/scene" returns one sheet of the scene
// folder (or its variant for the client's screen width) when the user may read it and the
// client's copy is not current; "/modipwd" changes the user's password through the core. A
// sheet path is resolved under its folder (the scene folder, or "srcset" for a variant) with
// ".." and symbolic links followed, and a path that leaves it gives nothing.
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/digest.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/json_text.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "httpkit/http_types.h"
#include "scene_root.h"
#include "usr_context.h"

namespace webface {

namespace fs = std::filesystem;

namespace {

struct Resolution {
    int from;
    int below;
    const char* name;
};
constexpr Resolution kClasses[] = {
    {300, 350, "sdp"}, {350, 450, "mdp"}, {450, 640, "hdp"}, {640, 1024, "xhdp"}, {1024, 1440, "xxhdp"},
    {1440, 2560, "xxxhdp"},
};

// "Y/M/D h:m:s" or "Y-M-D h:m:s" in local time, with the ranges the system's time texts use.
bool ReadClientDate(const std::string& text, CTime& out)
{
    if (strToTime(text, out))
        return true;
    if (text.find('-') != std::string::npos)
        return false;
    return strToTime(ReplaceAll(text, "/", "-"), out);
}

// Whether the client's copy (date and length) is the file's current one. A file that cannot
// be examined is sent.
bool ClientCopyCurrent(const std::string& file, const std::string& date, long long len)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return false;
    }
    const auto written = fs::last_write_time(file, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return false;
    }
    CTime clientDate;
    if (!ReadClientDate(date, clientDate) || len < 0 || static_cast<unsigned long long>(len) != size)
        return false;
    // The client's date has whole seconds: compare with the modification time cut to them.
    const auto modified = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    return clientDate.GetTimePoint() >= modified;
}

bool ReadWhole(const std::string& file, std::string& out)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    out = std::move(bytes);
    return true;
}

// The credential text a session keeps for a new password, in the session's form.
std::string CredentialOf(const std::string& password, const std::string& form)
{
    if (form == "md5" || form == "MD5")
        return md5_encode(password, form);
    if (form == "sm3")
        return Sm3Hex(password);
    if (form == "SM3")
        return str_toupper(Sm3Hex(password));
    return password;
}

}  // namespace

std::string GetResolutionClass(int width)
{
    for (const Resolution& r : kClasses) {
        if (width >= r.from && width < r.below)
            return r.name;
    }
    return "";
}

void CUsrContext::AckSheetReq(const std::string& request, std::string& answer)
{
    Touch();
    Json::Value root;
    if (!ParseJsonText(request, root) || !root.isObject() || !root["path"].isString())
        return;
    const std::string path = root["path"].asString();
    if (!IsSheetAudited(path))
        return;
    const std::string scene = GetXMLRoot();
    std::string file;
    if (!httpkit::resolveUnder(scene, path, file))
        return;
    const Json::Value& vw = root["vw"];
    if (vw.isObject() && vw["w"].isInt()) {
        const std::string cls = GetResolutionClass(vw["w"].asInt());
        std::string variant;
        std::error_code ec;
        if (!cls.empty() && httpkit::resolveUnder(scene + "srcset", cls + "/" + path, variant) &&
            fs::is_regular_file(variant, ec))
            file = variant;
    }
    if (root["date"].isString() && root["len"].isIntegral() &&
        ClientCopyCurrent(file, root["date"].asString(), root["len"].asLargestInt()))
        return;
    std::string bytes;
    if (ReadWhole(file, bytes))
        answer = std::move(bytes);
}

bool CUsrContext::AckModiPwd(const std::string& newPassword, std::string& answer)
{
    Touch();
    bool done = false;
    // The core takes the new password as a C string: one with a NUL byte inside would be cut
    // there and stored shorter than the user typed it, so it is refused.
    if (exproc::fpModiPwd != nullptr && newPassword.find('\0') == std::string::npos) {
        const char* form = m_hashType.empty() ? nullptr : m_hashType.c_str();
        done = exproc::fpModiPwd(m_user.c_str(), m_credential.c_str(), form, newPassword.c_str()) != 0;
        if (done)
            m_credential = CredentialOf(newPassword, m_hashType);
    }
    Json::Value out(Json::objectValue);
    out["success"] = done;
    answer = WriteCompactJson(out);
    return done;
}

}  // namespace webface
