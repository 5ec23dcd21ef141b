// CAuthMng: store rebuild with the default group and account, login check with the digest
// forms, sheet-path preparation and the user-context JSON (built with JsonCpp, so texts such
// as a full name with quotes stay values and cannot add keys).
#include "corehub/usermng/auth_mng.h"

#include <json/writer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "common/digest.h"
#include "common/module_frame.h"
#include "common/kel_cfg.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "corehub/catalogue.h"

namespace {

// Whether this process said already that the default account has no password. The setting is
// read once per process, so once is enough; the managers that reloads make share the mark.
std::atomic<bool> gNoPasswordTold{false};

}  // namespace

AccountSettings AccountSettings::FromConfig()
{
    AccountSettings s;
    s.sceneRoot = str_toupper(getCfgString("PATH", "SCENE"));
    s.key = pwdcipher::DefaultPwdKey();
    const std::string key = getCfgString("ACCOUNT", "CIPHER_KEY");
    if (!key.empty() && !pwdcipher::PwdKeyFromText(key, s.key)) {
        s.key = pwdcipher::DefaultPwdKey();
        log_error("[ACCOUNT] CIPHER_KEY is not 8 characters long; the built-in key is used");
    }
    s.defaultPassword = getCfgString("ACCOUNT", "DEFAULT_PASSWORD");
    return s;
}

std::string GetDefaultAdminGroupName()
{
    return loadString(163);
}

CAuthMng::CAuthMng() : CAuthMng(AccountSettings::FromConfig()) {}

CAuthMng::CAuthMng(const AccountSettings& settings)
    : m_settings(settings), m_doc(std::make_unique<CPwdDoc>())
{
    LoadPassWordDoc();
}

CAuthMng::~CAuthMng() = default;

bool CAuthMng::AddDefaults(CPwdDoc& doc) const
{
    CGroupList& groups = *doc.GetGroupList();
    CGroupAuthItem* super = groups.GetSuperGroup();
    if (super == nullptr) {
        auto group = std::make_unique<CGroupAuthItem>(1, GetDefaultAdminGroupName(), 0);
        group->SetSuper();
        // Refused when a group numbered 1 exists: then there is no super group and no
        // default account.
        if (groups.AddGroup(group.get()))
            super = group.release();
    }
    if (super == nullptr || doc.GetUserList()->GetUserCount() != 0)
        return false;
    UserFields f;
    f.id = kDefaultUserId;
    f.name = kDefaultUser;
    f.pwd = m_settings.defaultPassword;
    f.groupId = super->GetGroupId();
    f.validBgn = CTime::GetCurrentTime();
    f.validEnd = f.validBgn + CTimeSpan(1000, 0, 0, 0);
    doc.GetUserList()->AddUser(new CUserItem(std::move(f)));
    return true;
}

void CAuthMng::TellNoDefaultPassword()
{
    // The default account is the only way in on a new installation: say why it refuses,
    // where the installer watches (the console) and where it is looked up later (the log).
    // Once per process: not on every account reload, nor with the new manager of a full reload.
    if (gNoPasswordTold.exchange(true))
        return;
    const std::string text = std::string("the default account \"") + kDefaultUser +
                             "\" has no password and cannot log in: set [ACCOUNT] DEFAULT_PASSWORD in " +
                             KelCfgPath();
    outMsg(text);
    log_warn("%s", text.c_str());
}

void CAuthMng::ForgetNoPasswordTold()
{
    gNoPasswordTold = false;
}

int CAuthMng::LoadPassWordDoc()
{
    auto doc = std::make_unique<CPwdDoc>();
    // Only a store that was read completely replaces the old one: a database that cannot be
    // reached must neither drop the accounts nor open the default account.
    if (!doc->Retrieve(m_settings.key))
        return 0;
    const bool defaultAccount = AddDefaults(*doc);
    m_doc = std::move(doc);
    if (defaultAccount && m_settings.defaultPassword.empty())
        TellNoDefaultPassword();
    return 1;
}

int CAuthMng::GetUserList(std::vector<std::string>& out) const
{
    return m_doc->GetUserList()->GetUserList(out);
}

int CAuthMng::GetEntryList(std::vector<std::string>& out) const
{
    return m_doc->GetUserList()->GetEntryList(out);
}

const CUserItem* CAuthMng::FindUser(const std::string& user) const
{
    if (user.empty() || !m_doc)
        return nullptr;
    return m_doc->GetUserList()->GetUser(user);
}

int CAuthMng::BeLegalUser(const std::string& user, const std::string& credential,
                          const std::string& hashType) const
{
    const CUserItem* u = FindUser(user);
    // An empty password is no password: neither an empty credential nor an account stored
    // without a password (whose digest forms are those of the empty text) ever logs in.
    if (u == nullptr || !u->PwdValid() || credential.empty() || u->GetPwd().empty())
        return 0;
    std::string expected = u->GetPwd();
    try {
        if (hashType == "sm3" || hashType == "SM3")
            expected = Sm3Hex(expected);
        else if (hashType == "md5" || hashType == "MD5")
            expected = MD5(expected).toString();
    } catch (const std::exception& e) {
        // A crypto library without the digest refuses the login; plug-ins call this through
        // a plain function pointer, so nothing may be thrown back to them.
        log_error("%s", e.what());
        return 0;
    }
    if (hashType == "SM3" || hashType == "MD5")
        expected = str_toupper(expected);
    return credential == expected ? 1 : 0;
}

int CAuthMng::BeUser(const std::string& user) const
{
    return FindUser(user) ? 1 : 0;
}

int CAuthMng::ResPermitRead(const std::string& user, const std::string& path) const
{
    if (user.empty() || path.empty())
        return 0;
    std::string name = str_toupper(path);
    const std::string& root = m_settings.sceneRoot;
    if (root.size() < name.size() && startsWith(name, root))
        name = name.substr(root.size());
    const CUserItem* u = FindUser(user);
    return u ? u->ResPermitRead(m_doc.get(), name, path) : 0;
}

int CAuthMng::EquipPermitRead(const std::string& user, uint32_t station, uint32_t equip) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->EquipPermitRead(m_doc.get(), station, equip) : 0;
}

int CAuthMng::EquipPermitWrite(const std::string& user, uint32_t station, uint32_t equip) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->EquipPermitWrite(m_doc.get(), station, equip) : 0;
}

std::string CAuthMng::DefaultPage(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->GetDefaultPage() : "";
}

std::string CAuthMng::NavigateFile(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->GetNavigateFile() : "";
}

int CAuthMng::BeAdmin(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->IsSuper(m_doc.get()) : 0;
}

int CAuthMng::ForSysEvt(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->ForSysEvt(m_doc.get()) : 0;
}

int CAuthMng::AdminRole(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? static_cast<int>(u->GetAdminRole(m_doc.get())) : 0;
}

CEquipSegArr* CAuthMng::GetEquipSegArr_Read(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    return u ? u->GetEquipSegArr_Read(m_doc.get()) : nullptr;
}

std::string CAuthMng::UserContextText(const std::string& user) const
{
    const CUserItem* u = FindUser(user);
    if (u == nullptr)
        return "";
    Json::Value ctx(Json::objectValue);
    ctx["adminrole"] = u->GetAdminRole(m_doc.get());
    ctx["entry"] = u->GetEntry();
    ctx["worktype"] = u->GetWorkType();
    ctx["fullname"] = u->GetFullName();
    Json::Value segs = u->GetEquipSegJSON(m_doc.get());
    if (!segs.isNull())
        ctx["equipsegs"] = std::move(segs);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;  // names stay as UTF-8 text rather than \u escapes
    return Json::writeString(writer, ctx);
}

int CAuthMng::GetUserContextJSON(const std::string& user, unsigned char* buffer, unsigned int& length) const
{
    if (user.empty()) {
        length = 0;
        return 0;
    }
    if (FindUser(user) == nullptr)
        return 0;
    const std::string text = UserContextText(user);
    const auto n = static_cast<unsigned int>(text.size());
    if (n < length && buffer != nullptr) {
        std::memcpy(buffer, text.c_str(), n + 1);
        return static_cast<int>(n + 1);
    }
    length = n + 1;
    return 0;
}
