// The session manager with the processor test host's accounts (codes 17-22) and a hand-moved
// steady clock: the login answer, the throttle and its failure record, message 116, the caps
// (per user from setting.json, 1024 in all), session numbers, expiry at 240/241 s, the rights
// rebuild on a new fingerprint, logout, and the event requests.
#include <gtest/gtest.h>

#include <fstream>

#include "auth_mng.h"
#include "common/digest.h"
#include "common/string_util.h"
#include "real_time_mng.h"
#include "web_test_support.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using namespace webface::test;
using namespace std::chrono_literals;

const char* const kAdminCtx = R"({"adminrole":1,"entry":"home.xml","worktype":2,"fullname":"管理员"})";
const char* const kOpCtx =
    R"({"adminrole":2,"entry":"","worktype":1,"fullname":"值班员","equipsegs":[)"
    R"({"seg":{"attrib":1,"bgn":10,"end":20}},{"seg":{"attrib":4,"bgn":21,"end":30}},{"seg":{"attrib":2,"bgn":40,"end":40}}]})";

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = MakeInProcessHost();
        ProcessorCore::instance().setUser("admin", "123", kAdminCtx);
        ProcessorCore::instance().setUser("op", "secret", kOpCtx);
        CAuthMng::ResetUserAccessMax();
    }
    void TearDown() override { CAuthMng::ResetUserAccessMax(); }

    bool Login(const std::string& user, const std::string& pw, const std::string& from = "10.0.0.5",
               const std::string& form = "")
    {
        last.clear();
        return auth.Login(user, pw, from, form, last);
    }
    unsigned Checks() { return ProcessorCore::instance().credentialChecks(); }
    size_t Floods() { return ProcessorCore::instance().events().size(); }

    FakeClock clock;
    std::unique_ptr<kel::test::ProcessorHost> host;
    CRealTimeMng mng{*webApp()};
    CAuthMng auth{mng};
    std::string last;
};

TEST_F(Sessions, LoginAnswersWithTheUsersContextAndAToken)
{
    ASSERT_TRUE(Login("admin", "123"));
    Json::Value a = Parse(last)["rtusercontext"];
    EXPECT_EQ(a["usr"], "admin");
    EXPECT_EQ(a["adminrole"], 1);
    EXPECT_FALSE(a.isMember("deptmanager"));
    EXPECT_EQ(a["worktype"], 2);
    EXPECT_EQ(a["fullname"], "管理员");
    EXPECT_EQ(a["defaultpage"], "home.xml");
    EXPECT_EQ(a["navtree"], "navtree.xml");
    ASSERT_EQ(a["token"].asString().size(), 24u);

    ProcessorCore::instance().setUser("lead", "x", R"({"adminrole":6,"entry":""})");
    ASSERT_TRUE(Login("lead", "x"));
    a = Parse(last)["rtusercontext"];
    EXPECT_EQ(a["adminrole"], 0);
    EXPECT_EQ(a["deptmanager"], 1);
    EXPECT_EQ(a["defaultpage"], "main.xml");

    // The hash forms of the credential.
    EXPECT_TRUE(Login("op", md5_encode("secret", "md5"), "", "md5"));
    EXPECT_TRUE(Login("op", str_toupper(Sm3Hex("secret")), "", "SM3"));
    EXPECT_EQ(auth.SessionCount(), 4u);

    // The token names its session; one it did not issue names none.
    unsigned number = 99;
    EXPECT_EQ(auth.FindToken(a["token"].asString(), number), CAuthMng::TokenLookup::Found);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(auth.FindToken(CSessionToken::Generate().text(), number), CAuthMng::TokenLookup::Unknown);
    EXPECT_EQ(auth.FindToken("abcd", number), CAuthMng::TokenLookup::Malformed);
    EXPECT_THROW(auth.FindToken("ab$d", number), std::runtime_error);
    EXPECT_TRUE(auth.isUser("lead", 1));
    EXPECT_FALSE(auth.isUser("op", 1));
    EXPECT_TRUE(auth.isAdmin("admin", 0));
    EXPECT_FALSE(auth.isAdmin("lead", 1));
}

TEST_F(Sessions, ThrottleAndFailureRecord)
{
    // Unknown users: refused without a record and without asking for the credential.
    EXPECT_FALSE(Login("nobody", "x"));
    EXPECT_EQ(Checks(), 0u);

    struct Step {
        std::chrono::seconds after;
        const char* password;
        bool result;
        bool asked;  // whether the core was asked (not throttled)
    } steps[] = {
        {0s, "w1", false, true},        // 1 failure
        {1s, "w2", false, false},       // within 1 s of a failure: throttled, recorded (2)
        {2s, "w3", false, true},        // 3
        {3s, "secret", false, false},   // 3 failures, 3 s: throttled, recorded (4), time moved
        {3s, "secret", false, false},   // throttled again; the same password: not recorded
        {1s, "w5", false, true},        // 4 s after the 4th: asked, 5
        {7s, "secret", false, false},   // 5 failures, 7 s: throttled, recorded (6)
        {8s, "secret", true, true},     // 8 s: allowed, and the record is gone
        {0s, "w9", false, true},        // so the next failure is asked at once
        {0s, "w9", false, false},
    };
    int i = 0;
    for (const Step& s : steps) {
        clock.advance(s.after);
        const unsigned before = Checks();
        EXPECT_EQ(Login("op", s.password), s.result) << i;
        EXPECT_EQ(Checks() != before, s.asked) << i;
        ++i;
    }
}

TEST_F(Sessions, TheSameWrongPasswordCountsOnceAndDoesNotMoveTheTime)
{
    EXPECT_FALSE(Login("op", "w1"));
    for (int i = 0; i < 5; ++i) {
        clock.advance(300ms);
        EXPECT_FALSE(Login("op", "w1"));
    }
    clock.advance(500ms);  // 2 s after the only counted failure
    EXPECT_TRUE(Login("op", "secret"));
}

TEST_F(Sessions, EightDifferentFailuresReportMessage116Once)
{
    for (int i = 1; i <= 9; ++i)
        EXPECT_FALSE(Login("op", "wrong" + std::to_string(i)));
    ASSERT_EQ(Floods(), 1u);
    std::unique_ptr<CEventItem> e(CEventItem::fromJson(ProcessorCore::instance().events()[0].json));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->event, "\"op\"自\"10.0.0.5\"频繁尝试登录");  // without the processor's name
    EXPECT_EQ(ProcessorCore::instance().events()[0].toSystem, 1u);

    // Without a client address the record grows just the same, but nothing is reported.
    for (int i = 1; i <= 9; ++i)
        EXPECT_FALSE(Login("admin", "wrong" + std::to_string(i), ""));
    EXPECT_EQ(Floods(), 1u);
}

TEST_F(Sessions, PerUserCapFromTheSettingsFileReadOnce)
{
    struct Case {
        const char* file;
        unsigned cap;
    } cases[] = {{R"({"user_access_max":2})", 4}, {R"({"user_access_max":1000})", 256},
                 {R"({"user_access_max":"9"})", 8}, {"not json", 8}, {R"({"user_access_max":20})", 20}};
    kel::test::TempDir folder;
    AppSettings settings("[PATH]\nSETTING=" + folder.path());
    const std::string file = folder.file("setting.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(file) << c.file;
        CAuthMng::ResetUserAccessMax();  // as after loading the module again
        CAuthMng fresh(mng);
        std::string answer;
        ASSERT_TRUE(fresh.Login("admin", "123", "", "", answer));
        EXPECT_EQ(CAuthMng::UserAccessMax(), c.cap);
        std::ofstream(file) << R"({"user_access_max":5})";
        ASSERT_TRUE(fresh.Login("admin", "123", "", "", answer));
        EXPECT_EQ(CAuthMng::UserAccessMax(), c.cap);  // read once
    }
    // A cap of 4: the fifth session of a user is refused.
    std::ofstream(file) << R"({"user_access_max":2})";
    CAuthMng::ResetUserAccessMax();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Login("op", "secret")) << i;
    EXPECT_FALSE(Login("op", "secret"));
}

TEST_F(Sessions, CapsOfOneUserAndOfAll)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Login("op", "secret")) << i;
    EXPECT_FALSE(Login("op", "secret"));  // the ninth
    EXPECT_TRUE(Login("admin", "123"));   // another user is not held back
    std::string answer;
    EXPECT_TRUE(auth.Logout("op", 3, answer));
    EXPECT_EQ(answer, R"({"success":true})");
    EXPECT_TRUE(Login("op", "secret"));
    // Numbers run on from the counter: 0-8 were given, so 9, although 3 is free again.
    unsigned number = 0;
    ASSERT_EQ(auth.FindToken(Parse(last)["rtusercontext"]["token"].asString(), number), CAuthMng::TokenLookup::Found);
    EXPECT_EQ(number, 9u);

    // 1024 sessions in all, whatever the per-user cap.
    kel::test::TempDir folder;
    AppSettings settings("[PATH]\nSETTING=" + folder.path());
    std::ofstream(folder.file("setting.json")) << R"({"user_access_max":256})";
    CAuthMng::ResetUserAccessMax();
    CAuthMng full(mng);
    for (int u = 0; u < 5; ++u)
        ProcessorCore::instance().setUser("u" + std::to_string(u), "p", R"({"adminrole":0})");
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(full.Login("u" + std::to_string(i / 256), "p", "", "", answer)) << i;
    EXPECT_FALSE(full.Login("u4", "p", "", "", answer));
    EXPECT_EQ(full.SessionCount(), 1024u);
}

// The core reads C strings: a NUL byte inside a name or credential would have it check "op"
// and "secret" while the cap, the throttle and the session counted another name.
TEST_F(Sessions, ANameOrCredentialWithANulByteIsRefusedBeforeTheCore)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(Login("op", "secret")) << i;
    const unsigned checks = Checks();
    EXPECT_FALSE(Login(std::string("op\0a", 4), "secret"));  // past the full cap of "op"
    EXPECT_FALSE(Login("admin", std::string("123\0x", 5)));
    EXPECT_EQ(Checks(), checks);
    EXPECT_EQ(auth.SessionCount(), 8u);
    EXPECT_TRUE(last.empty());
}

TEST_F(Sessions, LogoutEndsOnlyTheUsersOwnSession)
{
    ASSERT_TRUE(Login("op", "secret"));
    std::string answer;
    EXPECT_FALSE(auth.Logout("admin", 0, answer));
    EXPECT_EQ(answer, R"({"success":false})");
    EXPECT_FALSE(auth.Logout("op", 1, answer));
    EXPECT_EQ(auth.SessionCount(), 1u);
    EXPECT_TRUE(auth.Logout("op", 0, answer));
    EXPECT_FALSE(auth.Logout("op", 0, answer));
    EXPECT_EQ(auth.SessionCount(), 0u);
}

TEST_F(Sessions, IdleSessionsEndAfter240WholeSecondsAndRequestsKeepThemAlive)
{
    ASSERT_TRUE(Login("op", "secret"));
    ASSERT_TRUE(Login("admin", "123"));
    clock.advance(200s);
    std::string answer;
    EXPECT_TRUE(auth.AckEquipValue("admin", 1, "{}", answer));  // a request refreshes the session
    EXPECT_TRUE(auth.isUser("op", 0));  // isUser does not
    clock.advance(40s);
    auth.ClearExpired();
    EXPECT_EQ(auth.SessionCount(), 2u);  // op idle for 240 s
    clock.advance(1s);
    auth.ClearExpired();
    EXPECT_FALSE(auth.isUser("op", 0));  // 241 s
    EXPECT_TRUE(auth.isUser("admin", 1));
    clock.advance(200s);
    auth.ClearExpired();
    EXPECT_EQ(auth.SessionCount(), 0u);

    // Failure records are forgotten more than 28800 s after the last failure: seven kept ones
    // make the eighth report message 116, seven forgotten ones do not.
    for (int i = 1; i <= 7; ++i) {
        EXPECT_FALSE(Login("op", "w" + std::to_string(i)));
        EXPECT_FALSE(Login("admin", "w" + std::to_string(i)));
    }
    clock.advance(28800s);
    auth.ClearExpired();
    EXPECT_FALSE(Login("op", "w8"));
    EXPECT_EQ(Floods(), 1u);
    clock.advance(1s);
    auth.ClearExpired();
    EXPECT_FALSE(Login("admin", "w8"));
    EXPECT_EQ(Floods(), 1u);
}

TEST_F(Sessions, ANewFingerprintRebuildsEveryRightAndEndsRefusedSessions)
{
    ProcessorCore& core = ProcessorCore::instance();
    ASSERT_TRUE(Login("op", "secret"));
    ASSERT_TRUE(Login("admin", "123"));
    ProcessorCore::instance().setUser("gone", "g", R"({"adminrole":0})");
    ASSERT_TRUE(Login("gone", "g"));
    std::shared_ptr<const CUsrRights> rights;
    ASSERT_TRUE(auth.SessionRights("op", 0, rights));
    EXPECT_TRUE(rights->EquipReadable(25));
    EXPECT_TRUE(rights->EquipWritable(40));

    // A changed context without a new fingerprint changes nothing.
    core.setUser("op", "secret", R"({"adminrole":0,"equipsegs":[{"seg":{"attrib":1,"bgn":1,"end":2}}]})");
    auth.AuthVerVerify();
    ASSERT_TRUE(auth.SessionRights("op", 0, rights));
    EXPECT_TRUE(rights->EquipReadable(25));

    core.setAuthFinger(2);
    core.removeUser("gone");
    auth.AuthVerVerify();
    ASSERT_TRUE(auth.SessionRights("op", 0, rights));
    EXPECT_FALSE(rights->EquipReadable(25));
    EXPECT_TRUE(rights->EquipReadable(2));
    EXPECT_FALSE(rights->EquipWritable(40));  // a kind the new context lacks is gone too
    EXPECT_FALSE(rights->ForSysEvt());
    EXPECT_FALSE(auth.isUser("gone", 2));      // the core refused it: ended
    EXPECT_TRUE(auth.isAdmin("admin", 1));

    // A password changed elsewhere: the next rebuild ends the session.
    core.setUser("op", "changed", kOpCtx);
    core.setAuthFinger(3);
    auth.AuthVerVerify();
    EXPECT_FALSE(auth.isUser("op", 0));
}

TEST_F(Sessions, APasswordChangeKeepsTheSessionsCredentialUsable)
{
    ASSERT_TRUE(Login("op", md5_encode("secret", "MD5"), "", "MD5"));
    std::string answer;
    EXPECT_TRUE(auth.AckModiPwd("op", 0, "newpw", answer));
    EXPECT_EQ(answer, R"({"success":true})");
    EXPECT_EQ(ProcessorCore::instance().password("op"), "newpw");
    auth.AuthVerVerify();  // the change raised the fingerprint: the rebuild uses the new credential
    EXPECT_TRUE(auth.isUser("op", 0));
    EXPECT_TRUE(auth.AckModiPwd("op", 0, "third", answer));

    // A NUL byte would cut the password where the core reads it: refused, nothing changed.
    EXPECT_TRUE(auth.AckModiPwd("op", 0, std::string("abc\0xyz", 7), answer));
    EXPECT_EQ(answer, R"({"success":false})");
    EXPECT_EQ(ProcessorCore::instance().password("op"), "third");
    auth.AuthVerVerify();
    EXPECT_TRUE(auth.isUser("op", 0));

    // Refused by the core (the password changed meanwhile): false, and the credential stays.
    ProcessorCore::instance().setUser("op", "elsewhere", kOpCtx);
    EXPECT_TRUE(auth.AckModiPwd("op", 0, "fourth", answer));  // the session exists
    EXPECT_EQ(answer, R"({"success":false})");
    EXPECT_EQ(ProcessorCore::instance().password("op"), "elsewhere");
}

TEST_F(Sessions, EventRequests)
{
    ASSERT_TRUE(Login("op", "secret"));  // reads 10..30, system events
    const CTime t = clock.WallNow();
    std::vector<std::unique_ptr<CEventItem>> owned;
    auto make = [&](const std::string& id, uint32_t flag) {
        owned.push_back(std::make_unique<CEventItem>(MakeEvent(id, flag, t)));
        return owned.back().get();
    };
    auth.AddEvent(make("E1_15", 0x100));
    auth.AddEvent(make("E1_5", 0x100));     // not readable
    auth.AddEvent(make("S1_x", 0x500));      // a system event: bit 1
    auth.AddEvent(make("E1_25", 0x700));     // meta
    auth.AddEvent(make("E1_26", 0x700));     // a second meta: left out of the answer
    CEventItem* gone = make("C1_16_2", 0x200);
    auth.AddEvent(gone);
    auth.RmvEvent(gone);
    std::string answer;
    ASSERT_TRUE(auth.AckEventReq("op", 0, answer));
    Json::Value events = Parse(answer)["colevent"]["events"];
    ASSERT_EQ(events.size(), 3u) << answer;
    EXPECT_EQ(events[0]["event"]["identify"], "E1_15");
    EXPECT_EQ(events[1]["event"]["identify"], "S1_x");
    EXPECT_EQ(events[2]["event"]["identify"], "E1_25");
    EXPECT_EQ(events[0]["event"]["time"], t.Format("%Y/%m/%d %H:%M:%S"));
    EXPECT_EQ(events[0]["event"].size(), 12u);
    answer.clear();
    ASSERT_TRUE(auth.AckEventReq("op", 0, answer));
    EXPECT_EQ(answer, "");  // the second poll: nothing new
    EXPECT_FALSE(auth.AckEventReq("admin", 0, answer));

    // All events: the newest 1000 ordinary ones the session may see, oldest first, and the
    // newest meta event among those walked.
    std::vector<CEventItem*> cache;
    cache.push_back(make("E1_20", 0x700));
    for (int i = 0; i < 1500; ++i) {
        cache.push_back(make("E1_" + std::to_string(10 + i % 11), 0x100));
        cache.back()->event = std::to_string(i);
        if (i == 1200)
            cache.push_back(make("E1_21", 0x700));
        if (i == 1300)
            cache.push_back(make("E1_3", 0x100));  // not readable
    }
    auth.AddEvent(cache.back());
    ASSERT_TRUE(auth.AckEvent("op", 0, cache, answer));
    events = Parse(answer)["colevent"]["events"];
    ASSERT_EQ(events.size(), 1001u);
    EXPECT_EQ(events[0]["event"]["event"], "500");
    EXPECT_EQ(events[1000]["event"]["event"], "1499");
    int metas = 0;
    for (const Json::Value& e : events)
        metas += e["event"]["identify"] == "E1_21" ? 1 : 0;
    EXPECT_EQ(metas, 1);
    answer.clear();
    ASSERT_TRUE(auth.AckEventReq("op", 0, answer));
    EXPECT_EQ(answer, "");  // "/eventall" empties the pending list
}

}  // namespace
}  // namespace webface
