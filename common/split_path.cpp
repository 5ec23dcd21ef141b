// Path splitting for the module frame (the module's own directory and file name).
#include "common/split_path.h"

#include <cstring>

namespace {

// Only the last dot splits. "archive.tar.gz" gives name "archive.tar" and ext ".gz"; ".profile"
// gives an empty name and ext ".profile".
void SplitWholeName(const std::string& whole, std::string& name, std::string& ext)
{
    size_t dot = whole.rfind('.');
    if (dot == std::string::npos) {
        name = whole;
        ext.clear();
    } else {
        name = whole.substr(0, dot);
        ext = whole.substr(dot);
    }
}

// The terminating NUL is copied too, so out needs text.size()+1 bytes. A buffer as large as the
// whole path always fits, because no part is longer than the path.
void Put(char* out, const std::string& text)
{
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

// The name is split only after the last slash, so a dot in a directory is never taken as an
// extension: "/opt/a.b/run" gives dir "/opt/a.b", name "run", ext "".
SplitPathParts SplitPath(const std::string& path)
{
    SplitPathParts parts;
    if (path.empty())
        return parts;
    if (path.back() == '/') {
        parts.dir = path;
        return parts;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        SplitWholeName(path, parts.name, parts.ext);
    } else {
        parts.dir = path.substr(0, slash);
        SplitWholeName(path.substr(slash + 1), parts.name, parts.ext);
    }
    return parts;
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext)
{
    // The drive is always empty. A null path leaves every given buffer empty.
    Put(drive, "");
    SplitPathParts parts = path != nullptr ? SplitPath(path) : SplitPathParts{};
    Put(dir, parts.dir);
    Put(fname, parts.name);
    Put(ext, parts.ext);
}

void _split_whole_name(const char* name, char* fname, char* ext)
{
    std::string n, e;
    SplitWholeName(name != nullptr ? name : "", n, e);
    Put(fname, n);
    Put(ext, e);
}
