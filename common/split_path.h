// Splitting a file path into directory, name and extension (there are no drive letters).
// The C forms write into caller buffers, each as large as the whole path; a null buffer is
// skipped.
#pragma once

#include <string>

struct SplitPathParts {
    std::string dir;   // before the last "/", without it; the whole path when it ends in "/"
    std::string name;  // file name before its last "."
    std::string ext;   // from the last "." (dot included), or ""
};

SplitPathParts SplitPath(const std::string& path);

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
void _split_whole_name(const char* name, char* fname, char* ext);
