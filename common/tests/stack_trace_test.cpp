// The stack-trace writer: the symbol-line tokeniser on the lines backtrace_symbols makes, the
// demangler, and real traces: numbering from #00 at the caller's caller, the frames the options
// skip, the line limit, and a buffer too small for the next line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/stack_trace.h"

using stacktrace::stacktrace_options;
using stacktrace::details::split_symbol_line;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Written from a frame of known depth below the caller.
__attribute__((noinline)) std::string TraceFrom(const stacktrace_options* options, size_t size = 8192)
{
    std::string buffer(size, '\x7f');
    const size_t n = stacktrace::stacktrace_write(buffer.data(), buffer.size(), options);
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
}

}  // namespace

TEST(StackTrace, SplitsSymbolLines)
{
    struct Case {
        const char* line;
        const char* module;
        const char* function;
        const char* offset;
        const char* address;
    };
    const Case cases[] = {
        {"/opt/x/libcorehub.so(_ZN5CTime6FormatEPKc+0x3c) [0x7f3a10c2d3c]", "opt/x/libcorehub.so",
         "_ZN5CTime6FormatEPKc", "+0x3c", "0x7f3a10c2d3c"},
        {"/opt/x/libcorehub.so(+0x1a2c) [0x7f3a10c2d3c]", "opt/x/libcorehub.so", "", "+0x1a2c", "0x7f3a10c2d3c"},
        {"./hubd(main+0x12) [0x55d1]", "hubd", "main", "+0x12", "0x55d1"},
        {"[0x7ffd1234]", "", "", "", "0x7ffd1234"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        stacktrace::stacktrace_symbol_group_t g = split_symbol_line(c.line);
        EXPECT_EQ(g.module, c.module) << c.line;
        EXPECT_EQ(g.function, c.function) << c.line;
        EXPECT_EQ(g.offset, c.offset) << c.line;
        EXPECT_EQ(g.address, c.address) << c.line;
    }
    EXPECT_EQ(split_symbol_line(nullptr).module, "");
}

TEST(StackTrace, DemanglesAndKeepsWhatIsNotMangled)
{
    EXPECT_EQ(stacktrace::details::demangle("_ZN5CTime6FormatEPKc"), "CTime::Format(char const*)");
    EXPECT_EQ(stacktrace::details::demangle("main"), "main");
    EXPECT_EQ(stacktrace::details::demangle(""), "");
}

TEST(StackTrace, RealTracesFollowTheOptions)
{
    const stacktrace_options all{0, 0, 0};
    const std::vector<std::string> full = Lines(TraceFrom(&all));
    const std::vector<std::string> defaults = Lines(TraceFrom(nullptr));
    ASSERT_GE(full.size(), 4u);
    EXPECT_EQ(full[0].rfind("#00: ", 0), 0u) << full[0];
    EXPECT_NE(full[0].find(" in "), std::string::npos) << full[0];
    EXPECT_EQ(full[1].rfind("#01: ", 0), 0u);
    // The defaults leave out the caller (TraceFrom) and the outermost frame.
    ASSERT_EQ(defaults.size(), full.size() - 2);
    // #00 is the caller's caller: the test body (called from another spot the second time),
    // then the same frames as the full trace from #02 on.
    EXPECT_EQ(defaults[0].substr(defaults[0].find(" in ")), full[1].substr(full[1].find(" in ")));
    EXPECT_EQ(defaults[1].substr(5), full[2].substr(5));
    EXPECT_EQ(defaults.back().substr(5), full[full.size() - 2].substr(5));

    const stacktrace_options three{0, 0, 3};
    EXPECT_EQ(Lines(TraceFrom(&three)).size(), 3u);
    const stacktrace_options beyond{1000, 0, 0};
    EXPECT_EQ(TraceFrom(&beyond), "");
}

TEST(StackTrace, OnlyWholeLinesFitTheBuffer)
{
    const stacktrace_options all{0, 0, 0};
    const std::string full = TraceFrom(&all);
    const size_t firstLine = full.find("\r\n") + 2;
    const std::string cut = TraceFrom(&all, firstLine + 3);
    EXPECT_EQ(cut, full.substr(0, firstLine));
    char one[1] = {'x'};
    EXPECT_EQ(stacktrace::stacktrace_write(one, 1, &all), 0u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(stacktrace::stacktrace_write(nullptr, 100, &all), 0u);
    EXPECT_TRUE(stacktrace::is_stacktrace_enabled());
}
