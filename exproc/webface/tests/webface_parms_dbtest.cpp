// The web plug-in's proc_parm keys read from its exproc row in the private database, one
// reading after another on one application object, as reloads do: floors, mistyped keys that
// leave a field as it was, the 16-bit port, rows that are missing or not JSON objects.
#include <gtest/gtest.h>

#include "testsupport.h"
#include "webface_app.h"

namespace webface {
namespace {

TEST(WebFaceParms, KeysFloorsAndMistypedValues)
{
    kel::test::TestDb db;
    db.truncate({"exproc"});
    CWebFaceApp app;
    app.Init();
    auto read = [&](const std::string& parm) {
        db.exec("REPLACE INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (9, 'web', 'libwebface.so', ?)",
                {parm});
        return app.InitParms(9);
    };

    EXPECT_EQ(app.GetServicePort(), 10080);
    EXPECT_EQ(app.GetCycMs(), 2000u);
    EXPECT_EQ(app.GetMaintSynCycSec(), 300u);

    struct Step {
        const char* parm;
        uint16_t port;
        uint32_t cyc;
        uint32_t maint;
        bool debug;
    } steps[] = {
        {R"({"cyc": 100, "maint_syncyc": 0})", 10080, 500, 4, false},
        {R"({"cyc": "3000"})", 10080, 500, 4, false},                 // a string leaves the field
        {R"({"cyc": 499, "maint_syncyc": 3})", 10080, 500, 4, false},
        {R"({"cyc": 501, "maint_syncyc": 5, "debug": true})", 10080, 501, 5, true},
        {R"({"cyc": 3000, "maint_syncyc": 600, "serviceport": 8081})", 8081, 3000, 600, true},
        {R"({"debug": 1, "serviceport": -1, "cyc": 1.5})", 8081, 3000, 600, true},
        {R"({"serviceport": 70000, "debug": false})", 70000 & 0xFFFF, 3000, 600, false},
        {R"({})", 70000 & 0xFFFF, 3000, 600, false},
        {"not json", 70000 & 0xFFFF, 3000, 600, false},
        {"[1, 2]", 70000 & 0xFFFF, 3000, 600, false},
        {"", 70000 & 0xFFFF, 3000, 600, false},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(read(s.parm)) << s.parm;
        EXPECT_EQ(app.GetServicePort(), s.port) << s.parm;
        EXPECT_EQ(app.GetCycMs(), s.cyc) << s.parm;
        EXPECT_EQ(app.GetMaintSynCycSec(), s.maint) << s.parm;
        EXPECT_EQ(app.isDebug(), s.debug) << s.parm;
    }
    EXPECT_EQ(app.GetProcName(), "web");
    EXPECT_EQ(app.GetProcCode(), 9u);

    // No row: the reading still succeeds and changes nothing.
    EXPECT_TRUE(app.InitParms(10));
    EXPECT_EQ(app.GetProcCode(), 10u);
    EXPECT_EQ(app.GetProcName(), "web");
    EXPECT_EQ(app.GetCycMs(), 3000u);
}

}  // namespace
}  // namespace webface
