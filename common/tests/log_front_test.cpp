// The logger front over the real logger library, over a missing one, and over stand-ins that
// lack a function or record what they receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/log_front.h"
#include "common/module_app.h"
#include "common/module_loader.h"
#include "test_util.h"

namespace {

// Tests the logger front CLog over the real logger library, over a missing one, and over fixture
// libraries that lack doLog or record each line they receive. A second CModuleHandle opened on the
// same fixture path shares its loaded copy, so its fixture_* counters show what the logger
// received and whether initLogger or releaseLogger ran. The real library is pointed at a temporary
// log folder through a KEL_CFG file, and lines are looked for in the file it writes. The trace
// helper and the library's exported names are checked as well.
const std::string kNoDoLog = std::string(KEL_FIXTURE_DIR) + "/liblog_no_dolog.so";
const std::string kRecorder = std::string(KEL_FIXTURE_DIR) + "/liblog_recorder.so";

// Builds a va_list so the tests reach CLog::log in its va_list form; KEL_PRINTF_FORMAT(3, 4) lets
// the compiler check each format against its arguments.
void LogVia(const CLog& log, int level, const char* fmt, ...) KEL_PRINTF_FORMAT(3, 4);
void LogVia(const CLog& log, int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    log.log(level, fmt, args);
    va_end(args);
}

TEST(LogFront, MissingLibraryPrintsTheLoaderTextOnceAndStaysSilent)
{
    testing::internal::CaptureStdout();
    {
        CLog log("m", "m", "libkel_no_such_logger.so");
        EXPECT_FALSE(log.IsActive());
        LogVia(log, KEL_LOG_ERROR, "%s", "dropped");
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("libkel_no_such_logger.so"), std::string::npos);
    // The first newline being the last byte means exactly one line was printed: the loader text
    // once, and nothing for the dropped error.
    EXPECT_EQ(out.find('\n'), out.size() - 1);  // one line
}

TEST(LogFront, LibraryWithoutDoLogIsNeverInitialised)
{
    // Opened before the logger and kept past its end, so the library stays loaded and its counters
    // can still be read after the CLog is gone.
    CModuleHandle probe(kNoDoLog);
    ASSERT_TRUE(probe.IsOpen()) << probe.Error();
    testing::internal::CaptureStdout();
    {
        CLog log("m", "m", kNoDoLog);
        EXPECT_FALSE(log.IsActive());
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Cannot load symbol 'doLog': ", 0), 0u) << out;
    EXPECT_NE(out.find("undefined symbol: doLog"), std::string::npos) << out;
    // Zero init calls shows that a missing doLog stops the front before initLogger is ever called.
    EXPECT_EQ(probe.Symbol<int (*)()>("fixture_init_calls")(), 0);
}

TEST(LogFront, TextsArriveWholeAndUnformatted)
{
    CModuleHandle probe(kRecorder);
    ASSERT_TRUE(probe.IsOpen()) << probe.Error();
    auto count = probe.Symbol<int (*)()>("fixture_line_count");
    auto text = probe.Symbol<const char* (*)(int)>("fixture_line_text");
    auto level = probe.Symbol<int (*)(int)>("fixture_line_level");
    {
        CLog log("m", "m", kRecorder);
        ASSERT_TRUE(log.IsActive());
        // A 10000-byte text arriving whole as big + "|7" shows that formatting does not cut long
        // lines.
        std::string big(10000, 'z');
        LogVia(log, KEL_LOG_WARN, "%s|%d", big.c_str(), 7);
        // If logText formatted its text, "%s" and "%n" would be read as conversions; the
        // recorder's copy proves they pass unchanged.
        log.logText(KEL_LOG_TRACE, "{\"a\":1} 50%s %n");
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(std::string(text(0)), big + "|7");
        EXPECT_EQ(level(0), KEL_LOG_WARN);
        EXPECT_STREQ(text(1), "{\"a\":1} 50%s %n");
        EXPECT_EQ(level(1), KEL_LOG_TRACE);
    }
    // Ending the CLog's scope calls releaseLogger exactly once.
    EXPECT_EQ(probe.Symbol<int (*)()>("fixture_release_calls")(), 1);
}

TEST(LogFront, EmptyLoggerLeavesLoggingOff)
{
    CModuleHandle probe(kRecorder);
    ASSERT_TRUE(probe.IsOpen());
    probe.Symbol<void (*)(int)>("fixture_set_empty_logger")(1);
    int before = probe.Symbol<int (*)()>("fixture_line_count")();
    {
        CLog log("m", "m", kRecorder);
        EXPECT_FALSE(log.IsActive());
        log.logText(KEL_LOG_ERROR, "dropped");
    }
    probe.Symbol<void (*)(int)>("fixture_set_empty_logger")(0);
    // An unchanged line count proves the error was dropped rather than recorded.
    EXPECT_EQ(probe.Symbol<int (*)()>("fixture_line_count")(), before);
}

TEST(LogFront, RealLibraryWritesEveryLineToItsFile)
{
    TempDir dir;
    // LEVEL=0 lets the trace line through as well; CONSOLE=0 keeps the lines out of standard
    // output.
    ScopedEnv env("KEL_CFG", dir.write("kel.cfg", "[LOG]\nDIR=" + dir.path() + "/logs\nLEVEL=0\nCONSOLE=0\n"));
    std::string big(10000, 'q');
    {
        CLog log("liblog_test.so", "liblog_test.so", std::string(KEL_BIN_DIR) + "/liblog.so");
        ASSERT_TRUE(log.IsActive());
        LogVia(log, KEL_LOG_INFO, "value %d%%", 50);
        log.logText(KEL_LOG_ERROR, "{\"identify\":\"S1_1\"} {} %s");
        log.logText(KEL_LOG_TRACE, big);
    }
    std::string file = ReadFile(dir.path() + "/logs/liblog_test.so.log");
    // The doubled %% reaches the file as a single %, so the format is applied once on the way in.
    EXPECT_NE(file.find("[info] value 50%\n"), std::string::npos) << file.substr(0, 300);
    EXPECT_NE(file.find("[error] {\"identify\":\"S1_1\"} {} %s\n"), std::string::npos);
    EXPECT_NE(file.find("[trace] " + big + "\n"), std::string::npos);
}

TEST(LogFront, RealLibraryFlushesInfoLinesWithinASecond)
{
    // A process that is killed keeps what it logged up to a second before: the line must be in
    // the file while the logger is still open (a release flushes anyway).
    TempDir dir;
    ScopedEnv env("KEL_CFG", dir.write("kel.cfg", "[LOG]\nDIR=" + dir.path() + "/logs\nCONSOLE=0\n"));
    CLog log("liblog_flush_test.so", "liblog_flush_test.so", std::string(KEL_BIN_DIR) + "/liblog.so");
    ASSERT_TRUE(log.IsActive());
    log.logText(KEL_LOG_INFO, "last words");
    const std::string file = dir.path() + "/logs/liblog_flush_test.so.log";
    // Polls every 20 ms for up to three seconds, which leaves room beyond the one-second flush the
    // test expects.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (ReadFile(file).find("[info] last words\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadFile(file).find("[info] last words\n"), std::string::npos) << ReadFile(file);
}

TEST(LogFront, TraceFormatsOnceAndPrintsOneLine)
{
    testing::internal::CaptureStdout();
    trace("%s%%", "50");
    std::string out = testing::internal::GetCapturedStdout();
    // Everything before the first ']' is skipped, so only the formatted text and its line break
    // are compared.
    EXPECT_EQ(out.substr(out.find(']')), "] 50%\n");
}

}  // namespace

namespace {

TEST(LogFront, LoggerLibraryExportsExactlyItsThreeFunctions)
{
    // nm -D --defined-only lists the dynamic symbols the library defines; the name is the last
    // word of each line.
    std::string cmd = std::string("nm -D --defined-only ") + KEL_BIN_DIR + "/liblog.so";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string l = trim(line);
        names.push_back(l.substr(l.rfind(' ') + 1));
    }
    // A zero status means nm ran and exited cleanly, so an empty list cannot pass unnoticed.
    EXPECT_EQ(pclose(p), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doLog", "initLogger", "releaseLogger"}));
}

}  // namespace
