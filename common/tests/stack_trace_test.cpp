// The stack-trace writer: the symbol-line tokeniser on the lines backtrace_symbols makes, the
// demangler, and real traces: numbering from #00, the frames the options skip at either end,
// the line limit, and a buffer too small for the next line. How many frames lie between the
// writer and the test differs between builds (a sanitizer's wrapper of backtrace adds one),
// so real traces are only compared with each other, taken from one call site.
#include <gtest/gtest.h>

#include <cstdio>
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

// One trace, written from a frame of its own.
__attribute__((noinline)) std::string TraceFrom(const stacktrace_options* options, size_t size = 8192)
{
    std::string buffer(size, '\x7f');
    const size_t n = stacktrace::stacktrace_write(buffer.data(), buffer.size(), options);
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
}

// The lines of one trace for each of the options, all written from the same call site, so
// every trace sees the same frames (not inlined, so the loop stays one loop).
__attribute__((noinline)) std::vector<std::vector<std::string>> TracesFor(const std::vector<const stacktrace_options*>& options)
{
    std::vector<std::vector<std::string>> traces;
    for (const stacktrace_options* o : options) {
        traces.push_back(Lines(TraceFrom(o)));
    }
    return traces;
}

// Lines first..last-1 of a trace, numbered again from #00.
std::vector<std::string> Renumbered(const std::vector<std::string>& lines, size_t first, size_t last)
{
    std::vector<std::string> out;
    for (size_t i = first; i < last; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "#%02zu: ", i - first);
        out.push_back(number + lines[i].substr(lines[i].find(": ") + 2));
    }
    return out;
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
    const stacktrace_options all{0, 0, 0}, skipTwo{2, 0, 0}, dropLast{0, 1, 0}, three{0, 0, 3},
        beyond{1000, 0, 0};
    const auto traces = TracesFor({&all, nullptr, &skipTwo, &dropLast, &three, &beyond});
    const std::vector<std::string>& full = traces[0];
    ASSERT_GE(full.size(), 4u);
    for (size_t i = 0; i < full.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "#%02zu: ", i);
        EXPECT_EQ(full[i].rfind(number, 0), 0u) << full[i];
        EXPECT_NE(full[i].find(" in "), std::string::npos) << full[i];
    }
    // The defaults leave out one frame more at the start, and the outermost frame.
    EXPECT_EQ(traces[1], Renumbered(full, 1, full.size() - 1));
    EXPECT_EQ(traces[2], Renumbered(full, 2, full.size()));
    EXPECT_EQ(traces[3], Renumbered(full, 0, full.size() - 1));
    EXPECT_EQ(traces[4], Renumbered(full, 0, 3));
    EXPECT_TRUE(traces[5].empty());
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
