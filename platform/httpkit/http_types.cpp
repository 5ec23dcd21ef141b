// Request and Response members, and file answers (plain and confined to a root folder).
#include "httpkit/http_types.h"

#include <filesystem>
#include <system_error>

#include "httpkit/mime_types.h"

namespace httpkit {

namespace fs = std::filesystem;

namespace {

// The text of the 404 that a failed file answer raises, shared by writeFile and, through it,
// writeFileUnder.
const char* const kFileNotFound = "File not found.";

// Scans in order and returns the first entry whose name matches, so with duplicate headers the
// earliest wins; an absent header and an empty value both give "", which only hasHeader tells
// apart.
std::string Find(const HeaderList& list, std::string_view name)
{
    for (const auto& [key, value] : list)
        if (sameName(key, name))
            return value;
    return std::string();
}

// Whether path lies inside root (both canonical): root itself or below it, by components.
bool Inside(const fs::path& path, const fs::path& root)
{
    // Walks root's components in step with path's. For root /srv/www and path /srv/www2/a, the
    // component "www2" differs from "www" and the answer is false, where a plain string prefix
    // test would have said true.
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    // Every component of root matched. A path equal to root also gets true here, which
    // resolveUnder rejects on its own.
    return true;
}

}  // namespace

// Only ASCII A-Z is folded; bytes of 128 and above are compared exactly as they are.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

Request::Request(std::string method, std::string target, std::string path, HeaderList headers,
                 std::string body, std::string peerAddress, uint16_t peerPort)
    : m_method(std::move(method)),
      m_target(std::move(target)),
      m_path(std::move(path)),
      m_headers(std::move(headers)),
      m_body(std::move(body)),
      m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort)
{
}

std::string Request::header(std::string_view name) const
{
    return Find(m_headers, name);
}

bool Request::hasHeader(std::string_view name) const
{
    for (const auto& entry : m_headers)
        if (sameName(entry.first, name))
            return true;
    return false;
}

std::string Request::param(std::string_view name) const
{
    // Only one capture is stored. A request that no capture route matched has an empty stored
    // name, so even param("") returns "".
    return !m_param.first.empty() && m_param.first == name ? m_param.second : std::string();
}

void Request::setParam(std::string name, std::string value)
{
    // Replaces any earlier capture.
    m_param = {std::move(name), std::move(value)};
}

void Response::clear()
{
    // clear() on a string keeps its capacity, so a reused Response does not allocate its body
    // again.
    m_status = 200;
    m_headers.clear();
    m_body.clear();
    m_file.clear();
}

void Response::setHeader(const std::string& name, const std::string& value)
{
    // Only the first entry of that name is replaced, and the order of the headers is kept.
    for (auto& entry : m_headers) {
        if (sameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    m_headers.emplace_back(name, value);
}

std::string Response::header(std::string_view name) const
{
    return Find(m_headers, name);
}

void Response::writeFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    // is_regular_file follows symbolic links.
    if (path.empty() || !fs::is_regular_file(path, ec))
        throw HttpError::not_found(kFileNotFound);
    // Replaces any Content-Type the handler set. The body is cleared so that the answer is the
    // file alone.
    setHeader("Content-Type", mimeType(path));
    m_body.clear();
    m_file = path;
}

void Response::writeFileUnder(const std::string& root, const std::string& name)
{
    std::string full;
    if (!resolveUnder(root, name, full))
        throw HttpError::not_found(kFileNotFound);
    writeFile(full);
}

bool resolveUnder(const std::string& root, const std::string& name, std::string& out)
{
    std::error_code ec;
    // An absolute name is rejected before the join, because base / name with an absolute name
    // drops base entirely.
    if (root.empty() || name.empty() || fs::path(name).is_absolute())
        return false;
    // canonical fails when root does not exist; on success, the links in root are resolved so that
    // both paths are compared in the same form.
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return false;
    // weakly_canonical resolves ".." and symbolic links in the part that exists and lets a missing
    // tail through. With root /r, the name "../r2/x" gives /r2/x, which Inside rejects; a link
    // inside root to a file elsewhere resolves to that file and is rejected the same way.
    const fs::path full = fs::weakly_canonical(base / name, ec);
    // full == base rejects names such as "." or "sub/..", which lead back to root itself.
    if (ec || !Inside(full, base) || full == base)
        return false;
    out = full.string();
    return true;
}

}  // namespace httpkit
