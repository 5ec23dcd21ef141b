// The stack-trace writer: backtrace, backtrace_symbols, a small tokeniser for the symbol
// lines and the C++ demangler. The crash handler (corehub/crash_handler.cpp) is its caller.
#include "common/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stacktrace {

namespace {

constexpr int kMaxFrames = 101;

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsIdentStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

bool EndsToken(unsigned char c)
{
    return IsSpace(c) || c == '(' || c == ')' || c == '+';
}

bool IsHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string TrimNonHexTail(std::string s)
{
    while (!s.empty() && !IsHex(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
    return s;
}

}  // namespace

namespace details {

stacktrace_options default_stacktrace_options()
{
    return stacktrace_options{1, 1, 0};
}

// A token starts at an identifier character and ends before white space, "(", ")" or "+";
// the last character skipped before it is its lead. The first word is the module, the next
// the function; a number is the offset after a "+", else the address. A number reached
// through a "(" belongs to a frame without a function name, so the function is cleared.
stacktrace_symbol_group_t split_symbol_line(const char* line)
{
    stacktrace_symbol_group_t group;
    if (line == nullptr) {
        return group;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    while (*p != 0) {
        unsigned char lead = 0;
        bool passedParen = false;
        while (*p != 0 && !IsIdentStart(*p)) {
            if (*p == '(') {
                passedParen = true;
            }
            lead = *p++;
        }
        if (*p == 0) {
            break;
        }
        const unsigned char* start = p;
        while (*p != 0 && !EndsToken(*p)) {
            ++p;
        }
        std::string token(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
        if (*start >= '0' && *start <= '9') {
            if (lead == '+') {
                group.offset = "+" + TrimNonHexTail(token);
            } else {
                group.address = TrimNonHexTail(token);
            }
            if (passedParen) {
                group.function.clear();
            }
        } else if (group.module.empty()) {
            group.module = token;
        } else {
            group.function = token;
        }
    }
    return group;
}

std::string demangle(const std::string& name)
{
    if (name.empty()) {
        return name;
    }
    int status = 0;
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || readable == nullptr) {
        std::free(readable);
        return name;
    }
    std::string out(readable);
    std::free(readable);
    return out;
}

}  // namespace details

// Not inlined: frame 0 of the captured stack must be this function, whatever the caller.
__attribute__((noinline)) size_t stacktrace_write(char* buffer, size_t size, const stacktrace_options* options)
{
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    const stacktrace_options opts = options != nullptr ? *options : details::default_stacktrace_options();
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    const int first = opts.skip_start + 1;
    if (opts.skip_end + first >= count) {
        return 0;
    }
    const int last = count - opts.skip_end;  // one past the last frame written
    char** symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return 0;
    }
    size_t written = 0;
    int number = 0;
    for (int i = first; i < last; ++i, ++number) {
        if (opts.max_lines != 0 && number >= opts.max_lines) {
            break;
        }
        const auto address = reinterpret_cast<uintptr_t>(frames[i]);
        if (symbols[i] == nullptr || address == 0 || address == 1) {
            break;
        }
        const stacktrace_symbol_group_t group = details::split_symbol_line(symbols[i]);
        const std::string function = details::demangle(group.function);
        const size_t room = size - written;
        const int n = std::snprintf(buffer + written, room, "#%02d: %s%s in %s\r\n", number, function.c_str(),
                                    group.offset.c_str(), group.module.c_str());
        if (n < 0 || static_cast<size_t>(n) >= room) {
            buffer[written] = '\0';  // only whole lines: the one that did not fit is taken back
            break;
        }
        written += static_cast<size_t>(n);
    }
    std::free(symbols);
    return written;
}

bool is_stacktrace_enabled()
{
    return true;
}

}  // namespace stacktrace
