// Reading the plug-in's log in tests: how many lines of a log file hold a text. Warnings are
// in the file as soon as they are logged (the logger flushes at warning level), other lines
// within about a second.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

#include "common/module_app.h"
#include "common/module_frame.h"
#include "testsupport.h"

namespace alertdial_test {

inline size_t LinesWith(const std::string& path, const std::string& part)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Where the plug-in's classes linked into a test program write, with the fixture's
// configuration: the log of the program's own module frame, named after the program.
inline std::string ProgramLog()
{
    return kel::test::testDir() + "/logs/" + (getApp() != nullptr ? getApp()->GetModuleName() : "") + ".log";
}

}  // namespace alertdial_test
