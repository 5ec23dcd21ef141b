// The stack-trace writer of the core's crash handler: the calling thread's stack as one
// readable line per frame ("#00: function+offset in module\r\n"), demangled, into a caller's
// buffer. It uses only its own frame and the system library's backtrace (whose symbol lines
// and the demangler allocate memory); the crash handler bounds what that may cost.
// Threads: any thread; nothing shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stacktrace {

struct stacktrace_options {
    uint16_t skip_start;  // frames skipped at the start, beyond the writer's own frame
    uint16_t skip_end;    // frames skipped at the end
    uint16_t max_lines;   // 0: no limit
};

// The parts of one symbol line "module(function+offset) [address]".
struct stacktrace_symbol_group_t {
    std::string module;
    std::string function;
    std::string offset;  // with its "+"
    std::string address;
};

namespace details {
// {1, 1, 0}: the first line is the caller of the function that called stacktrace_write, and
// the outermost frame is left out.
stacktrace_options default_stacktrace_options();
// Splits one line of backtrace_symbols into its parts (see stack_trace.cpp for the rules).
stacktrace_symbol_group_t split_symbol_line(const char* line);
// The demangled name, or name itself when it is not a mangled name.
std::string demangle(const std::string& name);
}  // namespace details

// Writes the stack into buffer (NUL-terminated when there is room) and gives the number of
// characters written: whole lines only, never beyond size; 0 for a null buffer or size 0.
// Null options select the defaults.
size_t stacktrace_write(char* buffer, size_t size, const stacktrace_options* options = nullptr);

// Always true.
bool is_stacktrace_enabled();

}  // namespace stacktrace
