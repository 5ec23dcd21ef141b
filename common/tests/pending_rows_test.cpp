// The holder of rows kept through a database outage, on a scripted server and a clock the test
// moves: rows written at once while the server answers, kept in order while it does not and
// written before newer ones once it does; tries paced while rows wait; the bound; a row the
// server refuses, alone or with kept rows behind it; what the final stop logs, and the rows it
// keeps on disk, which the next holder (and a module's next load) writes first; a hard end
// while it writes them (the folder as a kill leaves it, copied at that moment) loses none and
// repeats at most the row under way. The real statement road is covered with the plug-ins that
// use it (alertdial_module_tests, webface_db_tests, reportvault_db_tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/module_app.h"
#include "common/pending_rows.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;

std::string NoText(const CDbhold&)
{
    return "";
}
const RowStatement kLogRow{"log_rows", "test", "Write", SqlCodeLabel::MySQL, &NoText};

PendingRow Row(int64_t n, const std::string& text)
{
    return PendingRow{&kLogRow, {n, text}};
}

// A server that answers or not, refuses rows whose text is "bad", and remembers what it took;
// took, when set, sees each row it has taken before the holder hears so.
struct Server {
    bool up = true;
    std::vector<std::string> tries;    // every row offered, as the log shows it
    std::vector<std::string> written;
    std::vector<std::string> warnings;
    CPendingRows::Clock::time_point now{std::chrono::hours(1)};
    std::function<void(const std::string&)> took;

    CPendingRows::Seams Seams()
    {
        return {[this](const PendingRow& row) {
                    tries.push_back(DescribeRow(row));
                    if (!up)
                        return RowWrite::Unreachable;
                    if (std::get<std::string>(row.values[1]) == "bad")
                        return RowWrite::Rejected;
                    written.push_back(DescribeRow(row));
                    if (took)
                        took(written.back());
                    return RowWrite::Written;
                },
                [this] { return now; }, [this](const std::string& text) { warnings.push_back(text); }, nullptr};
    }
};

TEST(PendingRows, KeptInOrderWhileTheServerIsAwayAndWrittenBeforeNewerOnesWithPacedTries)
{
    Server server;
    CPendingRows rows(nullptr, server.Seams());
    EXPECT_TRUE(rows.Write(Row(1, "a")));
    EXPECT_EQ(server.written, (std::vector<std::string>{"log_rows (1, 'a')"}));

    server.up = false;
    EXPECT_FALSE(rows.Write(Row(2, "b")));
    EXPECT_EQ(server.warnings,
              (std::vector<std::string>{"database away: 1 row kept (log_rows); kept rows are written in order once "
                                        "it answers, tried every 5 s, at most 1000"}));
    // Until the pace has passed, neither a new row nor a retry tries the server.
    EXPECT_FALSE(rows.Write(Row(3, "c")));
    server.now += 4s;
    rows.Retry();
    EXPECT_EQ(server.tries.size(), 2u);
    server.now += 1s;
    rows.Retry();
    EXPECT_EQ(server.tries.size(), 3u);  // one try: the front row, which found no server again
    EXPECT_TRUE(rows.Waiting());
    EXPECT_EQ(server.warnings.size(), 1u);  // said once per outage

    // Back: a new row waits behind the kept ones until their try is due, then all go in order.
    server.up = true;
    EXPECT_FALSE(rows.Write(Row(4, "d")));
    EXPECT_EQ(server.tries.size(), 3u);
    server.now += 5s;
    rows.Retry();
    EXPECT_EQ(server.written, (std::vector<std::string>{"log_rows (1, 'a')", "log_rows (2, 'b')",
                                                        "log_rows (3, 'c')", "log_rows (4, 'd')"}));
    EXPECT_EQ(server.warnings.back(), "database back: 3 kept rows written (log_rows)");
    EXPECT_FALSE(rows.Waiting());
    // Nothing waits: the next row goes at once again.
    EXPECT_TRUE(rows.Write(Row(5, "e")));
}

TEST(PendingRows, TheBoundARefusedRowAndTheFinalStop)
{
    Server server;
    CPendingRows rows(nullptr, server.Seams());
    // A row the server refuses is dropped with its content; the rows behind it still go.
    EXPECT_FALSE(rows.Write(Row(1, "bad")));
    EXPECT_EQ(server.warnings.back(), "the database refused a row, which is dropped: log_rows (1, 'bad')");
    EXPECT_FALSE(rows.Waiting());

    server.up = false;
    for (int i = 0; i < static_cast<int>(CPendingRows::kMaxRows); ++i)
        rows.Write(Row(i, "kept"));
    EXPECT_FALSE(rows.Write(Row(7, "one too many")));
    EXPECT_EQ(server.warnings.back(),
              "1000 rows wait for the database already; this row is not kept: log_rows (7, 'one too many')");
    // A full holder makes room when a try is due and the server answers again.
    server.now += 5s;
    server.up = true;
    EXPECT_TRUE(rows.Write(Row(8, "room")));
    EXPECT_FALSE(rows.Waiting());
    ASSERT_EQ(server.written.size(), CPendingRows::kMaxRows + 1);
    EXPECT_EQ(server.written.back(), "log_rows (8, 'room')");  // behind the kept ones

    // At the final stop one more try is made; what is still waiting is logged row by row.
    server.up = false;
    rows.Write(Row(1, "x"));
    rows.Write(Row(2, "y"));
    const size_t before = server.tries.size();
    server.warnings.clear();
    rows.Finish();
    EXPECT_EQ(server.tries.size(), before + 1);
    EXPECT_EQ(server.warnings, (std::vector<std::string>{
                                   "database still away at the stop: 2 kept rows not written, each on a line of its own",
                                   "not written: log_rows (1, 'x')", "not written: log_rows (2, 'y')"}));
    EXPECT_FALSE(rows.Waiting());
}

TEST(PendingRows, ARefusedKeptRowIsDroppedAndTheRowsBehindItAreWritten)
{
    Server server;
    CPendingRows rows(nullptr, server.Seams());
    server.up = false;
    rows.Write(Row(1, "a"));
    rows.Write(Row(2, "bad"));
    rows.Write(Row(3, "c"));
    ASSERT_TRUE(rows.Waiting());

    // Back: the refused row is tried once, reported and dropped; it holds up nothing.
    server.up = true;
    server.now += 5s;
    rows.Retry();
    EXPECT_EQ(server.written, (std::vector<std::string>{"log_rows (1, 'a')", "log_rows (3, 'c')"}));
    EXPECT_EQ(std::count(server.tries.begin(), server.tries.end(), "log_rows (2, 'bad')"), 1);
    EXPECT_FALSE(rows.Waiting());
    EXPECT_EQ(server.warnings, (std::vector<std::string>{
                                   "database away: 1 row kept (log_rows); kept rows are written in order once it "
                                   "answers, tried every 5 s, at most 1000",
                                   "the database refused a row, which is dropped: log_rows (2, 'bad')",
                                   "database back: 2 kept rows written (log_rows)"}));
    EXPECT_TRUE(rows.Write(Row(4, "d")));
}

// A folder of kept rows and the warnings of everything that uses it.
struct KeptFolder {
    TempDir tmp;
    std::vector<std::string> warnings;

    std::shared_ptr<CKeptFiles> Files(const std::string& name = "module-rows")
    {
        return std::make_shared<CKeptFiles>(std::filesystem::path(tmp.path()) / "kept", name,
                                            [this](const std::string& text) { warnings.push_back(text); });
    }
};

CPendingRows::Seams WithKept(Server& server, std::shared_ptr<CKeptFiles> kept)
{
    CPendingRows::Seams seams = server.Seams();
    seams.kept = std::move(kept);
    return seams;
}

// Every row not written yet in the folder's files of name, oldest file first.
std::vector<std::string> OnDisk(const std::filesystem::path& folder, const std::string& name = "module-rows")
{
    std::vector<std::string> rows;
    for (const std::unique_ptr<CKeptFile>& file : CKeptFiles(folder, name).Open())
        for (const KeptRecord& record : file->Left())
            rows.push_back(DescribeRecord(record));
    return rows;
}

TEST(PendingRows, RowsLeftAtTheStopAreKeptOnDiskAndWrittenFirstByTheNextHolder)
{
    KeptFolder folder;
    Server before;
    before.up = false;
    {
        CPendingRows rows(nullptr, WithKept(before, folder.Files()));
        rows.Write(Row(1, "a"));
        rows.Write(Row(2, "tab\there"));
        before.warnings.clear();
        rows.Finish();
    }
    ASSERT_EQ(before.warnings.size(), 1u);
    EXPECT_EQ(before.warnings[0].rfind("database still away at the stop: 2 kept rows saved in " + folder.tmp.path() +
                                           "/kept/module-rows-",
                                       0),
              0u)
        << before.warnings[0];
    // A row of a table this module does not write (a file of an older version of it) is
    // reported and dropped in its turn.
    ASSERT_TRUE(folder.Files()->Save({{"no_such_table", {int64_t{9}}}}));

    // A start while the database is still away: the files are read at its first try and stay
    // as they are; its stop keeps only the row its memory alone held, in a file of its own.
    Server away;
    away.up = false;
    {
        CPendingRows rows(nullptr, WithKept(away, folder.Files()));
        EXPECT_TRUE(rows.Waiting());
        EXPECT_TRUE(away.warnings.empty()) << "nothing read before a try";
        EXPECT_FALSE(rows.Write(Row(3, "during")));
        EXPECT_EQ(away.warnings, (std::vector<std::string>{"3 kept rows of the last stop wait (log_rows, "
                                                           "no_such_table); written in order, before new rows, "
                                                           "once the database answers"}));
        away.warnings.clear();
        rows.Finish();
        ASSERT_EQ(away.warnings.size(), 2u);
        EXPECT_EQ(away.warnings[0], "database still away at the stop: 3 kept rows of an earlier stop stay in " +
                                        folder.tmp.path() + "/kept, written at the next start");
        EXPECT_EQ(away.warnings[1].rfind("database still away at the stop: 1 kept row saved in ", 0), 0u)
            << away.warnings[1];
    }
    EXPECT_EQ(OnDisk(folder.tmp.file("kept")), (std::vector<std::string>{"log_rows (1, 'a')", "log_rows (2, 'tab\there')",
                                                        "no_such_table (9)", "log_rows (3, 'during')"}));

    // The next start: the kept rows wait, in order and before a new row, with their values
    // (their times among them) as they were.
    Server after;
    CPendingRows rows(nullptr, WithKept(after, folder.Files()));
    EXPECT_TRUE(rows.Waiting());
    EXPECT_TRUE(rows.Write(Row(4, "new")));  // now, behind the kept rows
    EXPECT_EQ(after.written, (std::vector<std::string>{"log_rows (1, 'a')", "log_rows (2, 'tab\there')",
                                                       "log_rows (3, 'during')", "log_rows (4, 'new')"}));
    EXPECT_EQ(after.warnings.front(), "4 kept rows of the last stop wait (log_rows, no_such_table); written in "
                                      "order, before new rows, once the database answers");
    EXPECT_EQ(after.warnings.back(), "database back: 4 kept rows written (log_rows)");
    EXPECT_NE(std::find(after.warnings.begin(), after.warnings.end(),
                        "a kept row of a table this module does not write is dropped: no_such_table (9)"),
              after.warnings.end());
    EXPECT_FALSE(rows.Waiting());
    // Each file went with its last row.
    EXPECT_TRUE(std::filesystem::is_empty(folder.tmp.file("kept")));
    EXPECT_TRUE(folder.warnings.empty()) << folder.warnings[0];
}

// A hard end at any moment leaves on disk every kept row not written yet, and at most the row
// whose write was under way besides: the folder copied as the server takes a row is what a
// kill at that moment leaves, and a holder started on that copy writes exactly the rest. A
// row the server refused is done with, as a written one is.
TEST(PendingRows, AHardEndWhileKeptRowsAreWrittenLosesNoneAndRepeatsAtMostTheWriteUnderWay)
{
    const std::vector<KeptRecord> file{{"log_rows", {int64_t{1}, std::string("a")}},
                                       {"log_rows", {int64_t{2}, std::string("bad")}},
                                       {"log_rows", {int64_t{3}, std::string("c")}},
                                       {"log_rows", {int64_t{4}, std::string("d")}},
                                       {"log_rows", {int64_t{5}, std::string("e")}}};
    const struct {
        const char* name;
        std::string killedAt;  // the row the server takes as the kill comes; "": none, the
                               // database away all along
        std::vector<std::string> rest;
    } cases[] = {
        {"writing the fourth row", "log_rows (4, 'd')", {"log_rows (4, 'd')", "log_rows (5, 'e')"}},
        {"writing the first row", "log_rows (1, 'a')",
         {"log_rows (1, 'a')", "log_rows (3, 'c')", "log_rows (4, 'd')", "log_rows (5, 'e')"}},
        {"the database away since the start", "",
         {"log_rows (1, 'a')", "log_rows (3, 'c')", "log_rows (4, 'd')", "log_rows (5, 'e')"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptFolder folder;
        ASSERT_TRUE(folder.Files()->Save(file));
        const std::filesystem::path kept = folder.tmp.file("kept");
        const std::filesystem::path killed = folder.tmp.file("killed");
        Server before;
        before.up = !c.killedAt.empty();
        before.took = [&](const std::string& row) {
            if (row == c.killedAt)
                std::filesystem::copy(kept, killed, std::filesystem::copy_options::recursive);
        };
        {
            CPendingRows rows(nullptr, WithKept(before, folder.Files()));
            rows.Retry();
            if (c.killedAt.empty())
                std::filesystem::copy(kept, killed, std::filesystem::copy_options::recursive);
        }
        ASSERT_TRUE(std::filesystem::exists(killed));

        Server after;
        auto files = std::make_shared<CKeptFiles>(killed, "module-rows");
        {
            CPendingRows rows(nullptr, WithKept(after, files));
            rows.Retry();
        }
        EXPECT_EQ(after.written, c.rest);
        EXPECT_EQ(std::count(after.tries.begin(), after.tries.end(), "log_rows (2, 'bad')"),
                  c.killedAt == "log_rows (4, 'd')" ? 0 : 1);
        EXPECT_FALSE(files->Waiting());
    }
}

TEST(PendingRows, WhereNothingCanBeKeptEachRowIsLoggedWithItsContent)
{
    KeptFolder folder;
    // The folder's place is taken by a file: no folder can be made there (not even by root).
    folder.tmp.write("kept", "");
    Server server;
    server.up = false;
    CPendingRows rows(nullptr, WithKept(server, folder.Files()));
    rows.Write(Row(1, "x"));
    server.warnings.clear();
    rows.Finish();
    EXPECT_EQ(server.warnings, (std::vector<std::string>{
                                   "database still away at the stop: 1 kept row not written, each on a line of its own",
                                   "not written: log_rows (1, 'x')"}));
    ASSERT_EQ(folder.warnings.size(), 1u);
    EXPECT_NE(folder.warnings[0].find("cannot be made"), std::string::npos) << folder.warnings[0];
}

// The module's own holder: it writes the rows its module file kept at the last stop (not those
// of another copy of the module, which has a name of its own), in the folder that [PATH] KEEP
// names, and leaves them there while it cannot.
TEST(PendingRows, AModuleTakesItsOwnKeptRowsAtItsLoadAndKeepsThemAtItsRelease)
{
    TempDir dir;
    const std::filesystem::path kept = std::filesystem::path(dir.path()) / "kept";
    // A database that refuses every connection at once.
    ScopedEnv env("KEL_CFG", dir.write("kel.cfg", "[PARAMETER]\nCONFIGDB=NODB\n[NODB]\nHOST=127.0.0.1\nPORT=1\n"
                                                  "[LOG]\nDIR=" + dir.path() + "\nCONSOLE=0\n"
                                                  "[PATH]\nKEEP=" + kept.string() + "\n"));
    ASSERT_TRUE(CKeptFiles(kept, "libmodule.so.7-rows").Save({{"log_rows", {int64_t{1}, std::string("own")}}}));
    ASSERT_TRUE(CKeptFiles(kept, "libmodule.so-rows").Save({{"log_rows", {int64_t{2}, std::string("other copy")}}}));
    {
        CModuleApp app;
        app.SetModuleName("libmodule.so.7");
        app.Init();
        ASSERT_NE(app.PendingRows(), nullptr);
        EXPECT_TRUE(app.PendingRows()->Waiting());
    }
    // Its release could not write the row: the file stays as it was, and no second one is made.
    EXPECT_EQ(OnDisk(kept, "libmodule.so.7-rows"), (std::vector<std::string>{"log_rows (1, 'own')"}));
    EXPECT_EQ(OnDisk(kept, "libmodule.so-rows"), (std::vector<std::string>{"log_rows (2, 'other copy')"}));
}

}  // namespace
