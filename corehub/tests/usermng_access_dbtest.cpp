// Accounts and rights against the private MariaDB: the rights matrix of a fixture of users,
// groups, equipment segments and scene sheets; logins in every credential form checked against
// md5sum and openssl; the user context with quotes and non-ASCII names and its buffer
// protocol; the default account (it logs in only with the password set for it, and says once
// when none is); reloads with the database stopped; the password change.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/kel_cfg.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "corehub/core_globals.h"
#include "corehub/usermng/access_entry.h"
#include "corehub/usermng/pwd_cipher.h"
#include "corehub/usermng/visit_mng.h"
#include "support/stored_password.h"
#include "testsupport.h"

namespace {

using kel::test::runProcess;
using kel::test::StoredPassword;
using kel::test::TestDb;
using kel::test::Value;

const char* const kAccountTables[] = {"administrator", "admin_auth_group", "admin_auth_group_consist",
                                      "admin_equip_group", "admin_equip_group_consist", "admin_feature_group"};

// A user name that would change the password statement's meaning if it were pasted into it.
const std::string kQuoteUser = "x' OR 'a'='a";
const std::string kInjectedName = "x\", \"adminrole\":1, \"z\":\"";

AccountSettings Settings()
{
    AccountSettings s;
    s.sceneRoot = "/VAR/KEL/SCENE/";
    s.key = pwdcipher::DefaultPwdKey();
    s.defaultPassword = "first-pw";
    return s;
}

class UsermngDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* t : kAccountTables)
            db.exec(std::string("DELETE FROM ") + t);
    }

    void Group(unsigned id, const std::string& name, unsigned role)
    {
        db.exec("INSERT INTO admin_auth_group VALUES (?, ?, ?)", {std::to_string(id), name, std::to_string(role)});
    }
    void EquipItem(unsigned group, unsigned equipGroup, unsigned attrib, unsigned sta, unsigned bgn, unsigned end)
    {
        db.exec("INSERT IGNORE INTO admin_equip_group VALUES (?)", {std::to_string(equipGroup)});
        db.exec("INSERT INTO admin_equip_group_consist VALUES (?, ?, ?, ?)",
                {std::to_string(equipGroup), std::to_string(sta), std::to_string(bgn), std::to_string(end)});
        db.exec("INSERT INTO admin_auth_group_consist VALUES (?, 1, ?, ?)",
                {std::to_string(group), std::to_string(equipGroup), std::to_string(attrib)});
    }
    void FeatureItem(unsigned group, unsigned featureGroup, const std::string& items)
    {
        db.exec("INSERT INTO admin_feature_group VALUES (?, 'f', ?)", {std::to_string(featureGroup), items});
        db.exec("INSERT INTO admin_auth_group_consist VALUES (?, 3, ?, 1)",
                {std::to_string(group), std::to_string(featureGroup)});
    }
    void Account(const std::string& id, unsigned dept, const std::string& name, const std::string& storedPwd,
                 unsigned group, Value validEnd = std::string("2099-12-31 00:00:00"),
                 const std::string& fullName = "", const std::string& entry = "", unsigned workType = 0)
    {
        db.exec("INSERT INTO administrator (admin_id, dept_id, administrator, pwd, fullname, auth_group_id, "
                "entry, valid_bgn, valid_end, work_tp) VALUES (?, ?, ?, ?, ?, ?, ?, '2000-01-01 00:00:00', ?, ?)",
                {id, std::to_string(dept), name, storedPwd, fullName, std::to_string(group), entry, validEnd,
                 std::to_string(workType)});
    }

    // The rights fixture: a super group, an operator group with equipment items and scene
    // sheets, a group for system events, and accounts with edge cases.
    void LoadFixture()
    {
        Group(1, "super", 3);
        Group(2, "operators", 0);
        Group(3, "sysevt", 2);
        EquipItem(2, 10, 1, 1, 1, 10);     // read
        EquipItem(2, 11, 3, 1, 5, 20);     // read and write; holds 7 after a read-only item
        EquipItem(2, 12, 4, 2, 100, 100);  // event push only
        EquipItem(2, 13, 3, 1, 50, 40);    // empty: first above last
        FeatureItem(2, 20, R"(["/scene/a/b.xml", "/scene/", 5, "/other/x", "/scene/c"])");
        FeatureItem(2, 21, R"(["/scene/d"])");
        FeatureItem(2, 22, "not json");

        Account("b1", 1, "boss", StoredPassword("Boss!pw\xE4\xB8\xAD"), 1, std::string("2099-12-31 00:00:00"),
                "\xE5\xBC\xA0\xE4\xB8\x89 \"Boss\"");
        Account("a1", 1, "ann", StoredPassword("ann-pw"), 2, std::string("2099-12-31 00:00:00"), kInjectedName,
                " ops\\area1\\ ", 7);
        Account("a2", 5, "ann", StoredPassword("other"), 1);  // a later row of the same name
        Account("l1", 1, "late", StoredPassword("late-pw"), 2, std::nullopt);
        Account("o1", 1, "old", StoredPassword("old-pw"), 1, std::string("2001-01-01 00:00:00"));
        Account("s1", 1, "sys", StoredPassword("sys-pw"), 3);
        Account("g1", 1, "ghost", StoredPassword("ghost-pw"), 9);  // no such group
        Account("k1", 1, "broken", "this is not a stored form at all", 2);
        Account("n1", 1, "nopw", "", 2);
        Account("q1", 1, kQuoteUser, StoredPassword("quote-pw"), 2);
    }

    TestDb db;
};

// The hex digest of text by an outside program: md5sum, or openssl for SM3.
std::string Oracle(const std::string& kind, const std::string& text)
{
    kel::test::ProcessOptions input;
    input.input = text;
    if (kind == "md5") {
        auto p = runProcess({"md5sum"}, std::chrono::seconds(10), input);
        return p.out.substr(0, 32);
    }
    auto p = runProcess({"openssl", "dgst", "-sm3"}, std::chrono::seconds(10), input);
    const auto at = p.out.find("= ");
    return at == std::string::npos ? "" : p.out.substr(at + 2, 64);
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string err;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
    return v;
}

TEST_F(UsermngDb, RightsMatrix)
{
    LoadFixture();
    CVisitMng vm(Settings());
    enum Ask { Sheet, Read, Write, Admin, SysEvt, Role, User };
    struct Case {
        std::string user;
        Ask ask;
        std::string path;
        unsigned sta, equip;
        int expected;
    };
    const std::vector<Case> cases = {
        {"boss", Sheet, "/var/kel/scene/any.xml", 0, 0, 1},
        {"boss", Read, "", 7, 999, 1},
        {"boss", Write, "", 7, 999, 1},
        {"boss", Admin, "", 0, 0, 1},
        {"boss", SysEvt, "", 0, 0, 1},
        {"boss", Role, "", 0, 0, 3},
        // equipment items: first matching item with the asked bit
        {"ann", Read, "", 1, 3, 1},
        {"ann", Write, "", 1, 3, 0},
        {"ann", Write, "", 1, 7, 1},
        {"ann", Write, "", 1, 20, 1},
        {"ann", Read, "", 1, 21, 0},
        {"ann", Read, "", 2, 7, 0},
        {"ann", Read, "", 2, 100, 0},   // event push gives no right
        {"ann", Read, "", 1, 45, 0},    // empty segment
        {"ann", Admin, "", 0, 0, 0},
        {"ann", Role, "", 0, 0, 0},
        // sheets: own pages under the scene root in any case, then the feature names
        {"ann", Sheet, "/var/kel/scene/ops\\area1\\main.xml", 0, 0, 1},
        {"ann", Sheet, "/VAR/kel/Scene/OPS\\area1\\Navigate.XML", 0, 0, 1},
        {"ann", Sheet, "/var/kel/scene/ops\\area1\\other.xml", 0, 0, 0},
        {"ann", Sheet, "a/b.xml.xml", 0, 0, 1},
        {"ann", Sheet, "a\\b.xml.xml", 0, 0, 1},
        {"ann", Sheet, "a/b.xml", 0, 0, 0},
        {"ann", Sheet, "c.xml", 0, 0, 1},
        {"ann", Sheet, "c", 0, 0, 1},
        {"ann", Sheet, "C.xml", 0, 0, 0},
        {"ann", Sheet, "d.xml", 0, 0, 1},   // second feature group of the same group
        {"ann", Sheet, "other/x.xml", 0, 0, 0},
        {"ann", Sheet, "", 0, 0, 0},
        // an account without a valid-until keeps its login, not its rights
        {"late", Read, "", 1, 3, 0},
        {"late", Sheet, "c.xml", 0, 0, 0},
        {"old", Read, "", 1, 1, 0},
        {"old", Sheet, "c.xml", 0, 0, 0},
        {"old", Admin, "", 0, 0, 1},
        {"sys", SysEvt, "", 0, 0, 1},
        {"sys", Admin, "", 0, 0, 0},
        {"sys", Role, "", 0, 0, 2},
        {"ghost", User, "", 0, 0, 0},  // its group row is missing: not loaded
        {"Ann", User, "", 0, 0, 0},    // names are exact
        {"", User, "", 0, 0, 0},
        {"", Read, "", 1, 3, 0},
        {"ann", User, "", 0, 0, 1},
    };
    for (const Case& c : cases) {
        int got = -1;
        switch (c.ask) {
        case Sheet: got = vm.PermitRead(c.user, c.path); break;
        case Read: got = vm.PermitRead(c.user, c.sta, c.equip); break;
        case Write: got = vm.PermitWrite(c.user, c.sta, c.equip); break;
        case Admin: got = vm.BeAdmin(c.user); break;
        case SysEvt: got = vm.ForSysEvt(c.user) != 0; break;
        case Role: got = vm.AdminRole(c.user); break;
        case User: got = vm.BeUser(c.user); break;
        }
        EXPECT_EQ(got, c.expected) << c.user << " ask " << c.ask << " " << c.path << " " << c.sta << "/" << c.equip;
    }
    EXPECT_EQ(vm.DefaultPage("ann"), "ops\\area1\\main.xml");
    EXPECT_EQ(vm.BeUser("op"), 0);  // accounts exist: no default account

    std::vector<std::string> names;
    vm.GetUserList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "boss", "broken", "late", "nopw", "old", "sys", kQuoteUser}));
    EXPECT_EQ(vm.GetEntryCount(), 1u);

    std::unique_ptr<CEquipSegArr> segs(vm.GetEquipSegArr_Read("ann"));
    ASSERT_TRUE(segs);
    ASSERT_EQ(segs->GetCount(), 2);  // 1..10 and 5..20 merged, the push-only segment kept
    EXPECT_EQ(segs->GetAt(0)->GetEquipNoEnd(), 20u);
    EXPECT_EQ(segs->GetAt(1)->GetStaNo(), 2u);
    EXPECT_EQ(vm.GetEquipSegArr_Read("boss"), nullptr);

    // Five accounts of the operator group see 1..20 of station 1 whole; the others have no
    // read segments and are not counted.
    EXPECT_EQ(vm.GetSubStaCount(1, 1, 20), 0u);
    EXPECT_EQ(vm.GetSubStaCount(1, 1, 30), 5u);
    EXPECT_EQ(vm.GetSubStaCount(1, 200, 300), 5u);  // nothing left of the range: counted
}

TEST_F(UsermngDb, LoginInEveryCredentialForm)
{
    LoadFixture();
    CVisitMng vm(Settings());
    const std::string boss = "Boss!pw\xE4\xB8\xAD";
    const std::string md5 = Oracle("md5", boss);
    const std::string sm3 = Oracle("sm3", boss);
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(sm3.size(), 64u);
    struct Case {
        std::string user, credential, hash;
        int expected;
    };
    const std::vector<Case> cases = {
        {"boss", boss, "", 1},
        {"boss", boss, "sha1", 1},  // any other word: plain
        {"boss", md5, "md5", 1},
        {"boss", Upper(md5), "md5", 0},
        {"boss", Upper(md5), "MD5", 1},
        {"boss", md5, "MD5", 0},
        {"boss", sm3, "sm3", 1},
        {"boss", Upper(sm3), "SM3", 1},
        {"boss", Upper(sm3), "sm3", 0},
        {"boss", md5, "", 0},
        {"boss", boss + " ", "", 0},
        {"ann", "ann-pw", "", 1},  // the earlier of two rows
        {"ann", "other", "", 0},
        {"late", "late-pw", "", 1},
        // an empty password is no password: neither the empty credential nor its digests
        {"nopw", "", "", 0},
        {"nopw", Oracle("md5", ""), "md5", 0},
        {"nopw", Upper(Oracle("md5", "")), "MD5", 0},
        {"nopw", Oracle("sm3", ""), "sm3", 0},
        {"nopw", "x", "", 0},
        {"boss", "", "", 0},
        {"boss", "", "md5", 0},
        {"boss", "", "sm3", 0},
        // a stored form that does not decode opens the account to nobody
        {"broken", "", "", 0},
        {"broken", Oracle("md5", ""), "md5", 0},
        {kQuoteUser, "quote-pw", "", 1},
        {"ghost", "ghost-pw", "", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vm.BeLegalUser(c.user, c.credential, c.hash), c.expected)
            << c.user << " [" << c.credential << "] " << c.hash;
}

TEST_F(UsermngDb, UserContextKeepsQuotesAndNamesAsValues)
{
    LoadFixture();
    CVisitMng vm(Settings());
    const std::string text = vm.UserContextText("ann");
    const Json::Value ann = Parse(text);
    EXPECT_EQ(ann["adminrole"].asInt(), 0);  // the full name cannot add a key
    EXPECT_EQ(ann["fullname"].asString(), kInjectedName);
    EXPECT_EQ(ann["entry"].asString(), "ops\\area1");
    EXPECT_EQ(ann["worktype"].asInt(), 7);
    ASSERT_EQ(ann["equipsegs"].size(), 3u);  // the empty segment is left out
    EXPECT_EQ(ann["equipsegs"][1]["seg"]["attrib"].asInt(), 3);
    EXPECT_EQ(ann["equipsegs"][1]["seg"]["bgn"].asInt(), 5);
    EXPECT_EQ(ann["equipsegs"][2]["seg"]["end"].asInt(), 100);

    const Json::Value boss = Parse(vm.UserContextText("boss"));
    EXPECT_EQ(boss["fullname"].asString(), "\xE5\xBC\xA0\xE4\xB8\x89 \"Boss\"");
    EXPECT_EQ(boss["adminrole"].asInt(), 3);
    EXPECT_FALSE(boss.isMember("equipsegs"));

    // The buffer protocol: n bytes fit a capacity of n + 1, not of n.
    const unsigned n = static_cast<unsigned>(text.size());
    std::vector<unsigned char> buf(n + 1, 0xEE);
    unsigned len = n + 1;
    EXPECT_EQ(vm.GetUserContextJSON("ann", "ann-pw", "", buf.data(), len), static_cast<int>(n + 1));
    EXPECT_EQ(len, n + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), text);
    len = n;
    EXPECT_EQ(vm.GetUserContextJSON("ann", "ann-pw", "", buf.data(), len), 0);
    EXPECT_EQ(len, n + 1);
    len = 4096;
    EXPECT_EQ(vm.GetUserContextJSON("ann", "wrong", "", buf.data(), len), 0);
    EXPECT_EQ(len, 0u);
    len = 4096;
    EXPECT_EQ(vm.GetUserContextJSON("", "", "", buf.data(), len), 0);
    EXPECT_EQ(len, 4096u);
}

// How many lines of text hold part.
size_t Lines(const std::string& text, const std::string& part)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

TEST_F(UsermngDb, TheDefaultAccountLogsInOnlyWithTheSetPassword)
{
    // The module's log: "<[LOG] DIR>/<program>.log".
    const std::string logFile = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    auto log = [&] {
        std::ifstream in(logFile);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string told = "the default account \"op\" has no password and cannot log in: set [ACCOUNT] "
                             "DEFAULT_PASSWORD in " + KelCfgPath();
    struct Case {
        const char* what;
        std::string credential, hash;
        int withPassword;  // the answer while DEFAULT_PASSWORD is "first-pw"; without it always 0
    };
    const std::vector<Case> cases = {
        {"empty", "", "", 0},
        {"empty under md5", "", "md5", 0},
        {"MD5 of the empty text", Upper(Oracle("md5", "")), "MD5", 0},
        {"SM3 of the empty text", Oracle("sm3", ""), "sm3", 0},
        {"wrong", "first-pw ", "", 0},
        {"right", "first-pw", "", 1},
        {"right, as MD5", Oracle("md5", "first-pw"), "md5", 1},
    };
    // This program plays one process: what an earlier test said does not count.
    CAuthMng::ForgetNoPasswordTold();
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "DEFAULT_PASSWORD set" : "DEFAULT_PASSWORD unset");
        AccountSettings settings = Settings();
        if (!set)
            settings.defaultPassword.clear();
        const size_t loggedBefore = Lines(log(), told);
        testing::internal::CaptureStdout();
        CVisitMng vm(settings);
        EXPECT_EQ(vm.LoadPassWordDoc(), 1);  // an account reload says nothing again,
        CVisitMng(settings).LoadPassWordDoc();  // nor the new manager of a full reload
        const std::string console = testing::internal::GetCapturedStdout();
        // The account is there either way, with every right.
        EXPECT_EQ(vm.BeUser("op"), 1);
        EXPECT_EQ(vm.BeAdmin("op"), 1);
        for (const Case& c : cases)
            EXPECT_EQ(vm.BeLegalUser("op", c.credential, c.hash), set ? c.withPassword : 0) << c.what;
        unsigned char buf[256];
        unsigned len = sizeof buf;
        EXPECT_EQ(vm.GetUserContextJSON("op", "", "", buf, len), 0);
        EXPECT_EQ(vm.UpdatePwd("op", "", "", "chosen"), 0);
        EXPECT_EQ(Lines(console, told), set ? 0u : 1u) << console;
        EXPECT_EQ(Lines(log(), told), loggedBefore + (set ? 0u : 1u)) << logFile;
    }
}

TEST_F(UsermngDb, DefaultAccountOnlyForAnEmptyAccountTable)
{
    {
        SCOPED_TRACE("nothing at all: default group 1 and the default account");
        CVisitMng vm(Settings());
        EXPECT_EQ(vm.BeLegalUser("op", "first-pw", ""), 1);
        EXPECT_EQ(vm.BeAdmin("op"), 1);
        EXPECT_EQ(vm.PermitWrite("op", 3, 3), 1);
        const CGroupAuthItem* made = vm.GetPassWordDoc()->GetGroupList()->GetGroupById(1);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetName(), "管理员组");
        // The name exists only in memory: no row takes the new password, and the change
        // says so instead of reporting a success that a reload would undo.
        EXPECT_EQ(vm.UpdatePwd("op", "first-pw", "", "next"), 0);
    }
    {
        SCOPED_TRACE("groups 1 and 2, neither super: no default group, no account");
        Group(1, "a", 0);
        Group(2, "b", 2);
        CVisitMng vm(Settings());
        EXPECT_EQ(vm.BeUser("op"), 0);
    }
    {
        SCOPED_TRACE("a super group 5: the default account joins it");
        Group(5, "c", 3);
        CVisitMng vm(Settings());
        EXPECT_EQ(vm.AdminRole("op"), 3);
    }
    {
        SCOPED_TRACE("an account nobody can log in with: still no default account");
        Account("k1", 1, "broken", "not a form", 5);
        CVisitMng vm(Settings());
        EXPECT_EQ(vm.BeUser("op"), 0);
    }
}

TEST_F(UsermngDb, ReloadWithTheDatabaseStoppedKeepsTheAccounts)
{
    LoadFixture();
    CVisitMng vm(Settings());
    const long before = CVisitMng::GetFinger();
    kel::test::stopServer();
    EXPECT_EQ(vm.LoadPassWordDoc(), 0);
    EXPECT_EQ(vm.BeLegalUser("ann", "ann-pw", ""), 1);
    EXPECT_EQ(vm.PermitWrite("ann", 1, 7), 1);
    EXPECT_EQ(vm.BeUser("op"), 0);
    EXPECT_EQ(CVisitMng::GetFinger(), before);
    {
        // A first load without a database leaves no account at all, the default one included.
        CVisitMng empty(Settings());
        EXPECT_EQ(empty.BeUser("op"), 0);
        EXPECT_EQ(empty.BeLegalUser("op", "first-pw", ""), 0);
    }
    kel::test::resumeServer();

    db.exec("DELETE FROM administrator WHERE administrator='late'");
    EXPECT_EQ(vm.LoadPassWordDoc(), 1);
    EXPECT_EQ(CVisitMng::GetFinger(), before + 1);
    EXPECT_EQ(vm.BeUser("late"), 0);
    CVisitMng fresh(Settings());  // a new facade loads without raising the counter
    EXPECT_EQ(CVisitMng::GetFinger(), before + 1);
}

TEST_F(UsermngDb, PasswordChangeBindsItsValuesAndRefusesTooLongAndEmptyPasswords)
{
    LoadFixture();
    CVisitMng vm(Settings());
    auto pwdOf = [&](const std::string& user) {
        return db.scalar("SELECT pwd FROM administrator WHERE administrator=? ORDER BY dept_id", {user});
    };
    const Value bossBefore = pwdOf("boss");

    EXPECT_EQ(vm.UpdatePwd(kQuoteUser, "wrong", "", "new-pw"), 0);
    EXPECT_EQ(vm.UpdatePwd(kQuoteUser, "quote-pw", "", std::string(24, 'p')), 0);
    EXPECT_EQ(vm.UpdatePwd(kQuoteUser, "quote-pw", "", ""), 0);  // would never log in again
    EXPECT_EQ(pwdOf(kQuoteUser), StoredPassword("quote-pw"));
    // The password it already holds: the server changes no row, yet the row holds it.
    EXPECT_EQ(vm.UpdatePwd(kQuoteUser, "quote-pw", "", "quote-pw"), 1);

    const std::string longest(23, 'p');
    ASSERT_EQ(vm.UpdatePwd(kQuoteUser, "quote-pw", "", longest), 1);
    EXPECT_EQ(pwdOf(kQuoteUser), StoredPassword(longest));
    EXPECT_EQ(pwdOf("boss"), bossBefore);  // no other row was touched
    // Memory changes only with the reload.
    EXPECT_EQ(vm.BeLegalUser(kQuoteUser, "quote-pw", ""), 1);
    ASSERT_EQ(vm.LoadPassWordDoc(), 1);
    EXPECT_EQ(vm.BeLegalUser(kQuoteUser, "quote-pw", ""), 0);
    EXPECT_EQ(vm.BeLegalUser(kQuoteUser, longest, ""), 1);
}

TEST_F(UsermngDb, EntryPointsTakeNullTextsAsEmpty)
{
    LoadFixture();
    ASSERT_NE(GetVisitMng(), nullptr);
    EXPECT_EQ(BeLegalUser(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(BeLegalUser("nopw", nullptr, nullptr), 0);
    EXPECT_EQ(BeLegalUser("ann", "ann-pw", nullptr), 1);
    EXPECT_EQ(BeUser(nullptr), 0);
    EXPECT_EQ(BeUser("ann"), 1);
    EXPECT_EQ(PermitRead("ann", nullptr), 0);
    EXPECT_EQ(PermitRead("ann", "c.xml"), 1);
    unsigned char buf[16];
    unsigned len = sizeof buf;
    EXPECT_EQ(GetUserContext(nullptr, "", nullptr, buf, len), 0);
    EXPECT_EQ(len, sizeof buf);
    EXPECT_EQ(GetUserContext("ann", "ann-pw", nullptr, buf, len), 0);
    EXPECT_GT(len, sizeof buf);
    EXPECT_EQ(ModiPwd("ann", "bad", nullptr, "x"), 0);
    EXPECT_EQ(ModiPwd("ann", "ann-pw", nullptr, "x"), 1);
    EXPECT_EQ(GetAuthFinger(), CVisitMng::GetFinger());
    delete pGlbVisitMng.exchange(nullptr);
}

}  // namespace
