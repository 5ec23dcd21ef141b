// A session's rights and sheets: the right lists read from user contexts (a table), event
// relevance (a table), a context of 4096 bytes or more, the sheet right with the core's
// PermitRead, resolution classes, the date/len rule and sheet paths that try to leave their
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/time_text.h"
#include "scene_root.h"
#include "usr_context.h"
#include "web_test_support.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using namespace webface::test;

// Builds a session for user "op" from the given JSON; a refused context fails the test, but the
// session is still returned.
std::unique_ptr<CUsrContext> Session(const std::string& context)
{
    auto s = std::make_unique<CUsrContext>("op", "secret", "", "10.0.0.5", 0);
    EXPECT_TRUE(CUsrContext::FillWithJSONContext(*s, context)) << context;
    return s;
}

// Wraps segment objects in a context; for example, Segs(Seg(1, 10, 20)) gives
// {"adminrole":0,"equipsegs":[{"seg":{"attrib":1,"bgn":10,"end":20}}]}.
std::string Segs(const std::string& segs, unsigned adminRole = 0)
{
    return R"({"adminrole":)" + std::to_string(adminRole) + R"(,"equipsegs":[)" + segs + "]}";
}

std::string Seg(unsigned attrib, unsigned bgn, unsigned end)
{
    return R"({"seg":{"attrib":)" + std::to_string(attrib) + R"(,"bgn":)" + std::to_string(bgn) + R"(,"end":)" +
           std::to_string(end) + "}}";
}

TEST(UsrContext, RightListsFromTheContext)
{
    // Each list names equipment numbers to check in one direction, and an empty list checks
    // nothing. The cases show attrib 1 and 4 granting reading, 2 writing, 8 configuring alone, and
    // 16 nothing.
    struct Case {
        std::string what;
        std::string context;
        std::vector<unsigned> readable, notReadable, writable, notWritable, configurable;
    } cases[] = {
        {"touching ranges of read and event push merge", Segs(Seg(1, 10, 20) + "," + Seg(4, 21, 30)),
         {10, 20, 21, 30}, {9, 31}, {}, {10}, {}},
        {"write only: writable, not readable", Segs(Seg(2, 40, 45)), {}, {40}, {40, 45}, {39, 46}, {}},
        {"configure", Segs(Seg(8, 5, 5) + "," + Seg(9, 7, 7)), {7}, {5}, {}, {5}, {5, 7}},
        {"untrimmed: any number of the range counts", Segs(Seg(1, 1, 100000)), {1, 99999}, {0}, {}, {}, {}},
        {"ranges without a kind, or malformed, are ignored",
         Segs(Seg(16, 1, 9) + R"(,{"seg":{"attrib":1,"bgn":-1,"end":5}},{"seg":{"attrib":"1","bgn":1,"end":5}},7)"),
         {}, {1, 5}, {}, {}, {}},
        {"an administrator may everything", Segs("", 1), {0, 7, 4294967295u}, {}, {3}, {}, {}},
        {"no equipsegs", R"({"adminrole":2,"entry":"a.xml"})", {}, {1}, {}, {1}, {}},
    };
    // SCOPED_TRACE labels every failure with the case's text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Session(c.context);
        const CUsrRights& r = *s->Rights();
        for (unsigned n : c.readable)
            EXPECT_TRUE(r.EquipReadable(n)) << n;
        for (unsigned n : c.notReadable)
            EXPECT_FALSE(r.EquipReadable(n)) << n;
        for (unsigned n : c.writable)
            EXPECT_TRUE(r.EquipWritable(n)) << n;
        for (unsigned n : c.notWritable)
            EXPECT_FALSE(r.EquipWritable(n)) << n;
        for (unsigned n : c.configurable)
            EXPECT_TRUE(r.EquipConfigurable(n)) << n;
    }
    // adminrole 4 is what makes IsDeptManager true here.
    auto s = Session(R"({"adminrole":4,"entry":"start.xml","worktype":3,"fullname":"甲"})");
    EXPECT_TRUE(s->IsDeptManager());
    EXPECT_EQ(s->GetDefaultPage(), "start.xml");
    // Text that is not a JSON object is refused, while an object with a wrongly typed field is
    // still accepted, as the next lines show.
    EXPECT_FALSE(CUsrContext::FillWithJSONContext(*s, "[1]"));
    EXPECT_FALSE(CUsrContext::FillWithJSONContext(*s, "not json"));
    EXPECT_TRUE(CUsrContext::FillWithJSONContext(*s, R"({"worktype":"x"})"));
    EXPECT_EQ(s->GetWorkType(), 3u);  // kept: not unsigned
    EXPECT_EQ(s->GetFullName(), "甲");
    // The refill had no entry, so the default page becomes main.xml instead of keeping start.xml.
    EXPECT_EQ(s->GetDefaultPage(), "main.xml");  // entry missing: empty
}

TEST(UsrContext, EventRelevance)
{
    // reader may read 10-20, and withSys adds adminrole 2. writer has adminrole 2 but only writes
    // 10-20, so it gets system events yet no equipment events.
    const std::string reader = Segs(Seg(1, 10, 20));
    const std::string withSys = Segs(Seg(1, 10, 20), 2);
    const std::string writer = Segs(Seg(2, 10, 20), 2);
    struct Case {
        const char* identify;
        uint32_t flag;
        bool reader, withSys, writer, admin;
    } cases[] = {
        {"E1_15", 0x100, true, true, false, true},
        {"C1_15_2", 0x200, true, true, false, true},
        {"X1_15_2", 0x300, true, true, false, true},
        {"E1_5", 0x100, false, false, false, true},
        {"X1_15", 0x300, false, false, false, true},   // a YX identify without its point part
        {"X1", 0x300, false, false, false, true},      // no equipment part: never for a non-administrator
        {"S1_WorkMode", 0x500, false, true, true, true},
        {"E1_15", 0x400, false, true, true, true},     // a text event counts as a system event
        {"E1_15", 1, true, true, false, true},         // a processing message: its kind from the identify
        {"C1_15", 1, false, true, true, true},         // "C" needs three parts to be a YC event
        {"E1_15", 0x700, false, true, true, true},     // meta events go with system events
    };
    // The number after the first underscore is matched against the readable 10-20: E1_15 passes
    // and E1_5 does not.
    auto r = Session(reader), s = Session(withSys), w = Session(writer), a = Session(Segs("", 1));
    for (const Case& c : cases) {
        CEventItem e = MakeEvent(c.identify, c.flag, CTime::GetCurrentTime());
        EXPECT_EQ(r->Related(e), c.reader) << c.identify << " " << c.flag;
        EXPECT_EQ(s->Related(e), c.withSys) << c.identify << " " << c.flag;
        EXPECT_EQ(w->Related(e), c.writer) << c.identify << " " << c.flag;
        EXPECT_EQ(a->Related(e), c.admin) << c.identify << " " << c.flag;
        CEventItem copy = e;
        // AddEvent queues just what Related accepts for this session.
        EXPECT_EQ(r->AddEvent(&copy), c.reader);
    }
    // The reader accepted four cases: E1_15 with 0x100 and with 1, C1_15_2 and X1_15_2.
    EXPECT_EQ(r->PendingCount(), 4u);
}

TEST(UsrContext, ALargeContextIsFetchedWithTheSecondBuffer)
{
    auto host = MakeInProcessHost();
    std::string segs;
    // 200 segments, the last spanning 1990-1991, push the context past 4096 bytes, and the ASSERT
    // below proves it.
    for (unsigned i = 0; i < 200; ++i)
        segs += (i == 0 ? "" : ",") + Seg(1, i * 10, i * 10 + 1);
    const std::string ctx = Segs(segs);
    ASSERT_GE(ctx.size(), 4096u);
    ProcessorCore::instance().setUser("big", "pw", ctx);
    // The whole text comes back, not a cut copy; a wrong password gives an empty string.
    EXPECT_EQ(CUsrContext::GetUsrContextJSON("big", "pw", ""), ctx);
    EXPECT_EQ(CUsrContext::GetUsrContextJSON("big", "wrong", ""), "");
    // A context just past 4096 bytes checks the boundary of the larger fetch.
    ProcessorCore::instance().setUser("edge", "pw", std::string(4095, ' ') + "{}");  // 4097 bytes
    EXPECT_EQ(CUsrContext::GetUsrContextJSON("edge", "pw", "").size(), 4097u);
    auto session = CUsrContext::GetUsrContext("big", "pw", "", "", 3);
    ASSERT_NE(session, nullptr);
    // 1991 lies only in the last segment, so reading it proves the whole context was parsed.
    EXPECT_TRUE(session->Rights()->EquipReadable(1991));
    EXPECT_EQ(CUsrContext::GetUsrContext("big", "nope", "", "", 4), nullptr);
}

TEST(UsrContext, ResolutionClasses)
{
    // The pairs mark each class's edges; widths below 300 or from 2560 up, negative ones too, give
    // no class.
    const std::pair<int, const char*> cases[] = {{299, ""},        {300, "sdp"},     {349, "sdp"},  {350, "mdp"},
                                                 {450, "hdp"},     {640, "xhdp"},    {1023, "xhdp"}, {1024, "xxhdp"},
                                                 {1440, "xxxhdp"}, {2559, "xxxhdp"}, {2560, ""},     {-5, ""}};
    for (const auto& [w, cls] : cases)
        EXPECT_EQ(GetResolutionClass(w), cls) << w;
}

// One scene folder for the whole test binary: the module reads [PATH] SCENE once.
class Sheets : public ::testing::Test {
protected:
    // Built once for the suite: a scene root with home.xml, navtree.xml, floor/a.XML and its xxhdp
    // variant under srcset, and floor/b.js, plus a file outside the root and a symlink link
    // pointing there.
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        tmp = new kel::test::TempDir;
        root = tmp->path() + "/scene/";
        // settings stays alive until TearDownTestSuite so the SCENE path remains set; root ends in
        // a slash, the form GetXMLRoot is expected to return.
        settings = new AppSettings("[PATH]\nSCENE=" + root);
        fs::create_directories(root + "floor");
        fs::create_directories(root + "srcset/xxhdp/floor");
        fs::create_directories(tmp->path() + "/outside");
        Write(root + "home.xml", "<home/>");
        Write(root + "navtree.xml", "<nav/>");
        Write(root + "floor/a.XML", "<a/>");
        Write(root + "srcset/xxhdp/floor/a.XML", "<a wide/>");
        Write(root + "floor/b.js", "var b;");
        Write(tmp->path() + "/outside/secret.xml", "<secret/>");
        // link/secret.xml looks inside the root by its text but resolves to the outside folder.
        fs::create_directory_symlink(tmp->path() + "/outside", root + "link");
    }
    static void TearDownTestSuite()
    {
        delete settings;
        delete tmp;
    }
    void SetUp() override
    {
        host = MakeInProcessHost();
        // The grants, in .tvr form, include every escaping path, so the refusals in
        // PathsThatLeaveTheirFolderGiveNothing come from the path check and not from a missing
        // grant.
        ProcessorCore::instance().setUser("op", "secret", "{}",
                                          {"floor/a.tvr", "floor/b.js", "../outside/secret.tvr", "link/secret.tvr",
                                           "/etc/hostname", "srcset/../../outside/secret.tvr",
                                           "floor/../../outside/secret.tvr"});
        session = std::make_unique<CUsrContext>("op", "secret", "", "", 0);
        // Gives the session home.xml as its default page, which is served without any grant.
        CUsrContext::FillWithJSONContext(*session, R"({"entry":"home.xml"})");
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // An empty answer stands for a refusal, a missing file or a client copy that is current.
    std::string Sheet(const std::string& request)
    {
        std::string answer;
        session->AckSheetReq(request, answer);
        return answer;
    }

    static kel::test::TempDir* tmp;
    static std::string root;
    static AppSettings* settings;
    std::unique_ptr<kel::test::ProcessorHost> host;
    std::unique_ptr<CUsrContext> session;
};
kel::test::TempDir* Sheets::tmp = nullptr;
std::string Sheets::root;
AppSettings* Sheets::settings = nullptr;

TEST_F(Sheets, RightsVariantsAndTheClientsCopy)
{
    ASSERT_EQ(GetXMLRoot(), root);
    const size_t asked = ProcessorCore::instance().readQueries().size();
    EXPECT_EQ(Sheet(R"({"path":"home.xml"})"), "<home/>");   // the default page
    EXPECT_EQ(Sheet(R"({"path":"NAVTREE.XML"})"), "");      // always allowed (no such file here)
    EXPECT_EQ(Sheet(R"({"path":"navtree.xml"})"), "<nav/>");
    // Neither the default page nor navtree asks the core for a right.
    EXPECT_EQ(ProcessorCore::instance().readQueries().size(), asked);  // the core was not asked
    EXPECT_EQ(Sheet(R"({"path":"floor/a.XML"})"), "<a/>");  // asked as floor/a.tvr
    EXPECT_EQ(ProcessorCore::instance().readQueries().back(), "floor/a.tvr");
    EXPECT_EQ(Sheet(R"({"path":"floor/c.xml"})"), "");      // not granted
    // Width 1024 falls in the xxhdp class, whose variant under srcset is served; 640 is xhdp,
    // which has no variant, so the base file comes back.
    EXPECT_EQ(Sheet(R"({"path":"floor/a.XML","vw":{"w":1024}})"), "<a wide/>");
    EXPECT_EQ(Sheet(R"({"path":"floor/a.XML","vw":{"w":640}})"), "<a/>");  // no xhdp variant
    EXPECT_EQ(Sheet(R"({"path":"floor/b.js","vw":{"w":299}})"), "var b;");
    EXPECT_EQ(Sheet(R"({"vw":{"w":1024}})"), "");
    EXPECT_EQ(Sheet("not json"), "");

    // The client's copy is current when the length matches and the date is not before the
    // modification time.
    namespace fs = std::filesystem;
    const std::string file = root + "floor/b.js";
    const auto modified = fs::last_write_time(file);
    // The modification time is floored to whole seconds, the precision of the date text.
    const CTime m(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified)));
    auto ask = [&](const std::string& date, long long len) {
        return Sheet(R"({"path":"floor/b.js","date":")" + date + R"(","len":)" + std::to_string(len) + "}");
    };
    // "var b;" is 6 bytes, so length 6 with the exact time in either separator form counts as
    // current and gets nothing; length 7, or a time one second earlier, sends the file.
    EXPECT_EQ(ask(m.Format("%Y/%m/%d %H:%M:%S"), 6), "");
    EXPECT_EQ(ask(m.Format("%Y-%m-%d %H:%M:%S"), 6), "");
    EXPECT_EQ(ask(m.Format("%Y/%m/%d %H:%M:%S"), 7), "var b;");
    EXPECT_EQ(ask((m - CTimeSpan(1)).Format("%Y/%m/%d %H:%M:%S"), 6), "var b;");
    EXPECT_EQ(ask("06/05/2024 10:00:00", 6), "var b;");  // not a form of the system's
    // Moving the modification time 5 s later makes the same date older than the file.
    fs::last_write_time(file, modified + std::chrono::seconds(5));  // touched: sent again
    EXPECT_EQ(ask(m.Format("%Y/%m/%d %H:%M:%S"), 6), "var b;");
}

TEST_F(Sheets, PathsThatLeaveTheirFolderGiveNothing)
{
    // This precondition shows a granted path is served, so the empty answers below are refusals.
    ASSERT_EQ(Sheet(R"({"path":"floor/b.js"})"), "var b;");
    // The paths escape with .., through the symlink or as an absolute path; each is asked with and
    // without the 1024 variant.
    for (const char* path : {"../outside/secret.xml", "link/secret.xml", "/etc/hostname",
                             "srcset/../../outside/secret.xml", "floor/../../outside/secret.xml"}) {
        EXPECT_EQ(Sheet(std::string(R"({"path":")") + path + R"("})"), "") << path;
        EXPECT_EQ(Sheet(std::string(R"({"path":")") + path + R"(","vw":{"w":1024}})"), "") << path;
    }
}

}  // namespace
}  // namespace webface
