// The machine's processes as /proc shows them, for tests that look for a daemon they started
// indirectly (testsupport.h).
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testsupport.h"

namespace kel::test {

namespace {

// The NUL-separated items of a /proc file.
std::vector<std::string> NulItems(const std::string& path)
{
    // An unreadable file, such as one for a process that has exited or belongs to another user,
    // gives an empty list. For example, "a\0b\0" gives {"a", "b"}.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string item; std::getline(in, item, '\0');)
        out.push_back(item);
    return out;
}

std::vector<pid_t> AllPids()
{
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr)
        return out;
    // Only names that are all digits and positive count, so entries such as "self" or "sys" are
    // skipped.
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && pid > 0)
            out.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return out;
}

}  // namespace

// item must match an entry exactly, as "NAME=value". Processes whose environ cannot be read simply
// never match.
std::vector<pid_t> processesWithEnv(const std::string& item)
{
    std::vector<pid_t> out;
    for (pid_t pid : AllPids())
        for (const std::string& e : NulItems("/proc/" + std::to_string(pid) + "/environ"))
            if (e == item) {
                out.push_back(pid);
                break;
            }
    return out;
}

std::vector<std::string> processArgv(pid_t pid)
{
    return NulItems("/proc/" + std::to_string(pid) + "/cmdline");
}

std::vector<std::string> processFdTargets(pid_t pid)
{
    std::vector<std::string> out;
    const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr)
        return out;
    while (dirent* e = readdir(dir)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.')
            continue;
        char target[512];
        // readlink does not NUL-terminate, so the string is built from n bytes. Targets longer
        // than 511 bytes are cut, e.g. "/dev/null" or "socket:[1234]" come back whole.
        ssize_t n = readlink((dirPath + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0)
            out.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(dir);
    return out;
}

}  // namespace kel::test
