// The dump files of modem replies the plug-in could not decode or handle (sms_pdu.h): ten
// rotating names in the working folder, written through the spool-file library so a name
// reused holds only its newest dump. The counter is one for the whole process.
#include <spoolbuf.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "sms_pdu.h"

namespace alertdial {

namespace {
constexpr unsigned kDumpFiles = 10;
std::atomic<unsigned> gNextDump{0};
}  // namespace

std::string SaveRawData(unsigned char* data, int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "sms_rec_%u.txt", gNextDump.fetch_add(1) % kDumpFiles);
    if (data != nullptr && n > 0) {
        CSpoolBuf file;
        if (file.open(name))
            file.write(data, static_cast<size_t>(n));
        file.close();
    }
    return name;
}

int LoadRawData(const char* path, unsigned char* buf, size_t capacity)
{
    if (path == nullptr || *path == '\0' || buf == nullptr)
        return 0;
    const int64_t size = CSpoolBuf::file_Size(path);
    if (size <= 0 || static_cast<uint64_t>(size) > capacity)
        return 0;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(size));
    return static_cast<int>(in.gcount());
}

}  // namespace alertdial
