// The processor frame against the private database: a load whose row read found the server
// away waits for the database, even when the server is back by the time the frame judges the
// failure, and loads once its wait looks again; a row that is not there, with the server up,
// is the configuration's fault and is not waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/exproc_app.h"
#include "common/msg_rtn.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kCode = 9901;

// Its first row read meets the server stopped, which is started again before the load's
// result is judged: the moment a database comes back in the middle of a "RELOAD".
class ComingBackApp : public CExProcApp {
public:
    bool outageAtNextRead = false;
    int reads = 0;

    bool InitParms(unsigned proc_code) override
    {
        SetProcCode(proc_code);
        ++reads;
        std::string parm;
        if (!outageAtNextRead)
            return ReadProcRowByCode(proc_code, parm);
        outageAtNextRead = false;
        kel::test::ServerAway away;
        away.Stop();
        const bool read = ReadProcRowByCode(proc_code, parm);
        away.Resume();
        return read;
    }
};

TEST(ExProcFrameDb, ALoadThatFoundTheServerAwayWaitsThoughItIsBackAtOnce)
{
    kel::test::TestDb db;
    db.exec("DELETE FROM exproc WHERE proc_code = ?", {std::to_string(kCode)});
    db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '帧', 'libx.so', '{}')",
            {std::to_string(kCode)});
    ComingBackApp app;
    app.Init();
    CMsgRtn rtn;
    ASSERT_EQ(app.Initialize(1, kCode, &rtn), 0);
    ASSERT_EQ(app.CoreStart(&rtn), 0);

    app.outageAtNextRead = true;
    EXPECT_EQ(app.SetParm("RELOAD", "", "", &rtn), -1);
    EXPECT_TRUE(app.RowReadFoundNoServer());
    EXPECT_TRUE(app.AwaitingDatabase()) << "the database answered again by then, but the load failed for want of it";
    // The wait's next look finds it and loads.
    EXPECT_TRUE(kel::test::waitFor([&] { return !app.AwaitingDatabase(); }, 30s));
    EXPECT_EQ(app.reads, 3);
    EXPECT_FALSE(app.RowReadFoundNoServer());

    // A row that is not there, with the server up: the configuration's, reported, not waited for.
    db.exec("DELETE FROM exproc WHERE proc_code = ?", {std::to_string(kCode)});
    EXPECT_EQ(app.SetParm("RELOAD", "", "", &rtn), -1);
    EXPECT_FALSE(app.RowReadFoundNoServer());
    EXPECT_FALSE(app.AwaitingDatabase());
    app.CoreReleaseAll();
}

}  // namespace
