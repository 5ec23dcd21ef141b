// The holder of rows kept through a database outage, on a scripted server and a clock the test
// moves: rows written at once while the server answers, kept in order while it does not and
// written before newer ones once it does; tries paced while rows wait; the bound; a row the
// server refuses; what the final stop logs. The real statement road is covered with the plug-ins
// that use it (alertdial_module_tests, webface_db_tests, reportvault_db_tests).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "common/pending_rows.h"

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

// A server that answers or not, refuses rows whose text is "bad", and remembers what it took.
struct Server {
    bool up = true;
    std::vector<std::string> tries;    // every row offered, as the log shows it
    std::vector<std::string> written;
    std::vector<std::string> warnings;
    CPendingRows::Clock::time_point now{std::chrono::hours(1)};

    CPendingRows::Seams Seams()
    {
        return {[this](const PendingRow& row) {
                    tries.push_back(DescribeRow(row));
                    if (!up)
                        return RowWrite::Unreachable;
                    if (std::get<std::string>(row.values[1]) == "bad")
                        return RowWrite::Rejected;
                    written.push_back(DescribeRow(row));
                    return RowWrite::Written;
                },
                [this] { return now; }, [this](const std::string& text) { warnings.push_back(text); }};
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
    EXPECT_EQ(rows.Waiting(), 2u);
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
    EXPECT_EQ(rows.Waiting(), 0u);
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
    EXPECT_EQ(rows.Waiting(), 0u);

    server.up = false;
    for (int i = 0; i < static_cast<int>(CPendingRows::kMaxRows); ++i)
        rows.Write(Row(i, "kept"));
    EXPECT_EQ(rows.Waiting(), CPendingRows::kMaxRows);
    EXPECT_FALSE(rows.Write(Row(7, "one too many")));
    EXPECT_EQ(rows.Waiting(), CPendingRows::kMaxRows);
    EXPECT_EQ(server.warnings.back(),
              "1000 rows wait for the database already; this row is not kept: log_rows (7, 'one too many')");
    // A full holder makes room when a try is due and the server answers again.
    server.now += 5s;
    server.up = true;
    EXPECT_TRUE(rows.Write(Row(8, "room")));
    EXPECT_EQ(rows.Waiting(), 0u);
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
    EXPECT_EQ(rows.Waiting(), 0u);
}

}  // namespace
