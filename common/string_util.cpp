// Text helpers. Every ctype call takes an unsigned char: a plain char of 0x80 or above is
// negative and undefined for those functions.
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {

unsigned char Upper(char c)
{
    return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Replaces non-overlapping matches found by `find(text, from, pos)` in one pass.
template <class Finder>
void ReplaceWith(std::string& text, const std::string& from, const std::string& to, Finder find)
{
    // An empty from would match at every position without advancing pos, looping forever.
    if (from.empty())
        return;
    std::string result;
    size_t pos = 0;
    // The search resumes after each match, so replacing "aa" with "b" in "aaa" gives "ba".
    for (size_t hit = find(text, from, pos); hit != std::string::npos;
         hit = find(text, from, pos)) {
        result.append(text, pos, hit - pos);
        result += to;
        pos = hit + from.size();
    }
    // Each match moves pos forward by from.size(), which is at least 1, so pos is still 0 only
    // when nothing matched. The text is then left as it is, without a copy.
    if (pos == 0)
        return;
    result.append(text, pos, std::string::npos);
    text.swap(result);
}

size_t FindExact(const std::string& text, const std::string& from, size_t pos)
{
    return text.find(from, pos);
}

size_t FindNoCase(const std::string& text, const std::string& from, size_t pos)
{
    // Bytes are compared through iequal. pos is either 0 or the end of an earlier match, so it
    // never passes text.end().
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(),
                          from.begin(), from.end(), iequal());
    return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

}  // namespace

std::string string_vformat(const char* fmt, va_list args)
{
    if (fmt == nullptr)
        return std::string();
    // Measure first on a copy of the arguments, then write: any length fits.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // One extra byte holds vsnprintf's NUL and is cut off afterwards. A format error (n < 0) or an
    // empty result gives "".
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    return out;
}

std::string string_format(const char* fmt, ...)
{
    va_list args;
    // string_vformat copies args before measuring, so the list is started once here and ended
    // once.
    va_start(args, fmt);
    std::string out = string_vformat(fmt, args);
    va_end(args);
    return out;
}

// "50%" becomes "50%%".
std::string escapePercentSymbol(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

void ByteToTwoHexChar(unsigned char b, char* out)
{
    static const char digits[] = "0123456789ABCDEF";
    // 0xA7 gives 'A' then '7'.
    out[0] = digits[b >> 4];
    out[1] = digits[b & 0x0F];
}

int SplitString(const std::string& text, const std::string& separator,
                std::vector<std::string>& out)
{
    // Without a separator, the whole non-empty text is a single piece.
    if (separator.empty()) {
        if (!text.empty())
            out.push_back(text);
        return static_cast<int>(out.size());
    }
    size_t pos = 0;
    // Pieces are appended to out, not replacing it. The loop stops at the end of the text, so
    // "a,b," gives "a","b", while ",a" gives "","a".
    while (pos < text.size()) {
        size_t hit = text.find(separator, pos);
        if (hit == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    return static_cast<int>(out.size());
}

int SplitWithSpace(const std::string& text, std::vector<std::string>& out)
{
    std::vector<std::string> pieces;
    // Only the blank character splits, so tabs stay inside pieces. "a  b" first gives "a","","b",
    // and the empty piece is dropped.
    SplitString(text, " ", pieces);
    for (auto& p : pieces)
        if (!p.empty())
            out.push_back(std::move(p));
    return static_cast<int>(out.size());
}

void replace(std::string& text, const std::string& from, const std::string& to)
{
    ReplaceWith(text, from, to, FindExact);
}

void ireplace(std::string& text, const std::string& from, const std::string& to)
{
    ReplaceWith(text, from, to, FindNoCase);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    replace(text, from, to);
    return text;
}

bool iequal::operator()(char a, char b) const
{
    return Upper(a) == Upper(b);
}

bool iequals(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), iequal());
}

bool ifindString(const std::string& text, const std::string& part)
{
    // An empty text is never a match, even for an empty part.
    if (text.empty())
        return false;
    return FindNoCase(text, part, 0) != std::string::npos;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string str_toupper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string str_tolower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    // A text of only white space ends with b equal to e and gives "".
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b]))
        ++b;
    while (e > b && IsSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}
