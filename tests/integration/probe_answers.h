// Readers for the whole-road tests: a file's bytes, and the answers of the recording test
// driver (runtime_probe_driver.cpp) to GETYC / GETYX, "<status>:<value>" items. The driver is
// asked through RtProbe (gateway_process.h).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Answered(const std::string& a)
{
    return !a.empty();
}

inline std::vector<std::pair<int, double>> Points(const std::string& answer)
{
    std::vector<std::pair<int, double>> out;
    std::stringstream in(answer);
    for (std::string item; in >> item;) {
        const size_t colon = item.find(':');
        out.emplace_back(std::atoi(item.substr(0, colon).c_str()), std::atof(item.substr(colon + 1).c_str()));
    }
    return out;
}

// count points, each there and valid.
inline bool AllValid(const std::string& answer, size_t count)
{
    std::vector<std::pair<int, double>> p = Points(answer);
    if (p.size() != count) {
        return false;
    }
    for (const auto& [status, value] : p) {
        if ((status & 0x300) != 0) {  // 256 no such point, 512 not valid
            return false;
        }
    }
    return true;
}

}  // namespace kel::test
