// libhwquery.so: answers hardware queries from fixed /proc and /sys files, never a path named
// in the request. The request is one word; the answer is a JSON text:
//   "cpu"     {"model": the first "model name" of /proc/cpuinfo, "count": processors listed}
//   "memory"  {"total": MemTotal of /proc/meminfo in KiB}
//   "kernel"  {"release": /proc/sys/kernel/osrelease}
//   "board"   {"vendor", "name": /sys/class/dmi/id/board_vendor and board_name ("" if absent)}
// Anything else, or a file that cannot be read, gives false with a short reason as the answer.
#include <fstream>
#include <string>

#include <json/value.h>

#include "common/event_item.h"

namespace {

bool FirstLine(const char* path, std::string& line)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

// The value after "key" and its colon on the lines of a /proc file; counts the lines with it.
bool KeyedValue(const char* path, const std::string& key, std::string& value, int& count)
{
    std::ifstream in(path);
    std::string line;
    count = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (count++ == 0) {
            value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
        }
    }
    return count > 0;
}

bool Query(const std::string& what, Json::Value& out)
{
    std::string text;
    int count = 0;
    if (what == "cpu") {
        std::string unused;
        KeyedValue("/proc/cpuinfo", "model name", text, count);
        int processors = 0;
        KeyedValue("/proc/cpuinfo", "processor", unused, processors);
        out["model"] = text;
        out["count"] = processors;
        return processors > 0;
    }
    if (what == "memory") {
        if (!KeyedValue("/proc/meminfo", "MemTotal", text, count))
            return false;
        out["total"] = Json::UInt64(std::stoull(text));
        return true;
    }
    if (what == "kernel") {
        if (!FirstLine("/proc/sys/kernel/osrelease", text))
            return false;
        out["release"] = text;
        return true;
    }
    if (what == "board") {
        std::string vendor, name;
        FirstLine("/sys/class/dmi/id/board_vendor", vendor);
        FirstLine("/sys/class/dmi/id/board_name", name);
        out["vendor"] = vendor;
        out["name"] = name;
        return true;
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool probe(const std::string& request, std::string& answer)
{
    std::string what = request;
    what.erase(0, what.find_first_not_of(" \t\r\n"));
    what.erase(what.find_last_not_of(" \t\r\n") + 1);
    Json::Value out(Json::objectValue);
    bool ok = false;
    try {
        ok = Query(what, out);
    } catch (const std::exception&) {
        ok = false;
    }
    answer = ok ? WriteCompactJson(out) : "unknown or unreadable query: " + what.substr(0, 32);
    return ok;
}
