// The MIME table of file answers.
#include "httpkit/mime_types.h"

#include <map>

namespace httpkit {

std::string mimeType(std::string_view path)
{
    // Built once, on the first call, as a function-local static. Its keys are lower case, which is
    // why the extension is lowered before the lookup.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"css", "text/css"},          {"js", "application/javascript"},
        {"mjs", "application/javascript"},
        {"json", "application/json"}, {"xml", "application/xml"},
        {"txt", "text/plain"},        {"csv", "text/csv"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},         {"webp", "image/webp"},
        {"tif", "image/tiff"},        {"tiff", "image/tiff"},
        {"pdf", "application/pdf"},   {"zip", "application/zip"},
        {"gz", "application/gzip"},   {"wasm", "application/wasm"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},         {"mp4", "video/mp4"},
        {"webm", "video/webm"},
    };
    // The dot must come after the last slash. In "dir.v2/readme" the dot lies in a folder name, so
    // that path gets application/octet-stream rather than a lookup of "v2/readme".
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // The text after the last dot: "a.tar.gz" gives "gz". A name ending in a dot gives "", which
    // is not in the table.
    std::string ext(path.substr(dot + 1));
    // ASCII lower-casing, so "INDEX.HTML" finds "html".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    auto it = table.find(ext);
    return it != table.end() ? it->second : "application/octet-stream";
}

}  // namespace httpkit
